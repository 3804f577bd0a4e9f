// The refusal of a conflicting hold, raised as a Python exception.
#include "binding/access.hpp"

#include "binding/error.hpp"

#if defined(Py_GIL_DISABLED)
#include <thread>
#endif

namespace movra::binding {

void refuse_access(std::string_view message) { fail(PyExc_RuntimeError, message); }

#if defined(Py_GIL_DISABLED)
// The holder is another thread in the middle of a few loads and stores: the first rounds only
// give it the processor. Later rounds detach from the interpreter while they yield, so that a
// stop-the-world pause (the garbage collector's, say) asked for meanwhile is not held up by a
// thread that waits; re-attaching then waits for the pause to end. The waiting thread holds
// nothing, so no thread the pause parks can be the one it waits for.
void wait_for_other_thread(unsigned round) noexcept {
    constexpr unsigned attached_rounds = 8;
    if (round < attached_rounds) {
        std::this_thread::yield();
        return;
    }
    PyThreadState* const state = PyEval_SaveThread();
    std::this_thread::yield();
    PyEval_RestoreThread(state);
}
#endif

}  // namespace movra::binding

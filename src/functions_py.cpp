// The two module functions, `test_function` and `init_tracing`.
#include "functions_py.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "binding/error.hpp"
#include "binding/object.hpp"
#include "classes/class.hpp"
#include "platform/stdout_writer.hpp"
#include "tracing/line_formatter.hpp"
#include "tracing/subscriber.hpp"

namespace movra {

namespace {

using binding::PythonError;
using binding::Ref;

// Finds the one `version` argument of test_function, checking in this order: the positional
// count, each keyword name in call order, then presence. Returns a borrowed reference.
PyObject* bind_version_argument(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    if (nargs > 1) {
        PyErr_Format(PyExc_TypeError, "test_function() takes 1 positional arguments but %zd were given",
                     nargs);
        throw PythonError{};
    }
    PyObject* version = nargs == 1 ? args[0] : nullptr;
    const Py_ssize_t nkw = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t i = 0; i < nkw; ++i) {
        PyObject* name = PyTuple_GET_ITEM(kwnames, i);
        // Compared without encoding, so that a name no codec accepts is still reported as given.
        if (PyUnicode_CompareWithASCIIString(name, "version") != 0) {
            PyErr_Format(PyExc_TypeError, "test_function() got an unexpected keyword argument '%U'", name);
            throw PythonError{};
        }
        if (version != nullptr) {
            binding::fail(PyExc_TypeError, "test_function() got multiple values for argument 'version'");
        }
        version = args[nargs + i];
    }
    if (version == nullptr) {
        binding::fail(PyExc_TypeError, "test_function() missing 1 required positional argument: 'version'");
    }
    return version;
}

// Raises OSError "failed printing to stdout: " + the C library's text for the errno value `err`
// (the text os.strerror gives), with `errno` set.
[[noreturn]] void fail_stdout(int err) {
    const std::string message = std::string("failed printing to stdout: ") + std::strerror(err);
    Ref text = binding::make_str(message);
    Ref exc = Ref::check(PyObject_CallOneArg(PyExc_OSError, text.get()));
    Ref code = Ref::check(PyLong_FromLong(err));
    binding::check_status(PyObject_SetAttrString(exc.get(), "errno", code.get()));
    binding::restore_exception(std::move(exc));
    throw PythonError{};
}

// A write of test_function interrupted by a signal, made with the GIL released: `context` is the
// thread state saved when it was let go. The GIL is taken back and the signal handlers run; a
// handler that raised gives the write up (its exception stays set for the caller to raise),
// otherwise the write goes on, as the interpreter's own interrupted system calls do.
bool run_signal_handlers(void* context) noexcept {
    auto* saved = static_cast<PyThreadState**>(context);
    PyEval_RestoreThread(*saved);
    const bool raised = PyErr_CheckSignals() != 0;
    *saved = PyEval_SaveThread();
    return raised;
}

// Raises the exception `raised` (a new reference) where the interpreter next checks for pending
// calls: in the thread that runs signal handlers.
int raise_pending(void* raised) {
    binding::restore_exception(Ref::steal(static_cast<PyObject*>(raised)));
    return -1;
}

// A log line's write interrupted by a signal, on a thread the interpreter knows: the handlers run
// under the GIL, and one that raised gives the line up. A log line cannot fail its caller, so the
// handler's exception is raised at the interpreter's next check instead, as a signal would be.
bool run_signal_handlers_for_log(void*) noexcept {
    if (PyGILState_GetThisThreadState() == nullptr) return false;
    const PyGILState_STATE gil = PyGILState_Ensure();
    Ref outer = binding::fetch_exception();
    bool raised = false;
    if (PyErr_CheckSignals() != 0) {
        raised = true;
        Ref exc = binding::fetch_exception();
        if (Py_AddPendingCall(raise_pending, exc.get()) == 0) {
            (void)exc.release();
        }
    }
    binding::restore_exception(std::move(outer));
    PyGILState_Release(gil);
    return raised;
}

}  // namespace

PyObject* test_function(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    return binding::guard_object([&]() -> PyObject* {
        PyObject* arg = bind_version_argument(args, nargs, kwnames);
        if (!binding::is_instance_of(arg, version::py::version_type())) {
            binding::fail(PyExc_TypeError,
                          "argument 'version': " + binding::cannot_convert_message(arg, "Version"));
        }
        // The line is complete before the GIL is let go: nothing of the object is read after.
        std::string line = "Got version: ";
        {
            auto* inst = binding::as_instance<version::Version>(arg);
            binding::ReadHold hold(inst->access);
            version::append_display(line, inst->value);
        }
        line += '\n';
        // The write may block (a full pipe), so other threads run meanwhile; the writer's lock
        // is taken only without the GIL, so the two locks are never waited for in opposite order
        // (the handlers of an interrupted write take the GIL with the writer's lock held, which
        // no thread waits for while it holds the GIL).
        PyThreadState* saved = PyEval_SaveThread();
        const int err = stdout_writer().write(line, OnInterrupt{run_signal_handlers, &saved});
        PyEval_RestoreThread(saved);
        if (err == EINTR && PyErr_Occurred()) throw PythonError{};
        if (err != 0) fail_stdout(err);
        Py_RETURN_NONE;
    });
}

PyObject* init_tracing(PyObject*, PyObject*) noexcept {
    return binding::guard_object([]() -> PyObject* {
        const bool colour = tracing::colour_from_no_color(std::getenv("NO_COLOR"));
        auto formatter =
            std::make_unique<tracing::LineFormatter>(colour, OnInterrupt{run_signal_handlers_for_log, nullptr});
        if (!tracing::set_global_default(std::move(formatter))) {
            binding::fail(PyExc_RuntimeError, "a global default trace dispatcher has already been set");
        }
        Py_RETURN_NONE;
    });
}

}  // namespace movra

// The refusal of a conflicting hold, raised as a Python exception.
#include "binding/access.hpp"

#include "binding/error.hpp"

namespace movra::binding {

void refuse_access(std::string_view message) { fail(PyExc_RuntimeError, message); }

}  // namespace movra::binding

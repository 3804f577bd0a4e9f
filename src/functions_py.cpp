// The two module functions, `test_function` and `init_tracing`.
#include "functions_py.hpp"

#include "binding/error.hpp"

namespace movra {

PyObject* test_function(PyObject*, PyObject* const*, Py_ssize_t, PyObject*) noexcept {
    binding::set_error(PyExc_NotImplementedError, "not yet implemented");
    return nullptr;
}

PyObject* init_tracing(PyObject*, PyObject*) noexcept {
    binding::set_error(PyExc_NotImplementedError, "not yet implemented");
    return nullptr;
}

}  // namespace movra

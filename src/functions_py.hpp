// The two module functions, `test_function` and `init_tracing`.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace movra {

// test_function(version): writes "Got version: " + the display form + LF to standard output.
PyObject* test_function(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) noexcept;

// init_tracing(): installs the process-wide log formatter.
PyObject* init_tracing(PyObject* module, PyObject* unused) noexcept;

}  // namespace movra

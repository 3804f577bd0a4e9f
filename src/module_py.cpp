// The module entry: one interpreter per process, the module tree built once and cached.
#include <atomic>
#include <cstdint>
#include <mutex>

#ifndef _WIN32
#include <pthread.h>
#endif

#include "binding/error.hpp"
#include "functions_py.hpp"
#include "classes/class.hpp"
#include "platform/owned_lock.hpp"

namespace movra {

namespace {

using binding::PythonError;
using binding::Ref;

// The API version handed to PyModule_Create2: fixed at 1013 (PYTHON_API_VERSION of every
// CPython 3 release) whatever the headers say; part of the interface, it must not change.
constexpr int module_api_version = 1013;

// The docstrings below are part of the interface: they must not change.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "movra",
    "Version strings parsed, ordered and explained: a Python module implemented natively in C++.",
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

PyMethodDef test_function_def = {
    "test_function", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(test_function)),
    METH_FASTCALL | METH_KEYWORDS, "test_function(version)\n--\n\n"};

PyMethodDef init_tracing_def = {"init_tracing", init_tracing, METH_NOARGS, "init_tracing()\n--\n\n"};

// The interpreter that first imported the module; -1 until then.
std::atomic<std::int64_t> owning_interpreter{-1};

// The fully built module, kept for the life of the process. Filled under init_lock.
std::atomic<PyObject*> module_cache{nullptr};
OwnedLock init_lock;

#ifndef _WIN32
// A thread of the parent may be initialising the module, holding the lock, when another forks:
// the child, where that thread does not exist, can still import the module.
const int init_lock_reset_at_fork =
    pthread_atfork(nullptr, nullptr, [] { (void)init_lock.reset_in_forked_child(); });
#endif

#if PY_VERSION_HEX >= 0x030C0000 && PY_VERSION_HEX < 0x030D0000
// CPython 3.12 calls the initialisation function in an interpreter that refuses modules like this
// one before it refuses it there (later versions refuse first). Its own check, asked beforehand,
// keeps such an interpreter from becoming the owner.
extern "C" int _PyImport_CheckSubinterpIncompatibleExtensionAllowed(const char* name);
#endif

// Appends `name` to the module's __all__ (creating the list when missing), then sets the attribute.
void add_to_module(PyObject* module, PyObject* name, PyObject* value) {
    Ref all = Ref::steal(PyObject_GetAttrString(module, "__all__"));
    if (!all) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw PythonError{};
        PyErr_Clear();
        all = Ref::check(PyList_New(0));
        binding::check_status(PyObject_SetAttrString(module, "__all__", all.get()));
    }
    if (!PyList_Check(all.get())) binding::fail(PyExc_TypeError, "`__all__` must be a list");
    binding::check_status(PyList_Append(all.get(), name));
    binding::check_status(PyObject_SetAttr(module, name, value));
}

void add_named(PyObject* module, PyObject* value) {
    Ref name = Ref::check(PyObject_GetAttrString(value, "__name__"));
    add_to_module(module, name.get(), value);
}

void add_class(PyObject* module, const char* class_name, PyTypeObject* type) {
    Ref name = Ref::check(PyUnicode_FromString(class_name));
    add_to_module(module, name.get(), reinterpret_cast<PyObject*>(type));
}

void add_function(PyObject* module, PyMethodDef* def) {
    Ref module_name = Ref::check(PyModule_GetNameObject(module));
    Ref function = Ref::check(PyCMethod_New(def, module, module_name.get(), nullptr));
    add_named(module, function.get());
}

void module_body(PyObject* module) {
    Ref package_name = Ref::check(PyUnicode_FromString("package"));
    Ref package = Ref::check(PyModule_NewObject(package_name.get()));
    Ref version_name = Ref::check(PyUnicode_FromString("version"));
    Ref version = Ref::check(PyModule_NewObject(version_name.get()));
    add_class(version.get(), "Version", version::py::version_type());
    add_class(version.get(), "SemVer", version::py::semver_type());
    add_class(version.get(), "DotSeparated", version::py::dot_separated_type());
    add_class(version.get(), "Other", version::py::other_type());
    add_named(package.get(), version.get());
    add_named(module, package.get());
    add_function(module, &test_function_def);
    add_function(module, &init_tracing_def);
}

PyObject* init_module() {
    const std::int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (id == -1) {
        if (!PyErr_Occurred()) {
            binding::fail(PyExc_SystemError, "attempted to fetch exception but none was set");
        }
        throw PythonError{};
    }
#if PY_VERSION_HEX >= 0x030C0000 && PY_VERSION_HEX < 0x030D0000
    binding::check_status(_PyImport_CheckSubinterpIncompatibleExtensionAllowed("movra"));
#endif
    std::int64_t expected = -1;
    if (!owning_interpreter.compare_exchange_strong(expected, id) && expected != id) {
        binding::fail(PyExc_ImportError,
                      "movra and modules built like it do not yet support subinterpreters, see "
                      "README.md#threads-and-sub-interpreters");
    }
    if (PyObject* cached = module_cache.load()) return Py_NewRef(cached);

    // An import of the module from code the initialisation runs (a finalizer, say) cannot wait
    // for the initialisation to end.
    if (init_lock.held_by_this_thread()) {
        binding::fail(PyExc_ImportError,
                      "cannot import movra while it is being initialised (a nested import from the "
                      "thread that initialises it)");
    }
    // Wait for a concurrent initialisation without holding the GIL, so that the thread doing
    // it can take the GIL back.
    if (!init_lock.try_lock()) {
        PyThreadState* state = PyEval_SaveThread();
        init_lock.lock();
        PyEval_RestoreThread(state);
    }
    std::lock_guard<OwnedLock> lock(init_lock, std::adopt_lock);
    if (PyObject* cached = module_cache.load()) return Py_NewRef(cached);
    Ref module = Ref::check(PyModule_Create2(&module_def, module_api_version));
#if defined(Py_GIL_DISABLED)
    // Safe without the GIL: each object's access state is atomic and waits out other threads'
    // holds, and the process-wide state is atomic or written once, here, under init_mutex.
    binding::check_status(PyUnstable_Module_SetGIL(module.get(), Py_MOD_GIL_NOT_USED));
#endif
    module_body(module.get());
    module_cache.store(Py_NewRef(module.get()));  // kept until the process ends
    return module.release();
}

}  // namespace

}  // namespace movra

PyMODINIT_FUNC PyInit_movra(void) {
    return movra::binding::guard_object([] { return movra::init_module(); });
}

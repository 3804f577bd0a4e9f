// The instance layout shared by the four classes, type creation and instance extraction.
#pragma once

#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "binding/access.hpp"
#include "binding/error.hpp"

namespace movra::binding {

// The interpreter's object header followed by one value and the access state; the state goes
// last so that it can fill the padding a value ending in a narrow field leaves.
template <class V>
struct Instance {
    PyObject_HEAD
    V value;
    AccessState access;
};

template <class V>
Instance<V>* as_instance(PyObject* self) noexcept {
    return reinterpret_cast<Instance<V>*>(self);
}

// A new object of `cls` with its value not yet constructed. Our own classes (no garbage
// collection, no subclasses, the default allocator) are allocated without the allocator's zero
// fill, as every field is constructed in place anyway.
inline PyObject* allocate_instance(PyTypeObject* cls) {
    PyObject* self;
    if (cls->tp_alloc == PyType_GenericAlloc && !PyType_HasFeature(cls, Py_TPFLAGS_HAVE_GC) &&
        !PyType_HasFeature(cls, Py_TPFLAGS_BASETYPE) && cls->tp_itemsize == 0) {
        self = static_cast<PyObject*>(PyObject_Malloc(static_cast<std::size_t>(cls->tp_basicsize)));
        if (self == nullptr) {
            PyErr_NoMemory();
            throw PythonError{};
        }
        PyObject_Init(self, cls);
        return self;
    }
    allocfunc alloc = cls->tp_alloc != nullptr ? cls->tp_alloc : PyType_GenericAlloc;
    self = alloc(cls, 0);
    if (self == nullptr) throw PythonError{};
    return self;
}

// Frees an object whose value was never constructed, and the reference it holds on its type.
inline void free_unbuilt_instance(PyObject* self) noexcept {
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

// Allocates an object of `cls` and moves `value` into it.
template <class V>
PyObject* new_instance(PyTypeObject* cls, V&& value) {
    PyObject* self = allocate_instance(cls);
    auto* inst = as_instance<std::remove_cvref_t<V>>(self);
    new (&inst->access) AccessState();
    new (&inst->value) std::remove_cvref_t<V>(std::forward<V>(value));
    return self;
}

// Allocates an object of `cls` and lets `build(storage)` construct its value there. When build
// returns false (having constructed nothing) or throws, the object is freed; false gives NULL
// with no error set.
template <class V, class Build>
PyObject* try_new_instance(PyTypeObject* cls, Build&& build) {
    PyObject* self = allocate_instance(cls);
    auto* inst = as_instance<V>(self);
    bool built = false;
    try {
        built = build(static_cast<void*>(&inst->value));
    } catch (...) {
        free_unbuilt_instance(self);
        throw;
    }
    if (!built) {
        free_unbuilt_instance(self);
        return nullptr;
    }
    new (&inst->access) AccessState();
    return self;
}

// Destroys the held value, then frees the object and drops the reference it held on its type.
template <class V>
void dealloc_instance(PyObject* self) noexcept {
    PyTypeObject* type = Py_TYPE(self);
    auto* inst = as_instance<V>(self);
    inst->value.~V();
    inst->access.~AccessState();
    type->tp_free(self);
    Py_DECREF(type);
}

// True when `obj`'s type is `type` or derives from it.
inline bool is_instance_of(PyObject* obj, PyTypeObject* type) noexcept {
    return Py_TYPE(obj) == type || PyType_IsSubtype(Py_TYPE(obj), type);
}

// `__qualname__` of the object's type, or "<failed to extract type name>".
std::string type_qualname(PyObject* obj);

// `__name__` of the object's type; its failure propagates.
std::string type_name(PyObject* obj);

// "'" + qualname + "' object cannot be converted to '" + target + "'"
std::string cannot_convert_message(PyObject* obj, std::string_view target);

// A process-wide cache of one type object, created on first request. Creation failures are
// wrapped in RuntimeError "An error occurred while initializing class <name>" with the cause set.
class TypeCache {
public:
    // `call`, when given, serves calls of the class object without building an argument tuple.
    TypeCache(PyType_Spec& spec, const char* class_name, vectorcallfunc call = nullptr) noexcept
        : spec_(&spec), name_(class_name), call_(call) {}
    // Borrowed; throws PythonError when creation fails.
    PyTypeObject* get();

private:
    PyType_Spec* spec_;
    const char* name_;
    vectorcallfunc call_;
    PyTypeObject* type_ = nullptr;
};

}  // namespace movra::binding

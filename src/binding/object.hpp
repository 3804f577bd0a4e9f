// The instance layout shared by the four classes, type creation and instance extraction.
#pragma once

#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "binding/access.hpp"
#include "binding/error.hpp"
#include "platform/attributes.hpp"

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

// True for our own classes (no garbage collection, no subclasses, the default allocator): their
// objects are allocated without the allocator's zero fill, as every field is constructed in place
// anyway.
inline bool allocates_plainly(PyTypeObject* cls) noexcept {
    return cls->tp_alloc == PyType_GenericAlloc && !PyType_HasFeature(cls, Py_TPFLAGS_HAVE_GC) &&
           !PyType_HasFeature(cls, Py_TPFLAGS_BASETYPE) && cls->tp_itemsize == 0;
}

// The memory of an object of a class that allocates plainly, not yet an object: the interpreter
// knows nothing of it until PyObject_Init, and PyObject_Free gives it back unseen.
MOVRA_NOINLINE void* allocate_plain_memory(PyTypeObject* cls);

// A new object of `cls` with its value not yet constructed.
inline PyObject* allocate_instance(PyTypeObject* cls) {
    if (allocates_plainly(cls)) {
        auto* self = static_cast<PyObject*>(allocate_plain_memory(cls));
        PyObject_Init(self, cls);
        return self;
    }
    allocfunc alloc = cls->tp_alloc != nullptr ? cls->tp_alloc : PyType_GenericAlloc;
    PyObject* self = alloc(cls, 0);
    if (self == nullptr) throw PythonError{};
    return self;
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

// The object for a value try_new_instance built aside, for a class whose objects another
// allocator makes: such an object can only be freed by its deallocation, which destroys a value,
// so the value is moved in once built. Destroys the value aside.
template <class V>
MOVRA_NOINLINE PyObject* adopt_built_aside(PyTypeObject* cls, void* storage) {
    V& value = *std::launder(static_cast<V*>(storage));
    struct Destroy {
        V& value;
        ~Destroy() { value.~V(); }
    } destroy{value};
    return new_instance(cls, std::move(value));
}

// Lets `build(storage)` construct a value of `cls`'s objects and returns the object holding it.
// When build returns false (having constructed nothing) or throws, no object comes into being (the
// interpreter counts and traces none); false gives NULL with no error set. `build` is called from
// one place only, so that the compiler may inline it.
template <class V, class Build>
PyObject* try_new_instance(PyTypeObject* cls, Build&& build) {
    alignas(V) unsigned char aside[sizeof(V)];
    const bool plain = allocates_plainly(cls);
    void* memory = plain ? allocate_plain_memory(cls) : nullptr;
    auto* inst = static_cast<Instance<V>*>(memory);
    void* storage = plain ? static_cast<void*>(&inst->value) : static_cast<void*>(aside);
    bool built = false;
    try {
        built = build(storage);
    } catch (...) {
        PyObject_Free(memory);
        throw;
    }
    if (!built) {
        PyObject_Free(memory);
        return nullptr;
    }
    if (!plain) [[unlikely]] return adopt_built_aside<V>(cls, storage);
    auto* self = static_cast<PyObject*>(memory);
    PyObject_Init(self, cls);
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

// True while calling `cls` still means its own constructor `own_new`: no `__new__` and no
// `__init__` has been assigned to the class (assigning one replaces the type's slot). A class
// called through a vectorcall function of its own, which builds the object itself, asks this
// first and otherwise hands the call to call_assigned_constructor.
inline bool uses_own_constructor(PyTypeObject* cls, newfunc own_new) noexcept {
    return cls->tp_new == own_new && cls->tp_init == PyBaseObject_Type.tp_init;
}

// The items of a tuple, as a vectorcall function is given its positional arguments.
inline PyObject* const* tuple_items(PyObject* tuple) noexcept {
    return reinterpret_cast<PyTupleObject*>(tuple)->ob_item;
}

// The keyword dictionary of a vectorcall's keywords: the names `kwnames` with their `values`, in
// the order of the call, as the interpreter makes it for a function without a vectorcall entry.
// Empty, with the error set, when it cannot be made.
Ref keyword_dict(PyObject* const* values, PyObject* kwnames) noexcept;

// Calls `cls` as the interpreter calls a class without a vectorcall function: its `__new__`, then
// its `__init__` when the result is an instance of it.
// Out of line and cold: the checking constructor stays a few instructions.
MOVRA_NOINLINE MOVRA_COLD PyObject* call_assigned_constructor(PyObject* cls, PyObject* const* args,
                                                             std::size_t nargsf, PyObject* kwnames) noexcept;

// The vectorcall function of a class whose own constructor is `own_new`: `construct(cls, args,
// nargs, kwnames)` builds the object, under the catch ladder, while calling the class still means
// that constructor; otherwise the call goes to what was assigned.
template <newfunc own_new, auto construct>
PyObject* constructor_vectorcall(PyObject* type, PyObject* const* args, std::size_t nargsf,
                                 PyObject* kwnames) noexcept {
    auto* cls = reinterpret_cast<PyTypeObject*>(type);
    if (!uses_own_constructor(cls, own_new)) [[unlikely]] {
        return call_assigned_constructor(type, args, nargsf, kwnames);
    }
    return guard_object([&] { return construct(cls, args, PyVectorcall_NARGS(nargsf), kwnames); });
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

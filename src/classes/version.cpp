// The Version Python class.
#include "classes/class.hpp"

namespace movra::version::py {

namespace {

[[noreturn]] void unexpected_keyword(PyObject* name) {
    std::string msg = "Version.__new__() got an unexpected keyword argument '";
    msg += binding::utf8_view(name);
    msg += '\'';
    binding::fail(PyExc_TypeError, msg);
}

// Text is parsed by the combined grammar; objects of the four classes are copied, tried in the
// order SemVer, DotSeparated, Other, Version. A source held by a writer does not match.
PyObject* construct(PyTypeObject* cls, PyObject* arg) {
    if (PyUnicode_Check(arg)) return from_text<Version>(cls, arg, settle_version, version_source_id);
    if (auto v = try_copy_from<SemVer>(arg)) return binding::new_instance(cls, Version{std::move(*v)});
    if (auto v = try_copy_from<DotSeparated>(arg)) return binding::new_instance(cls, Version{std::move(*v)});
    if (auto v = try_copy_from<Other>(arg)) return binding::new_instance(cls, Version{std::move(*v)});
    if (auto v = try_copy_from<Version>(arg)) return binding::new_instance(cls, std::move(*v));
    std::string msg = "Cannot construct Version from type '";
    msg += binding::type_name(arg);
    msg += '\'';
    binding::fail(PyExc_TypeError, msg);
}

PyObject* version_new(PyTypeObject* cls, PyObject* args, PyObject* kwargs) noexcept {
    return binding::guard_object([&]() -> PyObject* {
        if (kwargs != nullptr && kwargs != Py_None && PyDict_GET_SIZE(kwargs) != 0) {
            Py_ssize_t pos = 0;
            PyObject* key = nullptr;
            PyObject* item = nullptr;
            PyDict_Next(kwargs, &pos, &key, &item);
            Ref key_ref = Ref::borrow(key);
            unexpected_keyword(key);
        }
        if (PyTuple_GET_SIZE(args) != 1) binding::fail(PyExc_ValueError, "Version() requires arguments");
        return construct(cls, PyTuple_GET_ITEM(args, 0));
    });
}

// Calling the class goes straight here, without packing the arguments into a tuple; an empty
// keyword mapping arrives as no keywords at all, which is what the constructor makes of it too.
PyObject* version_vectorcall(PyObject* type, PyObject* const* args, std::size_t nargsf,
                             PyObject* kwnames) noexcept {
    if (!binding::uses_own_constructor(reinterpret_cast<PyTypeObject*>(type), version_new)) [[unlikely]] {
        return binding::call_assigned_constructor(type, args, nargsf, kwnames);
    }
    return binding::guard_object([&]() -> PyObject* {
        if (kwnames != nullptr && PyTuple_GET_SIZE(kwnames) != 0) {
            unexpected_keyword(PyTuple_GET_ITEM(kwnames, 0));
        }
        if (PyVectorcall_NARGS(nargsf) != 1) binding::fail(PyExc_ValueError, "Version() requires arguments");
        return construct(reinterpret_cast<PyTypeObject*>(type), args[0]);
    });
}

PyType_Slot version_slots[] = {
    // The docstring, its [`...`] link markup included, is part of the interface: keep it as is.
    {Py_tp_doc, const_cast<char*>("Version(*args)\n--\n\nPython wrapper around a [`Version`]")},
    {Py_tp_richcompare, reinterpret_cast<void*>(richcompare_slot<Version>)},
    {Py_tp_new, reinterpret_cast<void*>(version_new)},
    {Py_tp_repr, reinterpret_cast<void*>(repr_slot<Version>)},
    {Py_tp_str, reinterpret_cast<void*>(str_slot<Version>)},
    {Py_tp_base, &PyBaseObject_Type},
    {Py_tp_dealloc, reinterpret_cast<void*>(binding::dealloc_instance<Version>)},
    {0, nullptr},
};

PyType_Spec version_spec = {
    // The qualified name "builtins.<class>" is part of the interface (type repr, pickling error).
    "builtins.Version",
    static_cast<int>(sizeof(Instance<Version>)),
    0,
    Py_TPFLAGS_DEFAULT,
    version_slots,
};

binding::TypeCache version_cache(version_spec, "Version", version_vectorcall);

}  // namespace

PyTypeObject* version_type() { return cache_type<Version>(version_cache); }

}  // namespace movra::version::py

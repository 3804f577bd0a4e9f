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

// The rules of the arguments of every call, however they arrive: `first_keyword` is the name of
// the first keyword in the order of the call (null when there is none; an empty keyword mapping
// counts as none), and exactly one positional argument is taken.
void check_arguments(PyObject* first_keyword, Py_ssize_t nargs) {
    if (first_keyword != nullptr) unexpected_keyword(first_keyword);
    if (nargs != 1) binding::fail(PyExc_ValueError, "Version() requires arguments");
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

// `__new__(cls, *args, **kwargs)`.
PyObject* version_new(PyTypeObject* cls, PyObject* args, PyObject* kwargs) noexcept {
    return binding::guard_object([&]() -> PyObject* {
        Ref first_keyword;
        if (kwargs != nullptr && kwargs != Py_None && PyDict_GET_SIZE(kwargs) != 0) {
            Py_ssize_t pos = 0;
            PyObject* key = nullptr;
            PyObject* item = nullptr;
            PyDict_Next(kwargs, &pos, &key, &item);
            first_keyword = Ref::borrow(key);
        }
        check_arguments(first_keyword.get(), PyTuple_GET_SIZE(args));
        return construct(cls, PyTuple_GET_ITEM(args, 0));
    });
}

// Calling the class: the arguments as the interpreter passes them, not packed into a tuple.
PyObject* from_call(PyTypeObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    const bool keywords = kwnames != nullptr && PyTuple_GET_SIZE(kwnames) != 0;
    check_arguments(keywords ? PyTuple_GET_ITEM(kwnames, 0) : nullptr, nargs);
    return construct(cls, args[0]);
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

binding::TypeCache version_cache(version_spec, "Version",
                                 binding::constructor_vectorcall<version_new, from_call>);

}  // namespace

PyTypeObject* version_type() { return cache_type<Version>(version_cache); }

}  // namespace movra::version::py

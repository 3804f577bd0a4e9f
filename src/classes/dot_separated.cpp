// The DotSeparated Python class: constructor, text forms, comparison and the `parts` property.
#include "classes/class.hpp"

namespace movra::version::py {

namespace {

// Compile-time description handed to both new_slot and vectorcall_slot, so the two ways of
// constructing the object share one set of texts, keyword names and conversions.
struct DotSeparatedTraits {
    static constexpr ConstructorTexts texts{
        "DotSeparated() requires arguments",
        "Expected DotSeparated; found ",
        "Cannot construct DotSeparated from type '",
        "' is an invalid keyword argument for DotSeparated()",
    };
    static constexpr std::array<std::string_view, 1> keywords{"parts"};

    static constexpr Match<DotSeparated> (*settle)(std::string_view) = settle_dot_separated;
    static constexpr std::string_view source_id = dot_separated_source_id;

    // An absent 'parts' is a ValueError here, while SemVer reports its absent numbers as
    // TypeError. The check has to come before the conversion, which uses the reference.
    static DotSeparated from_keywords(PyObject* kwargs) {
        Ref parts = keyword(kwargs, "parts");
        if (!parts) binding::fail(PyExc_ValueError, "invalid input to argument 'parts'");
        return DotSeparated{Parts(binding::convert_string_list(parts.get()))};
    }
};

// Works in two steps: the first lambda copies the field out of the object, and the second builds
// the Python list from that copy alone, without reading the instance again.
PyObject* get_parts(PyObject* self, void*) noexcept {
    return get_field_copied<DotSeparated>(
        self, [](const DotSeparated& v) { return v.parts; },
        [](const Parts& parts) { return list_to_python(parts); });
}

// The first lambda converts without touching the object and the second moves the result in. As the
// second needs a converted value, a failed conversion leaves the old parts in place.
int set_parts(PyObject* self, PyObject* value, void*) noexcept {
    return set_field<DotSeparated>(
        self, value, "new_parts", [](PyObject* v) { return Parts(binding::convert_string_list(v)); },
        [](DotSeparated& d, Parts parts) { d.parts = std::move(parts); });
}

// CPython reads this table up to the entry with a null name. The closures are null because
// set_parts has its argument name written in.
PyGetSetDef dot_separated_properties[] = {
    {"parts", get_parts, set_parts, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot dot_separated_slots[] = {
    // The docstring, its [`...`] link markup included, is part of the interface: keep it as is.
    {Py_tp_doc, const_cast<char*>(
                    "DotSeparated(*args, **kwargs)\n--\n\nPython wrapper around [`DotSeparated`]")},
    {Py_tp_richcompare, reinterpret_cast<void*>(richcompare_slot<DotSeparated>)},
    {Py_tp_new, reinterpret_cast<void*>(new_slot<DotSeparated, DotSeparatedTraits>)},
    {Py_tp_repr, reinterpret_cast<void*>(repr_slot<DotSeparated>)},
    {Py_tp_str, reinterpret_cast<void*>(str_slot<DotSeparated>)},
    {Py_tp_getset, dot_separated_properties},
    {Py_tp_base, &PyBaseObject_Type},
    {Py_tp_dealloc, reinterpret_cast<void*>(binding::dealloc_instance<DotSeparated>)},
    {0, nullptr},
};

// The basic size covers the whole Instance, and item size 0 makes it fixed. Without
// Py_TPFLAGS_BASETYPE, Python code cannot subclass the type.
PyType_Spec dot_separated_spec = {
    // The qualified name "builtins.<class>" is part of the interface (type repr, pickling error).
    "builtins.DotSeparated",
    static_cast<int>(sizeof(Instance<DotSeparated>)),
    0,
    Py_TPFLAGS_DEFAULT,
    dot_separated_slots,
};

binding::TypeCache dot_separated_cache(dot_separated_spec, "DotSeparated",
                                       vectorcall_slot<DotSeparated, DotSeparatedTraits>);

}  // namespace

// The one function with external linkage here; the tables and slots above stay private to this
// source file.
PyTypeObject* dot_separated_type() { return cache_type<DotSeparated>(dot_separated_cache); }

}  // namespace movra::version::py

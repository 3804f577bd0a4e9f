// The Other Python class: constructor, text forms, comparison and the `value` property.
#include "classes/class.hpp"

namespace movra::version::py {

namespace {

// The keyword in `keywords` and the one read in from_keywords must stay the same, as must the name
// quoted in its error text.
struct OtherTraits {
    static constexpr ConstructorTexts texts{
        "Other() requires arguments",
        "Expected Other; found ",
        "Cannot construct Other from type '",
        "' is an invalid keyword argument for Other()",
    };
    static constexpr std::array<std::string_view, 1> keywords{"value"};

    static constexpr Match<Other> (*settle)(std::string_view) = settle_other;
    static constexpr std::string_view source_id = other_source_id;

    // Takes a single required value. The Ref keeps the result of the keyword lookup until the
    // converted string has been used to build the Other.
    static Other from_keywords(PyObject* kwargs) {
        Ref value = keyword(kwargs, "value");
        if (!value) binding::fail(PyExc_ValueError, "invalid input to argument 'value'");
        return Other{binding::convert_string(value.get())};
    }
};

// Builds the Python str while reading the object, with no intermediate copy of the field, unlike
// the list getters, which go through get_field_copied.
PyObject* get_value(PyObject* self, void*) noexcept {
    return get_field<Other>(self, [](const Other& v) { return binding::make_str(v.value()); });
}

// Converts to a complete Other and then replaces the whole object by move assignment, rather than
// writing one field. For `del obj.value` CPython passes a null value, which is handed on to
// set_field.
int set_value(PyObject* self, PyObject* value, void*) noexcept {
    return set_field<Other>(
        self, value, "new_value", [](PyObject* v) { return Other{binding::convert_string(v)}; },
        [](Other& o, Other value) { o = std::move(value); });
}

PyGetSetDef other_properties[] = {
    {"value", get_value, set_value, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The id 0 entry ends the list. Py_tp_getset stores a pointer to the property table, whose static
// storage keeps it valid for as long as the type exists.
PyType_Slot other_slots[] = {
    // The docstring, its [`...`] link markup included, is part of the interface: keep it as is.
    {Py_tp_doc, const_cast<char*>(
                    "Other(*args, **kwargs)\n--\n\nPython wrapper around the [`Other`] version type")},
    {Py_tp_richcompare, reinterpret_cast<void*>(richcompare_slot<Other>)},
    {Py_tp_new, reinterpret_cast<void*>(new_slot<Other, OtherTraits>)},
    {Py_tp_repr, reinterpret_cast<void*>(repr_slot<Other>)},
    {Py_tp_str, reinterpret_cast<void*>(str_slot<Other>)},
    {Py_tp_getset, other_properties},
    {Py_tp_base, &PyBaseObject_Type},
    {Py_tp_dealloc, reinterpret_cast<void*>(binding::dealloc_instance<Other>)},
    {0, nullptr},
};

PyType_Spec other_spec = {
    // The qualified name "builtins.<class>" is part of the interface (type repr, pickling error).
    "builtins.Other",
    static_cast<int>(sizeof(Instance<Other>)),
    0,
    Py_TPFLAGS_DEFAULT,
    other_slots,
};

// The vectorcall function is passed beside the spec, not in the slot table. It must use the same
// traits as new_slot so that both paths accept the same arguments.
binding::TypeCache other_cache(other_spec, "Other", vectorcall_slot<Other, OtherTraits>);

}  // namespace

PyTypeObject* other_type() { return cache_type<Other>(other_cache); }

}  // namespace movra::version::py

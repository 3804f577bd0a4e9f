// The SemVer Python class: constructor, text forms, comparison and the five properties.
#include "classes/class.hpp"

namespace movra::version::py {

namespace {

// None, or a list converted from any sequence of str.
std::optional<Parts> optional_parts(PyObject* value) {
    // None becomes an empty optional, while an empty list becomes an optional holding an empty
    // Parts, so the two stay distinct when passed on.
    if (value == Py_None) return std::nullopt;
    return Parts(binding::convert_string_list(value));
}

// The view refers to the Parts inside the argument, so keep that optional alive and unchanged
// while the view is in use. The test avoids dereferencing an empty optional.
std::optional<PartsView> view_of(const std::optional<Parts>& parts) noexcept {
    if (!parts) return std::nullopt;
    return parts->view();
}

struct SemVerTraits {
    static constexpr ConstructorTexts texts{
        "SemVer() requires arguments",
        "Expected SemVer; found ",
        "Cannot construct SemVer from type '",
        "' is an invalid keyword argument for SemVer()",
    };
    static constexpr std::array<std::string_view, 5> keywords{"major", "minor", "patch", "rc", "meta"};

    static constexpr Match<SemVer> (*settle)(std::string_view) = settle_semver;
    static constexpr std::string_view source_id = semver_source_id;

    // The caller supplies the whole message for an absent keyword, which is raised as TypeError. A
    // present value must fit the 32-bit result, 0 to 4294967295.
    static std::uint32_t required_number(PyObject* kwargs, const char* name, std::string_view missing) {
        Ref value = keyword(kwargs, name);
        if (!value) binding::fail(PyExc_TypeError, missing);
        return binding::convert_u32(value.get());
    }

    // An absent keyword and an explicit None give the same result: SemVer(major=1, minor=2,
    // patch=3) and the same call with rc=None both yield no pre-release list.
    static std::optional<Parts> optional_list(PyObject* kwargs, const char* name) {
        Ref value = keyword(kwargs, name);
        if (!value) return std::nullopt;
        return optional_parts(value.get());
    }

    // The values are read and converted in the order of the fields.
    static SemVer from_keywords(PyObject* kwargs) {
        // Separate statements fix the order, which C++ would not guarantee for conversions written
        // as arguments of one call. The order decides which error is seen: with 'minor' absent and
        // 'patch' of a wrong type, the caller hears about 'minor'.
        const auto major = required_number(kwargs, "major", "Missing required keyword argument 'major'");
        const auto minor = required_number(kwargs, "minor", "Missing required keyword argument 'minor'");
        const auto patch = required_number(kwargs, "patch", "Missing required keyword argument 'patch'");
        const auto rc = optional_list(kwargs, "rc");
        const auto meta = optional_list(kwargs, "meta");
        // The constructor gets views, so the converted lists are held in the locals rc and meta,
        // which outlive this call.
        return SemVer(major, minor, patch, view_of(rc), view_of(meta));
    }
};

// The member pointer is a template argument, so one body serves the three numbers:
// get_number<&SemVer::major> reads v.major, and each instantiation has the plain getter signature
// CPython expects.
template <std::uint32_t SemVer::*Field>
PyObject* get_number(PyObject* self, void*) noexcept {
    return get_field<SemVer>(self, [](const SemVer& v) {
        // Widening from 32 bits loses nothing, so 4294967295 reads back as that positive number.
        // PyLong_FromUnsignedLongLong returns null when it fails, hence the check.
        return Ref::check(PyLong_FromUnsignedLongLong(v.*Field));
    });
}

// The closure is cast to a C string without a test, so each table entry using this setter must
// supply one. Assignment happens only with a converted number, so a failed conversion keeps the
// old one.
template <std::uint32_t SemVer::*Field>
int set_number(PyObject* self, PyObject* value, void* closure) noexcept {
    return set_field<SemVer>(
        self, value, static_cast<const char*>(closure),
        [](PyObject* v) { return binding::convert_u32(v); },
        [](SemVer& s, std::uint32_t n) { s.*Field = n; });
}

// The two lists: `Rc` picks the pre-release list, otherwise the build list.
template <bool Rc>
std::optional<PartsView> list_of(const SemVer& v) noexcept {
    return Rc ? v.rc() : v.meta();
}

// An owning copy is needed between the two lambdas: the first sees only a view into the object,
// and the second runs on the copied value.
template <bool Rc>
PyObject* get_list(PyObject* self, void*) noexcept {
    return get_field_copied<SemVer>(
        self,
        [](const SemVer& v) -> std::optional<Parts> {
            const auto list = list_of<Rc>(v);
            if (!list) return std::nullopt;
            // Copies the viewed elements into an owning Parts before the lambda returns, so the
            // result does not depend on the object.
            return Parts(*list);
        },
        [](const std::optional<Parts>& field) {
            // An absent list reads back as None, the same value that set_list accepts to clear it.
            return field ? list_to_python(*field) : Ref::borrow(Py_None);
        });
}

// Assigning None clears the list, since optional_parts turns it into an empty optional. Any other
// value is converted in full before the object changes.
template <bool Rc>
int set_list(PyObject* self, PyObject* value, void* closure) noexcept {
    return set_field<SemVer>(
        self, value, static_cast<const char*>(closure),
        [](PyObject* v) { return optional_parts(v); },
        [](SemVer& s, const std::optional<Parts>& parts) {
            // Rc is fixed for each instantiation, so set_list<true> always takes this branch. The
            // view stays valid during the call because `parts` refers to the converted value held
            // by the caller.
            if (Rc) {
                s.set_rc(view_of(parts));
            } else {
                s.set_meta(view_of(parts));
            }
        });
}

// The closure carries the setter's argument name for its error messages.
PyGetSetDef semver_properties[] = {
    {"major", get_number<&SemVer::major>, set_number<&SemVer::major>, nullptr,
     const_cast<char*>("new_major")},
    {"minor", get_number<&SemVer::minor>, set_number<&SemVer::minor>, nullptr,
     const_cast<char*>("new_minor")},
    {"patch", get_number<&SemVer::patch>, set_number<&SemVer::patch>, nullptr,
     const_cast<char*>("new_patch")},
    {"rc", get_list<true>, set_list<true>, nullptr, const_cast<char*>("new_rc")},
    {"meta", get_list<false>, set_list<false>, nullptr, const_cast<char*>("new_meta")},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot semver_slots[] = {
    // The docstring, its [`...`] link markup included, is part of the interface: keep it as is.
    {Py_tp_doc, const_cast<char*>("SemVer(*args, **kwargs)\n--\n\nPython wrapper type for [`SemVer`]")},
    {Py_tp_richcompare, reinterpret_cast<void*>(richcompare_slot<SemVer>)},
    {Py_tp_new, reinterpret_cast<void*>(new_slot<SemVer, SemVerTraits>)},
    {Py_tp_repr, reinterpret_cast<void*>(repr_slot<SemVer>)},
    {Py_tp_str, reinterpret_cast<void*>(str_slot<SemVer>)},
    {Py_tp_getset, semver_properties},
    {Py_tp_base, &PyBaseObject_Type},
    {Py_tp_dealloc, reinterpret_cast<void*>(binding::dealloc_instance<SemVer>)},
    {0, nullptr},
};

// This spec refers to semver_slots, which in turn refers to semver_properties, so the tables are
// defined in that order, each before its user.
PyType_Spec semver_spec = {
    // The qualified name "builtins.<class>" is part of the interface (type repr, pickling error).
    "builtins.SemVer",
    static_cast<int>(sizeof(Instance<SemVer>)),
    0,
    Py_TPFLAGS_DEFAULT,
    semver_slots,
};

binding::TypeCache semver_cache(semver_spec, "SemVer", vectorcall_slot<SemVer, SemVerTraits>);

}  // namespace

// Callers get the type through the cache and never touch the spec directly, as both have internal
// linkage.
PyTypeObject* semver_type() { return cache_type<SemVer>(semver_cache); }

}  // namespace movra::version::py

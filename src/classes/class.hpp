// What the four Python classes share: type access, text-form slots, rich comparison and the
// constructor protocol of SemVer, DotSeparated and Other.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "platform/attributes.hpp"
#include "binding/access.hpp"
#include "binding/convert.hpp"
#include "binding/object.hpp"
#include "diagnostics/report.hpp"
#include "package/version/forms.hpp"
#include "package/version/grammar.hpp"
#include "package/version/mod.hpp"

namespace movra::version::py {

using binding::Instance;
using binding::PythonError;
using binding::ReadHold;
using binding::Ref;

// The type objects, created on first request and kept for the life of the process.
PyTypeObject* semver_type();
PyTypeObject* dot_separated_type();
PyTypeObject* other_type();
PyTypeObject* version_type();

// The type object of V's class once created (NULL before), readable without a call.
template <class V>
inline PyTypeObject* cached_type = nullptr;

template <class V> PyTypeObject* create_type();
template <> inline PyTypeObject* create_type<SemVer>() { return semver_type(); }
template <> inline PyTypeObject* create_type<DotSeparated>() { return dot_separated_type(); }
template <> inline PyTypeObject* create_type<Other>() { return other_type(); }
template <> inline PyTypeObject* create_type<Version>() { return version_type(); }

// The type object of V's class from its cache, stored in cached_type<V> for type_of. With the GIL
// every request stores it again (the same pointer); without the GIL it is stored once, when the
// module's first initialisation creates it under its lock, before any other thread can reach the
// class, and only read afterwards.
template <class V>
PyTypeObject* cache_type(binding::TypeCache& cache) {
#if defined(Py_GIL_DISABLED)
    if (PyTypeObject* type = cached_type<V>) return type;
#endif
    return cached_type<V> = cache.get();
}

template <class V>
PyTypeObject* type_of() {
    if (PyTypeObject* type = cached_type<V>) return type;
    return create_type<V>();
}

// A text form as a new str: written into a FormBuffer, then copied into a new str of its length
// when it is ASCII, or else decoded from UTF-8. Making a str never runs Python code, so this may run
// under a read hold.
template <class Emit>
Ref form_to_python(Emit&& emit) {
    FormBuffer form;
    emit(form);
    const std::string_view text = form.view();
    if (!form.ascii()) return binding::make_str(text);
    Ref str = Ref::check(PyUnicode_New(static_cast<Py_ssize_t>(text.size()), 127));
    if (!text.empty()) std::memcpy(PyUnicode_1BYTE_DATA(str.get()), text.data(), text.size());
    return str;
}

// The two text forms as form_slot takes them: staged (the display form only: a short plain ASCII
// form, or not_staged), measured and written at its exact length (the write answers whether the
// form is plain), and written into the buffer for everything else. Each is the one display() or
// debug() of the held kind over a different sink.
struct DisplayForm {
    template <class T>
    static std::size_t stage(char* out, const T& v) noexcept { return stage_display(out, v); }
    template <class T>
    static std::size_t size(const T& v) noexcept { return display_size(v); }
    template <class T>
    static bool write(char* out, const T& v) noexcept { return (write_display(out, v) & 0x80) == 0; }
    template <class T>
    static void emit(FormBuffer& sink, const T& v) { display(sink, v); }
};
struct DebugForm {
    template <class T>
    static std::size_t stage(char*, const T&) noexcept { return not_staged; }
    template <class T>
    static std::size_t size(const T& v) noexcept { return debug_size(v); }
    template <class T>
    static bool write(char* out, const T& v) noexcept { return write_debug(out, v); }
    template <class T>
    static void emit(FormBuffer& sink, const T& v) { debug(sink, v); }
};

// The form made through the buffer, under a read hold. Out of line, so that the buffer and its
// hold leave the common case below its registers.
template <class V, class Form>
MOVRA_NOINLINE PyObject* form_through_buffer(binding::Instance<V>* inst) noexcept {
    return binding::guard_object([&] {
        ReadHold hold(inst->access);
        return form_to_python([&](FormBuffer& sink) { Form::emit(sink, inst->value); }).release();
    });
}

// The characters of a str made with a largest character of 127, which is compact ASCII: they follow
// the object's head, which saves PyUnicode_1BYTE_DATA's tests of the kind of str.
inline char* ascii_data(PyObject* text) noexcept {
    return reinterpret_cast<char*>(reinterpret_cast<PyASCIIObject*>(text) + 1);
}

// A text form as a new str. The common case, a plain ASCII form of a value that no writer holds,
// is made without a hold: making a str runs no Python code, so no writer can start meanwhile. A
// short form is staged on the stack and copied into a new str of its length; a longer one is
// measured, then written straight into the new str. Any other form is made again through the
// buffer.
#if defined(Py_GIL_DISABLED)
// Without the GIL a setter on another thread can run meanwhile, so the common case takes a read
// hold, when it can without waiting, and a form's length and its text come from the same held
// value. A staged form is copied out before the hold is given back; a measured one is written
// into its str under the hold. Any other case (a form that is not plain, a writer seen, no
// memory) goes through the buffer, which waits out another thread's writer.
template <class V, class Form>
PyObject* form_slot(PyObject* self) noexcept {
    auto* inst = binding::as_instance<V>(self);
    if (inst->access.read_now()) {
        char staged[staged_bytes];
        if (const std::size_t size = Form::stage(staged, inst->value); size != not_staged) {
            inst->access.end_read();
            PyObject* text = PyUnicode_New(static_cast<Py_ssize_t>(size), 127);
            if (text != nullptr) copy_staged(ascii_data(text), staged, size);
            return text;
        }
        PyObject* text = PyUnicode_New(static_cast<Py_ssize_t>(Form::size(inst->value)), 127);
        const bool plain = text != nullptr && Form::write(ascii_data(text), inst->value);
        inst->access.end_read();
        if (plain || text == nullptr) return text;
        Ref::steal(text);  // not plain ASCII after all: this str goes, and the buffer makes the form
    }
    return form_through_buffer<V, Form>(inst);
}
#else
template <class V, class Form>
PyObject* form_slot(PyObject* self) noexcept {
    auto* inst = binding::as_instance<V>(self);
    if (!inst->access.writing()) {
        char staged[staged_bytes];
        if (const std::size_t size = Form::stage(staged, inst->value); size != not_staged) {
            PyObject* text = PyUnicode_New(static_cast<Py_ssize_t>(size), 127);
            if (text != nullptr) copy_staged(ascii_data(text), staged, size);
            return text;
        }
        PyObject* text = PyUnicode_New(static_cast<Py_ssize_t>(Form::size(inst->value)), 127);
        if (text == nullptr) return nullptr;
        if (Form::write(ascii_data(text), inst->value)) return text;
        Ref::steal(text);  // not plain ASCII after all: this str goes, and the buffer makes the form
    }
    return form_through_buffer<V, Form>(inst);
}
#endif

// `__str__`: the display form.
template <class V>
PyObject* str_slot(PyObject* self) noexcept {
    return form_slot<V, DisplayForm>(self);
}

// `__repr__`: the debug form.
template <class V>
PyObject* repr_slot(PyObject* self) noexcept {
    return form_slot<V, DebugForm>(self);
}

// Whether operator `op` holds for an outcome `r` of -1, 0 or 1: bit 3 * op + r + 1 of this word.
// Py_RETURN_RICHCOMPARE would do the same with a switch on the operator; one shift of a constant
// word has no branch on the operator, and this is on sorting's hot path.
inline constexpr std::uint32_t operator_truth = [] {
    // Per operator, the outcomes (bit 0: less, 1: equal, 2: greater) for which it holds.
    std::uint32_t word = 0;
    word |= 0b001u << (3 * Py_LT);
    word |= 0b011u << (3 * Py_LE);
    word |= 0b010u << (3 * Py_EQ);
    word |= 0b101u << (3 * Py_NE);
    word |= 0b100u << (3 * Py_GT);
    word |= 0b110u << (3 * Py_GE);
    return word;
}();

inline PyObject* truth_of(int op, int r) noexcept {
    if ((operator_truth >> (3 * op + r + 1)) & 1u) Py_RETURN_TRUE;
    Py_RETURN_FALSE;
}

// The order where a few loads decide it (-1 or 1), else `undecided`: for Versions of different
// kinds, and for semantic versions whose numbers differ.
inline constexpr int undecided = 2;

inline int quick_order(const SemVer& a, const SemVer& b) noexcept {
    const int r = compare_numbers(a, b);
    return r != 0 ? r : undecided;
}

inline int quick_order(const Version& a, const Version& b) noexcept {
    const auto ka = a.kind(), kb = b.kind();
    if (ka != kb) return ka < kb ? -1 : 1;
    if (ka == Version::semver_kind) return quick_order(*a.get_if<SemVer>(), *b.get_if<SemVer>());
    return undecided;
}

template <class V>
int quick_order(const V&, const V&) noexcept {
    return undecided;
}

// The slot of a dotted list's items when they lie there, else null: two such lists are ordered
// by their slots' bytes alone.
inline const unsigned char* dotted_slot(const DotSeparated& v) noexcept { return v.parts.inline_bytes(); }
inline const unsigned char* dotted_slot(const Version& v) noexcept {
    const DotSeparated* dotted = v.get_if<DotSeparated>();
    return dotted != nullptr ? dotted_slot(*dotted) : nullptr;
}
// The same bytes, for a caller that has seen dotted_slot find them.
inline const unsigned char* known_dotted_slot(const DotSeparated& v) noexcept { return v.parts.slot(); }
inline const unsigned char* known_dotted_slot(const Version& v) noexcept {
    return known_dotted_slot(v.held<DotSeparated>());
}
// The classes whose values can hold one. Named, not asked of the overloads above: a SemVer
// converts to a Version, and would take the Version's path through a copy.
template <class V>
inline constexpr bool holds_dotted = std::is_same_v<V, Version> || std::is_same_v<V, DotSeparated>;

// The helpers below take the slot's own arguments, so that the slot hands them on with a jump.

// The order of two dotted lists in their slots, out of line: a leaf that needs few registers.
template <class V>
MOVRA_NOINLINE PyObject* richcompare_dotted_slots(PyObject* self, PyObject* other, int op) noexcept {
    return truth_of(op, compare_inline_lists(known_dotted_slot(binding::as_instance<V>(self)->value),
                                             known_dotted_slot(binding::as_instance<V>(other)->value)));
}

// Equality has its own test, cheaper than the order; out of line, so that the order's path below
// keeps its registers.
template <class V>
MOVRA_NOINLINE PyObject* richcompare_equality(const V& a, const V& b, int op) noexcept {
    return truth_of(op, equal(a, b) ? 0 : 1);
}

// The comparison of two values that no writer holds where quick_order leaves it undecided, out of
// line: it is the part of the hot path below that needs registers.
template <class V>
MOVRA_NOINLINE PyObject* richcompare_values(PyObject* self, PyObject* other, int op) noexcept {
    const V& a = binding::as_instance<V>(self)->value;
    const V& b = binding::as_instance<V>(other)->value;
    if (op == Py_EQ || op == Py_NE) return richcompare_equality(a, b, op);
    return truth_of(op, compare(a, b));
}

// Every comparison the fast path below leaves: another type, an operator out of range, a value
// held by a writer.
template <class V>
MOVRA_COLD MOVRA_NOINLINE PyObject* richcompare_other(PyObject* self, PyObject* other, int op) noexcept {
    PyTypeObject* const type = cached_type<V>;
    if (type == nullptr || op < Py_LT || op > Py_GE || !binding::is_instance_of(self, type) ||
        !binding::is_instance_of(other, type)) {
        Py_RETURN_NOTIMPLEMENTED;
    }
    // A writer-held `self` declines, and Python asks the other operand's reflected slot, which
    // meets the held object as its `other` and raises "Already mutably borrowed": the refusal
    // comes out whichever side is held. Declining for `other` as well would let == fall back to
    // identity and answer False instead of refusing. Only when both sides are held (or `self` is
    // `other`) does Python's default answer stand.
#if defined(Py_GIL_DISABLED)
    // Without the GIL both values are read under holds. Another thread's writer is waited out
    // with neither hold kept: a thread that waits holds nothing.
    auto& held_self = binding::as_instance<V>(self)->access;
    auto& held_other = binding::as_instance<V>(other)->access;
    for (unsigned round = 0;; ++round) {
        if (held_self.writing()) Py_RETURN_NOTIMPLEMENTED;
        if (held_other.writing()) {
            binding::set_error(PyExc_RuntimeError, binding::already_mutably_borrowed);
            return nullptr;
        }
        if (held_self.read_now()) {
            if (held_other.read_now()) break;
            held_self.end_read();
        }
        binding::wait_for_other_thread(round);
    }
    PyObject* const result = richcompare_values<V>(self, other, op);
    held_self.end_read();
    held_other.end_read();
    return result;
#else
    if (binding::as_instance<V>(self)->access.writing()) Py_RETURN_NOTIMPLEMENTED;
    if (binding::as_instance<V>(other)->access.writing()) {
        binding::set_error(PyExc_RuntimeError, binding::already_mutably_borrowed);
        return nullptr;
    }
    return richcompare_values<V>(self, other, op);
#endif
}

// One entry point for the six operators; only objects of the same class are compared.
// Nothing here can throw or run Python code, so it runs without the catch ladder and without
// taking holds: checking that no writer holds either value is enough, as none can start while
// this runs. This is the hot path of sorting: two objects of exactly this class that no writer
// holds are compared here, everything else in richcompare_other. It is not declared noexcept only
// because clang cannot make a forced jump out of a noexcept function; every function it calls is.
#if defined(Py_GIL_DISABLED)
// Without the GIL a setter on another thread can run meanwhile, so the hot path takes a read
// hold on each value, when it can without waiting (a few instructions each), and decides as
// below; anything else, a writer seen included, goes to richcompare_other, which waits.
template <class V>
PyObject* richcompare_slot(PyObject* self, PyObject* other, int op) {
    PyTypeObject* const type = cached_type<V>;
    if (Py_TYPE(self) != type || Py_TYPE(other) != type || static_cast<unsigned>(op) > Py_GE) {
        return richcompare_other<V>(self, other, op);
    }
    auto* a = binding::as_instance<V>(self);
    auto* b = binding::as_instance<V>(other);
    if (!a->access.read_now()) return richcompare_other<V>(self, other, op);
    if (!b->access.read_now()) {
        a->access.end_read();
        return richcompare_other<V>(self, other, op);
    }
    PyObject* result = nullptr;
    if (op != Py_EQ && op != Py_NE) {
        if (const int r = quick_order(a->value, b->value); r != undecided) {
            result = truth_of(op, r);
        } else if constexpr (holds_dotted<V>) {
            if (dotted_slot(a->value) != nullptr && dotted_slot(b->value) != nullptr) {
                result = richcompare_dotted_slots<V>(self, other, op);
            }
        }
    }
    if (result == nullptr) result = richcompare_values<V>(self, other, op);
    a->access.end_read();
    b->access.end_read();
    return result;
}
#else
template <class V>
PyObject* richcompare_slot(PyObject* self, PyObject* other, int op) {
    PyTypeObject* const type = cached_type<V>;
    if (Py_TYPE(self) != type || Py_TYPE(other) != type || static_cast<unsigned>(op) > Py_GE) {
        MOVRA_TAIL_CALL return richcompare_other<V>(self, other, op);
    }
    const auto* a = binding::as_instance<V>(self);
    const auto* b = binding::as_instance<V>(other);
    if (binding::AccessState::either_writing(a->access, b->access)) {
        MOVRA_TAIL_CALL return richcompare_other<V>(self, other, op);
    }
    if (op != Py_EQ && op != Py_NE) {
        if (const int r = quick_order(a->value, b->value); r != undecided) return truth_of(op, r);
        if constexpr (holds_dotted<V>) {
            if (dotted_slot(a->value) != nullptr && dotted_slot(b->value) != nullptr) {
                MOVRA_TAIL_CALL return richcompare_dotted_slots<V>(self, other, op);
            }
        }
    }
    MOVRA_TAIL_CALL return richcompare_values<V>(self, other, op);
}
#endif

// A copy of the value of `obj` when it is an instance of V's class that no writer holds.
template <class V>
std::optional<V> try_copy_from(PyObject* obj) {
    if (!binding::is_instance_of(obj, type_of<V>())) return std::nullopt;
    auto* inst = binding::as_instance<V>(obj);
    auto hold = ReadHold::try_take(inst->access);
    if (!hold) return std::nullopt;
    return inst->value;
}

// A new object of `cls` from a str: the one-pass scan builds the value in the object; a text it
// turns down goes to `settle` (the productions, without scanning again), and a refusal is raised
// as RuntimeError with the caret report of `source_id`, without unwinding the C++ stack (refused
// text is common).
template <class V>
PyObject* from_text(PyTypeObject* cls, PyObject* str, Match<V> (*settle)(std::string_view),
                    std::string_view source_id) {
    const std::string_view text = binding::utf8_view(str);
    PyObject* scanned = binding::try_new_instance<V>(
        cls, [&](void* storage) { return scan_into(text, static_cast<V*>(storage)); });
    if (scanned != nullptr) return scanned;
    auto matched = settle(text);
    if (auto* error = std::get_if<ParseError>(&matched)) {
        binding::set_parse_failure(PyExc_RuntimeError, text, *error, source_id);
        return nullptr;
    }
    return binding::new_instance(cls, std::move(*std::get_if<V>(&matched)));
}

// The texts that distinguish the constructors of SemVer, DotSeparated and Other.
struct ConstructorTexts {
    std::string_view no_argument;        // ValueError
    std::string_view wrong_kind_prefix;  // TypeError, + debug form of the Version
    std::string_view wrong_type_prefix;  // TypeError, + type name + "'"
    std::string_view unknown_keyword_suffix;
};

// The shared constructor protocol, reached two ways with the same rules: through `__new__`
// (new_slot) and by calling the class (vectorcall_slot). `Traits` supplies:
//   static constexpr ConstructorTexts texts;
//   static constexpr std::array<std::string_view, N> keywords;  (accepted names)
//   static constexpr Match<V> (*settle)(std::string_view);          (the grammar of V, for
//                                                                    a text the scan turned down)
//   static constexpr std::string_view source_id;                    (named by its report)
//   static V from_keywords(PyObject* kwargs);  (reads, converts; raises the missing-keyword error)

// The positional form: the `nargs` arguments at `args`, with no keyword dictionary.
template <class V, class Traits>
PyObject* from_positional(PyTypeObject* cls, Py_ssize_t nargs, PyObject* const* args) {
    if (nargs == 0) binding::fail(PyExc_ValueError, Traits::texts.no_argument);
    if (nargs > 1) binding::fail(PyExc_NotImplementedError, "not yet implemented");
    PyObject* arg = args[0];
    if (PyUnicode_Check(arg)) return from_text<V>(cls, arg, Traits::settle, Traits::source_id);
    if (binding::is_instance_of(arg, type_of<V>())) {
        auto* inst = binding::as_instance<V>(arg);
        V copy = [&] {
            ReadHold hold(inst->access);
            return inst->value;
        }();
        return binding::new_instance(cls, std::move(copy));
    }
    if (binding::is_instance_of(arg, version_type())) {
        auto* inst = binding::as_instance<Version>(arg);
        ReadHold hold(inst->access);
        if (const V* held = inst->value.template get_if<V>()) {
            V copy = *held;
            return binding::new_instance(cls, std::move(copy));
        }
        std::string msg(Traits::texts.wrong_kind_prefix);
        append_debug(msg, inst->value);
        binding::fail(PyExc_TypeError, msg);
    }
    std::string msg(Traits::texts.wrong_type_prefix);
    msg += binding::type_name(arg);
    msg += '\'';
    binding::fail(PyExc_TypeError, msg);
}

// The keyword form: the keyword dictionary `kwargs`, beside `nargs` positional arguments.
template <class V, class Traits>
PyObject* from_keyword_dict(PyTypeObject* cls, Py_ssize_t nargs, PyObject* kwargs) {
    if (nargs != 0) {
        binding::fail(PyExc_TypeError, "Constructor expects *args or **kwargs, but not both");
    }
    V value = Traits::from_keywords(kwargs);
    // Names are checked only once every value has been read and converted.
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* item = nullptr;
    while (PyDict_Next(kwargs, &pos, &key, &item)) {
        Ref key_ref = Ref::borrow(key);
        const std::string_view name = binding::utf8_view(key);
        bool known = false;
        for (auto accepted : Traits::keywords) known = known || accepted == name;
        if (!known) {
            std::string msg = "'";
            msg += name;
            msg += Traits::texts.unknown_keyword_suffix;
            binding::fail(PyExc_ValueError, msg);
        }
    }
    return binding::new_instance(cls, std::move(value));
}

// `__new__(cls, *args, **kwargs)`. An empty keyword mapping counts as none, as it does when the
// class is called (below), where the interpreter passes no keywords at all for one.
template <class V, class Traits>
PyObject* new_slot(PyTypeObject* cls, PyObject* args, PyObject* kwargs) noexcept {
    return binding::guard_object([&]() -> PyObject* {
        const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
        if (kwargs == nullptr || kwargs == Py_None || PyDict_GET_SIZE(kwargs) == 0) {
            return from_positional<V, Traits>(cls, nargs, binding::tuple_items(args));
        }
        return from_keyword_dict<V, Traits>(cls, nargs, kwargs);
    });
}

// Calling the class: the arguments as the interpreter passes them, not packed into a tuple.
// Keywords arrive as names beside their values and are made the dictionary that `__new__` would
// have been given, in the order of the call; no keywords at all is the positional form.
template <class V, class Traits>
PyObject* from_call(PyTypeObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    if (kwnames == nullptr || PyTuple_GET_SIZE(kwnames) == 0) return from_positional<V, Traits>(cls, nargs, args);
    Ref kwargs = binding::keyword_dict(args + nargs, kwnames);
    if (!kwargs) throw PythonError{};
    return from_keyword_dict<V, Traits>(cls, nargs, kwargs.get());
}

template <class V, class Traits>
inline constexpr vectorcallfunc vectorcall_slot =
    binding::constructor_vectorcall<new_slot<V, Traits>, from_call<V, Traits>>;

// The value stored under `name` in the keyword dictionary, or an empty Ref when absent.
Ref keyword(PyObject* kwargs, const char* name);

// Deleting a property is refused.
[[noreturn]] void refuse_delete();

// Property helpers: the getter builds a new object under a read hold; the setter converts first,
// then replaces the field under a write hold.
Ref list_to_python(PartsView parts);

template <class V, class F>
PyObject* get_field(PyObject* self, F&& build) noexcept {
    return binding::guard_object([&] {
        auto* inst = binding::as_instance<V>(self);
        ReadHold hold(inst->access);
        return build(inst->value).release();
    });
}

// For results that are lists: creating a list can start the cyclic garbage collector, which
// runs finalizers, so the field is copied under the hold and the list is built after it.
template <class V, class Read, class Build>
PyObject* get_field_copied(PyObject* self, Read&& read, Build&& build) noexcept {
    return binding::guard_object([&] {
        auto* inst = binding::as_instance<V>(self);
        auto field = [&] {
            ReadHold hold(inst->access);
            return read(inst->value);
        }();
        return build(field).release();
    });
}

// `convert` may run Python code, so it runs before the write hold is taken.
template <class V, class Convert, class Store>
int set_field(PyObject* self, PyObject* value, const char* argument_name, Convert&& convert,
              Store&& store) noexcept {
    return binding::guard_status([&] {
        if (value == nullptr) refuse_delete();
        auto* inst = binding::as_instance<V>(self);
        auto converted = [&] {
            try {
                return convert(value);
            } catch (const PythonError&) {
                binding::prefix_type_error(argument_name);
                throw;
            }
        }();
        binding::WriteHold hold(inst->access);
        store(inst->value, std::move(converted));
        return 0;
    });
}

}  // namespace movra::version::py

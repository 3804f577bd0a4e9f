// The display and debug forms: written into a growable small buffer, or, for the common case of
// str() and repr(), straight into memory of their exact length.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <string_view>

#include "platform/attributes.hpp"
#include "package/version/mod.hpp"
#include "unicode/escape.hpp"
#include "unicode/tables.hpp"
#include "unicode/utf8.hpp"

namespace movra::version {

// The sink every form is written into: the first bytes in the object itself, more on the heap,
// the room doubling as it grows (the usual small-buffer shape, as fmt's memory buffer has). Most
// forms fit in the object, so they are written once, without an allocation, and then copied to
// where they go. It notes whether every byte written is ASCII.
//
// str() and repr() do not come here in the common case: the exact-length writers further down
// (display_size/write_display, debug_size/write_debug) write an ASCII form straight into the new
// str's own memory, which saves the copy; they are the hot path, this sink is everything else.
class FormBuffer {
public:
    static constexpr std::size_t inline_bytes = 192;

    FormBuffer() noexcept = default;
    FormBuffer(const FormBuffer&) = delete;
    FormBuffer& operator=(const FormBuffer&) = delete;
    ~FormBuffer() {
        if (data_ != inline_) delete[] data_;
    }

    std::string_view view() const noexcept { return {data_, size_}; }
    bool ascii() const noexcept { return (bits_ & 0x80) == 0; }

    // Room for `n` more bytes, written by the caller, who reports their bits through mix().
    char* run(std::size_t n) {
        if (n > capacity_ - size_) grow(n);
        char* at = data_ + size_;
        size_ += n;
        return at;
    }
    void mix(unsigned char b) noexcept { bits_ |= b; }
    void put(char c) {
        if (size_ == capacity_) grow(1);
        bits_ |= static_cast<unsigned char>(c);
        data_[size_++] = c;
    }
    void put(std::string_view s) {
        // Version pieces are a few bytes long: a plain loop beats a call to memcpy. The bits are
        // gathered in a local, so that the loop carries no dependency through memory.
        char* out = run(s.size());
        unsigned char seen = 0;
        for (const char c : s) {
            seen |= static_cast<unsigned char>(c);
            *out++ = c;
        }
        bits_ |= seen;
    }

private:
    void grow(std::size_t more) {
        if (more > std::numeric_limits<std::size_t>::max() / 2 - size_) throw std::bad_alloc();
        const std::size_t capacity = std::max(2 * capacity_, size_ + more);
        char* data = new char[capacity];
        std::memcpy(data, data_, size_);
        if (data_ != inline_) delete[] data_;
        data_ = data;
        capacity_ = capacity;
    }

    char* data_ = inline_;
    std::size_t size_ = 0;
    std::size_t capacity_ = inline_bytes;
    unsigned char bits_ = 0;  // every byte written, or-ed together: ASCII while the top bit is clear
    char inline_[inline_bytes];
};

// Appends what `emit(sink)` writes.
template <class Emit>
void append_form(std::string& out, Emit&& emit) {
    FormBuffer buffer;
    emit(buffer);
    out += buffer.view();
}

// A fixed ASCII piece, copied with its length known at compile time.
template <std::size_t N>
void put_literal(FormBuffer& sink, const char (&piece)[N]) {
    std::memcpy(sink.run(N - 1), piece, N - 1);
}

// The items with a '.' between each two; returns the end, and or-s every byte into `bits`.
inline char* write_joined(char* out, PartsView items, unsigned char& bits) noexcept {
    unsigned char seen = 0;
    bool first = true;
    for (const std::string_view item : items) {
        if (!first) *out++ = '.';
        first = false;
        for (const char c : item) {
            seen |= static_cast<unsigned char>(c);
            *out++ = c;
        }
    }
    bits |= seen;
    return out;
}

// The display form written straight into memory of its exact length: display_size() gives the
// length, write_display() writes the form and returns its bytes or-ed together (all ASCII while
// the top bit is clear).
//
// Numbers first. Most version numbers have one or two digits: those are measured and written
// inline, without a division. Longer ones (dates, build numbers) go out of line, so that the
// short paths stay small where they are inlined.
MOVRA_NOINLINE inline std::size_t long_decimal_size(std::uint32_t n) noexcept {
    if (n < 1000) return 3;
    if (n < 100000) return n < 10000 ? 4 : 5;
    return n < 10000000 ? (n < 1000000 ? 6 : 7) : (n < 100000000 ? 8 : (n < 1000000000 ? 9 : 10));
}
inline std::size_t decimal_size(std::uint32_t n) noexcept {
    if (n < 10) return 1;
    if (n < 100) return 2;
    return long_decimal_size(n);
}

// The decimal digits of 0 to 99, two by two.
inline constexpr char digit_pairs[] =
    "0001020304050607080910111213141516171819202122232425262728293031323334353637383940414243444546474849"
    "5051525354555657585960616263646566676869707172737475767778798081828384858687888990919293949596979899";

// Written two digits at a time from the end.
MOVRA_NOINLINE inline char* write_long_decimal(char* out, std::uint32_t n) noexcept {
    char* const end = out + long_decimal_size(n);
    char* at = end;
    while (n >= 100) {
        const std::uint32_t pair = n % 100;
        n /= 100;
        at -= 2;
        std::memcpy(at, digit_pairs + 2 * pair, 2);
    }
    if (n >= 10) {
        std::memcpy(at - 2, digit_pairs + 2 * n, 2);
    } else {
        at[-1] = static_cast<char>('0' + n);
    }
    return end;
}
inline char* write_decimal(char* out, std::uint32_t n) noexcept {
    if (n < 10) {
        *out = static_cast<char>('0' + n);
        return out + 1;
    }
    if (n < 100) {
        std::memcpy(out, digit_pairs + 2 * n, 2);
        return out + 2;
    }
    return write_long_decimal(out, n);
}

inline void emit_decimal(FormBuffer& sink, std::uint32_t n) { write_decimal(sink.run(decimal_size(n)), n); }

inline std::size_t joined_size(PartsView items) noexcept {
    return items.empty() ? 0 : items.total_chars() + items.size() - 1;
}

inline std::size_t display_size(const SemVer& v) noexcept {
    std::size_t size = decimal_size(v.major) + decimal_size(v.minor) + decimal_size(v.patch) + 2;
    if (const auto rc = v.rc()) size += 1 + joined_size(*rc);
    if (const auto meta = v.meta()) size += 1 + joined_size(*meta);
    return size;
}
// The same for a list in its slot (Parts::inline_bytes), where every length takes one byte: the
// common case, measured and written without stepping through a view.
inline std::size_t inline_joined_size(const unsigned char* slot) noexcept {
    const SlotList list{slot};
    const unsigned count = list.count();
    return count == 0 ? 0 : list.total_chars() + count - 1;
}
inline unsigned char write_inline_joined(char* out, const unsigned char* slot) noexcept {
    const SlotList list{slot};
    const unsigned count = list.count();
    const unsigned char* const lengths = list.lengths();
    const unsigned char* chars = lengths + count;
    unsigned char seen = 0;
    for (unsigned i = 0; i < count; ++i) {
        if (i != 0) *out++ = '.';
        for (unsigned left = lengths[i]; left != 0; --left) {
            seen |= *chars;
            *out++ = static_cast<char>(*chars++);
        }
    }
    return seen;
}

inline std::size_t display_size(const DotSeparated& v) noexcept {
    if (const unsigned char* slot = v.parts.inline_bytes()) return inline_joined_size(slot);
    return joined_size(v.parts);
}
inline std::size_t display_size(const Other& v) noexcept {
    if (const unsigned char* slot = v.text.inline_bytes()) return inline_joined_size(slot);
    return v.value().size();
}
inline std::size_t display_size(const Version& v) noexcept {
    return v.visit([](const auto& held) { return display_size(held); });
}

// The three numbers with their dots; returns where they end.
inline char* write_numbers(char* out, const SemVer& v) noexcept {
    out = write_decimal(out, v.major);
    *out++ = '.';
    out = write_decimal(out, v.minor);
    *out++ = '.';
    return write_decimal(out, v.patch);
}

inline unsigned char write_display(char* out, const SemVer& v) noexcept {
    out = write_numbers(out, v);
    unsigned char bits = 0;
    if (const auto rc = v.rc()) {
        *out++ = '-';
        out = write_joined(out, *rc, bits);
    }
    if (const auto meta = v.meta()) {
        *out++ = '+';
        write_joined(out, *meta, bits);
    }
    return bits;
}
inline unsigned char write_display(char* out, const DotSeparated& v) noexcept {
    if (const unsigned char* slot = v.parts.inline_bytes()) return write_inline_joined(out, slot);
    unsigned char bits = 0;
    write_joined(out, v.parts, bits);
    return bits;
}
inline unsigned char write_display(char* out, const Other& v) noexcept {
    if (const unsigned char* slot = v.text.inline_bytes()) return write_inline_joined(out, slot);
    unsigned char bits = 0;
    for (const char c : v.value()) {
        bits |= static_cast<unsigned char>(c);
        *out++ = c;
    }
    return bits;
}
inline unsigned char write_display(char* out, const Version& v) noexcept {
    return v.visit([&](const auto& held) { return write_display(out, held); });
}

// The display form of a short value, staged: written into a small buffer before its length is
// known, in one pass, so that the new str is made at its exact length and the form copied into it.
// Forms that stage are the plain ASCII forms of a semantic version without lists and of a list in
// its slot; any other value answers `not_staged`.
inline constexpr std::size_t not_staged = static_cast<std::size_t>(-1);
// Room a staged form may take: three numbers and two dots, or a slot's items with their dots and
// the last item's over-copy.
inline constexpr std::size_t staged_bytes = 64;
static_assert(3 * 10 + 2 <= staged_bytes && 2 * Parts::slot_bytes + 8 <= staged_bytes);

// A list in its slot, joined with dots. Items are copied in wide moves (SlotItemMover): the
// next item or dot overwrites what a move takes in past its item, and the or of characters is
// unchanged by it, as that is either more characters or zeros.
MOVRA_ALWAYS_INLINE inline std::size_t stage_inline_joined(char* out, const unsigned char* slot) noexcept {
    const SlotList list{slot};
    const unsigned count = list.count();
    const unsigned char* const lengths = list.lengths();
    const unsigned char* chars = lengths + count;
    const SlotItemMover move{slot};
    char* const start = out;
    std::uint32_t seen = 0;
    for (unsigned i = 0; i < count; ++i) {
        const unsigned length = lengths[i];
        seen |= move(out, chars, length);
        out += length;
        chars += length;
        *out++ = '.';
    }
    if ((seen & 0x80808080u) != 0) return not_staged;
    return count == 0 ? 0 : static_cast<std::size_t>(out - start) - 1;
}

inline std::size_t stage_display(char* out, const SemVer& v) noexcept {
    if (v.present != 0) return not_staged;
    return static_cast<std::size_t>(write_numbers(out, v) - out);
}
inline std::size_t stage_display(char* out, const DotSeparated& v) noexcept {
    if (const unsigned char* slot = v.parts.inline_bytes()) return stage_inline_joined(out, slot);
    return not_staged;
}
inline std::size_t stage_display(char* out, const Other& v) noexcept {
    if (const unsigned char* slot = v.text.inline_bytes()) return stage_inline_joined(out, slot);
    return not_staged;
}
inline std::size_t stage_display(char* out, const Version& v) noexcept {
    return v.visit([&](const auto& held) { return stage_display(out, held); });
}

// Copies a staged form of `n` bytes into memory of exactly that length, a few bytes at a time.
inline void copy_staged(char* to, const char* from, std::size_t n) noexcept {
    if (n >= 4) {
        std::memcpy(to, from, 4);
        for (std::size_t i = 4; i + 4 < n; i += 4) std::memcpy(to + i, from + i, 4);
        std::memcpy(to + n - 4, from + n - 4, 4);
    } else if (n >= 2) {
        std::memcpy(to, from, 2);
        std::memcpy(to + n - 2, from + n - 2, 2);
    } else if (n == 1) {
        *to = *from;
    }
}

// The display form into the buffer, written by the same exact-length writer.
template <class T>
void emit_display(FormBuffer& sink, const T& v) {
    sink.mix(write_display(sink.run(display_size(v)), v));
}

// A string in double quotes with the debug escapes: \0 \t \r \n \\ \" and \u{hex} for
// Grapheme_Extend and non-printable characters; a malformed byte shows as U+FFFD.
//
// The bytes a debug string does not copy as they are: a control or non-ASCII byte, a quote or a
// backslash.
inline constexpr auto needs_escape = [] {
    std::array<bool, 256> table{};
    for (std::size_t b = 0; b < table.size(); ++b) table[b] = b < 0x20 || b >= 0x7F || b == '"' || b == '\\';
    return table;
}();

inline bool plain_ascii(std::string_view s) noexcept {
    for (const char c : s) {
        if (needs_escape[static_cast<unsigned char>(c)]) return false;
    }
    return true;
}

inline void emit_debug_string(FormBuffer& sink, std::string_view s) {
    // Most strings need no escape: they are written in one run, quotes included.
    if (plain_ascii(s)) {
        char* out = sink.run(s.size() + 2);
        *out++ = '"';
        if (!s.empty()) std::memcpy(out, s.data(), s.size());
        out[s.size()] = '"';
        return;
    }
    sink.put('"');
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b >= 0x20 && b < 0x7F) {
            // Printable ASCII runs are copied whole; only the quote and backslash are escaped.
            std::size_t j = i;
            while (j < s.size() && !needs_escape[static_cast<unsigned char>(s[j])]) ++j;
            if (j == i) {
                sink.put('\\');
                sink.put(static_cast<char>(b));
                ++j;
            } else {
                sink.put(s.substr(i, j - i));
            }
            i = j;
            continue;
        }
        const auto d = unicode::decode_utf8(s, i);
        if (unicode::needs_debug_escape(d.c)) {
            // \0 \t \r \n, and \u{hex} for the rest
            sink.put(unicode::Escape(d.c).view());
        } else if (d.c == 0xFFFD && d.size == 1) {
            put_literal(sink, "\xEF\xBF\xBD");
        } else {
            sink.put(s.substr(i, d.size));
        }
        i += d.size;
    }
    sink.put('"');
}

// The same, appended to a std::string.
inline void append_debug_string(std::string& out, std::string_view s) {
    append_form(out, [&](auto& sink) { emit_debug_string(sink, s); });
}

// The fixed pieces of the debug forms (the field names, `Some(...)`, `None`, "Version::"): part of
// the interface, read by repr(), they must not change. Both the emitters below and the
// exact-length writers after them are made of these.
namespace debug_piece {
inline constexpr char semver_open[] = "SemVer { major: ";
inline constexpr char minor_field[] = ", minor: ";
inline constexpr char patch_field[] = ", patch: ";
inline constexpr char rc_field[] = ", rc: ";
inline constexpr char meta_field[] = ", meta: ";
inline constexpr char close[] = " }";
inline constexpr char dotted_open[] = "DotSeparated { parts: ";
inline constexpr char other_open[] = "Other { value: ";
inline constexpr char version_prefix[] = "Version::";
inline constexpr char none[] = "None";
inline constexpr char some[] = "Some(";
inline constexpr char item_separator[] = ", ";
}  // namespace debug_piece

inline void emit_debug_list(FormBuffer& sink, PartsView items) {
    sink.put('[');
    bool first = true;
    for (const std::string_view item : items) {
        if (!first) put_literal(sink, debug_piece::item_separator);
        first = false;
        emit_debug_string(sink, item);
    }
    sink.put(']');
}

inline void emit_debug_optional(FormBuffer& sink, std::optional<PartsView> items) {
    if (!items) {
        put_literal(sink, debug_piece::none);
        return;
    }
    put_literal(sink, debug_piece::some);
    emit_debug_list(sink, *items);
    sink.put(')');
}

inline void emit_debug(FormBuffer& sink, const SemVer& v) {
    put_literal(sink, debug_piece::semver_open);
    emit_decimal(sink, v.major);
    put_literal(sink, debug_piece::minor_field);
    emit_decimal(sink, v.minor);
    put_literal(sink, debug_piece::patch_field);
    emit_decimal(sink, v.patch);
    put_literal(sink, debug_piece::rc_field);
    emit_debug_optional(sink, v.rc());
    put_literal(sink, debug_piece::meta_field);
    emit_debug_optional(sink, v.meta());
    put_literal(sink, debug_piece::close);
}

inline void emit_debug(FormBuffer& sink, const DotSeparated& v) {
    put_literal(sink, debug_piece::dotted_open);
    emit_debug_list(sink, v.parts);
    put_literal(sink, debug_piece::close);
}

inline void emit_debug(FormBuffer& sink, const Other& v) {
    put_literal(sink, debug_piece::other_open);
    emit_debug_string(sink, v.value());
    put_literal(sink, debug_piece::close);
}

// "Version::" and the debug form of the held value.
inline void emit_debug(FormBuffer& sink, const Version& v) {
    put_literal(sink, debug_piece::version_prefix);
    v.visit([&](const auto& held) { emit_debug(sink, held); });
}

// The debug form written straight into memory of its exact length, as the display form is above.
// debug_size() gives the length the form takes when none of its strings needs an escape;
// write_debug() writes that form and answers false when one did after all (a byte below 0x20 or
// from 0x7F, a quote or a backslash): the caller then makes the form through the buffer instead.
namespace exact_debug {

using namespace debug_piece;

template <std::size_t N>
constexpr std::size_t size_of(const char (&)[N]) noexcept {
    return N - 1;
}
template <std::size_t N>
char* put(char* out, const char (&piece)[N]) noexcept {
    std::memcpy(out, piece, N - 1);
    return out + N - 1;
}

// The pieces joined at compile time, so that a run of them is written in a few wide stores.
template <std::size_t... N>
struct Joined {
    char text[(N + ...) - sizeof...(N) + 1] = {};
    constexpr Joined(const char (&... pieces)[N]) noexcept {
        std::size_t at = 0;
        ((std::copy_n(pieces, N - 1, text + at), at += N - 1), ...);
    }
};
// What follows the numbers of a semantic version without lists.
inline constexpr Joined no_lists_close{rc_field, none, meta_field, none, close};
// What opens a list's first item, what comes between two items, and what closes the last one.
inline constexpr char list_open[] = "[\"";
inline constexpr char between_items[] = "\", \"";
inline constexpr char list_close[] = "\"]";

// ["a", "b"]: each item in its quotes, a separator between two; the brackets take the room of
// the one separator fewer than items.
inline std::size_t list_size(PartsView items) noexcept {
    return items.empty() ? 2 : items.total_chars() + (2 + size_of(item_separator)) * items.size();
}
inline std::size_t optional_size(std::optional<PartsView> items) noexcept {
    return items ? size_of(some) + list_size(*items) + 1 : size_of(none);
}

// Characters are copied one at a time: version strings are a few bytes long.
inline char* put_quoted(char* out, std::string_view s, bool& escaped) noexcept {
    *out++ = '"';
    bool seen = false;
    for (const char c : s) {
        seen |= needs_escape[static_cast<unsigned char>(c)];
        *out++ = c;
    }
    escaped |= seen;
    *out++ = '"';
    return out;
}
inline char* put_list(char* out, PartsView items, bool& escaped) noexcept {
    *out++ = '[';
    bool first = true;
    for (const std::string_view item : items) {
        if (!first) out = put(out, item_separator);
        first = false;
        out = put_quoted(out, item, escaped);
    }
    *out++ = ']';
    return out;
}
// The same for a list in its slot (Parts::inline_bytes), every length one byte.
inline std::size_t inline_list_size(const unsigned char* slot) noexcept {
    const SlotList list{slot};
    const unsigned count = list.count();
    return count == 0 ? 2 : list.total_chars() + (2 + size_of(item_separator)) * count;
}
// Items are copied in wide moves (SlotItemMover), which write at most three bytes past the
// item: at least four follow every item of a list in a debug form (a quote and a separator, or the
// closing quote and bracket and then " }" or ")"), so the moves stay within the form, and what
// follows the item overwrites them. Whether a character needs an escape is tested apart, in one
// pass over all of them.
inline char* put_inline_list(char* out, const unsigned char* slot, bool& escaped) noexcept {
    const SlotList list{slot};
    const unsigned count = list.count();
    if (count == 0) {
        *out++ = '[';
        *out++ = ']';
        return out;
    }
    const unsigned char* const lengths = list.lengths();
    const unsigned char* const first = lengths + count;
    const unsigned char* chars = first;
    const SlotItemMover move{slot};
    out = put(out, list_open);
    for (unsigned i = 0;;) {
        const unsigned length = lengths[i];
        move(out, chars, length);
        out += length;
        chars += length;
        if (++i == count) break;
        out = put(out, between_items);
    }
    bool seen = false;
    for (const unsigned char* c = first; c != chars; ++c) seen |= needs_escape[*c];
    escaped |= seen;
    return put(out, list_close);
}
inline std::size_t list_size(const Parts& items) noexcept {
    if (const unsigned char* slot = items.inline_bytes()) return inline_list_size(slot);
    return list_size(items.view());
}
inline char* put_list(char* out, const Parts& items, bool& escaped) noexcept {
    if (const unsigned char* slot = items.inline_bytes()) return put_inline_list(out, slot, escaped);
    return put_list(out, items.view(), escaped);
}

inline char* put_optional(char* out, std::optional<PartsView> items, bool& escaped) noexcept {
    if (!items) return put(out, none);
    out = put_list(put(out, some), *items, escaped);
    *out++ = ')';
    return out;
}

// The numbers of a semantic version with their field names.
inline char* put_numbers(char* out, const SemVer& v) noexcept {
    out = write_decimal(put(out, semver_open), v.major);
    out = write_decimal(put(out, minor_field), v.minor);
    return write_decimal(put(out, patch_field), v.patch);
}

// A semantic version's lists, out of line: most have none, and their form is written inline
// around them.
MOVRA_NOINLINE inline std::size_t lists_size(const SemVer& v) noexcept {
    return size_of(rc_field) + optional_size(v.rc()) + size_of(meta_field) + optional_size(v.meta()) +
           size_of(close);
}
MOVRA_NOINLINE inline bool put_lists(char* out, const SemVer& v) noexcept {
    bool escaped = false;
    out = put_optional(put(out, rc_field), v.rc(), escaped);
    out = put_optional(put(out, meta_field), v.meta(), escaped);
    put(out, close);
    return !escaped;
}

}  // namespace exact_debug

inline std::size_t debug_size(const SemVer& v) noexcept {
    using namespace exact_debug;
    const std::size_t numbers = size_of(semver_open) + decimal_size(v.major) + size_of(minor_field) +
                                decimal_size(v.minor) + size_of(patch_field) + decimal_size(v.patch);
    if (v.present == 0) return numbers + size_of(no_lists_close.text);
    return numbers + lists_size(v);
}
inline std::size_t debug_size(const DotSeparated& v) noexcept {
    using namespace exact_debug;
    return size_of(dotted_open) + list_size(v.parts) + size_of(close);
}
inline std::size_t debug_size(const Other& v) noexcept {
    using namespace exact_debug;
    return size_of(other_open) + v.value().size() + 2 + size_of(close);
}
inline std::size_t debug_size(const Version& v) noexcept {
    return exact_debug::size_of(exact_debug::version_prefix) +
           v.visit([](const auto& held) { return debug_size(held); });
}

inline bool write_debug(char* out, const SemVer& v) noexcept {
    using namespace exact_debug;
    out = put_numbers(out, v);
    if (v.present == 0) {
        put(out, no_lists_close.text);
        return true;
    }
    return put_lists(out, v);
}
inline bool write_debug(char* out, const DotSeparated& v) noexcept {
    using namespace exact_debug;
    bool escaped = false;
    put(put_list(put(out, dotted_open), v.parts, escaped), close);
    return !escaped;
}
inline bool write_debug(char* out, const Other& v) noexcept {
    using namespace exact_debug;
    bool escaped = false;
    put(put_quoted(put(out, other_open), v.value(), escaped), close);
    return !escaped;
}
inline bool write_debug(char* out, const Version& v) noexcept {
    out = exact_debug::put(out, exact_debug::version_prefix);
    return v.visit([&](const auto& held) { return write_debug(out, held); });
}

}  // namespace movra::version

// The display and debug forms. Each kind's two forms are written once, as display(sink, v) and
// debug(sink, v), against a sink with four operations: a fixed piece, a decimal number, a list of
// items with its separator, and a string in quotes (fmt's formatted_size pattern). Three sinks
// take them: FormSize measures a form; FormWriter writes it into memory of that exact length (for
// str() and repr(), the new str's own memory) and notes whether the form is plain, which is all it
// writes (every byte ASCII, and in the debug form no string that needs an escape); FormBuffer grows
// as it is written and writes any form, escapes included.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/attributes.hpp"
#include "package/version/mod.hpp"
#include "unicode/escape.hpp"
#include "unicode/tables.hpp"
#include "unicode/utf8.hpp"

namespace movra::version {

// ---- the forms' pieces ---------------------------------------------------------------------------

// The fixed pieces of the debug forms (the field names, `Some(...)`, `None`, "Version::"): part of
// the interface, read by repr(), they must not change.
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
inline constexpr char some_close[] = ")";
}  // namespace debug_piece

// Pieces joined at compile time, so that a run of them is written in a few wide stores.
template <std::size_t... N>
struct Joined {
    char text[(N + ...) - sizeof...(N) + 1] = {};
    constexpr Joined(const char (&... pieces)[N]) noexcept {
        std::size_t at = 0;
        ((std::copy_n(pieces, N - 1, text + at), at += N - 1), ...);
    }
};

// How a list is written. The display form joins its items with dots; the debug form puts each
// item in quotes, ", " between two, and brackets around them. The `slot_` pieces are the same
// with an item's quotes taken in, for the writers that copy an item's characters alone.
struct DottedItems {
    static constexpr bool quoted = false;
    static constexpr char empty[] = "";
    static constexpr char open[] = "";
    static constexpr char between[] = ".";
    static constexpr char close[] = "";
    static constexpr char slot_open[] = "";
    static constexpr char slot_between[] = ".";
    static constexpr char slot_close[] = "";
};
struct QuotedItems {
    static constexpr bool quoted = true;
    static constexpr char empty[] = "[]";
    static constexpr char open[] = "[";
    static constexpr char between[] = ", ";
    static constexpr char close[] = "]";
    static constexpr char slot_open[] = "[\"";
    static constexpr char slot_between[] = "\", \"";
    static constexpr char slot_close[] = "\"]";
};

template <std::size_t N>
constexpr std::size_t size_of(const char (&)[N]) noexcept {
    return N - 1;
}

// ---- the forms, once per kind --------------------------------------------------------------------

// The display form: the three numbers, then "-" and the pre-release identifiers, "+" and the build
// identifiers, each list when present; a dotted list's items joined by dots; another version's text.
template <class Sink>
MOVRA_ALWAYS_INLINE inline void display(Sink& sink, const SemVer& v) {
    // The lists are read before anything is written, so that their absence is known throughout.
    const std::optional<PartsView> rc = v.rc();
    const std::optional<PartsView> meta = v.meta();
    sink.decimal(v.major);
    sink.piece(".");
    sink.decimal(v.minor);
    sink.piece(".");
    sink.decimal(v.patch);
    if (rc) {
        sink.piece("-");
        sink.template list<DottedItems>(*rc);
    }
    if (meta) {
        sink.piece("+");
        sink.template list<DottedItems>(*meta);
    }
}
template <class Sink>
MOVRA_ALWAYS_INLINE inline void display(Sink& sink, const DotSeparated& v) {
    sink.template list<DottedItems>(v.parts);
}
template <class Sink>
MOVRA_ALWAYS_INLINE inline void display(Sink& sink, const Other& v) {
    // The text is held as a list of one item.
    sink.template list<DottedItems>(v.text);
}
template <class Sink>
MOVRA_ALWAYS_INLINE inline void display(Sink& sink, const Version& v) {
    v.visit([&](const auto& held) { display(sink, held); });
}

// The debug form. A semantic version's lists are written out of line: most have none, and the
// form ends then in one piece.
template <class Sink>
inline void debug_optional(Sink& sink, std::optional<PartsView> items) {
    if (!items) {
        sink.piece(debug_piece::none);
        return;
    }
    sink.piece(debug_piece::some);
    sink.template list<QuotedItems>(*items);
    sink.piece(debug_piece::some_close);
}
template <class Sink>
inline void debug_lists(Sink& sink, const SemVer& v) {
    sink.piece(debug_piece::rc_field);
    debug_optional(sink, v.rc());
    sink.piece(debug_piece::meta_field);
    debug_optional(sink, v.meta());
    sink.piece(debug_piece::close);
}
// The same out of line, for a sink of a few words (FormSize, FormWriter): it goes there and comes
// back by value, so that its address is never taken and it stays in registers around the call.
template <class Sink>
MOVRA_NOINLINE Sink debug_lists_apart(Sink sink, const SemVer& v) noexcept {
    debug_lists(sink, v);
    return sink;
}
// The end of the form of a semantic version without lists.
inline constexpr Joined debug_no_lists_close{debug_piece::rc_field, debug_piece::none, debug_piece::meta_field,
                                             debug_piece::none, debug_piece::close};

template <class Sink>
MOVRA_ALWAYS_INLINE inline void debug(Sink& sink, const SemVer& v) {
    const bool lists = v.present != 0;
    sink.piece(debug_piece::semver_open);
    sink.decimal(v.major);
    sink.piece(debug_piece::minor_field);
    sink.decimal(v.minor);
    sink.piece(debug_piece::patch_field);
    sink.decimal(v.patch);
    if (!lists) {
        sink.piece(debug_no_lists_close.text);
        return;
    }
    if constexpr (std::is_trivially_copyable_v<Sink>) {
        sink = debug_lists_apart(sink, v);
    } else {
        debug_lists(sink, v);
    }
}
template <class Sink>
MOVRA_ALWAYS_INLINE inline void debug(Sink& sink, const DotSeparated& v) {
    sink.piece(debug_piece::dotted_open);
    sink.template list<QuotedItems>(v.parts);
    sink.piece(debug_piece::close);
}
template <class Sink>
MOVRA_ALWAYS_INLINE inline void debug(Sink& sink, const Other& v) {
    sink.piece(debug_piece::other_open);
    sink.quoted(v.value());
    sink.piece(debug_piece::close);
}
// "Version::" and the debug form of the held value.
template <class Sink>
MOVRA_ALWAYS_INLINE inline void debug(Sink& sink, const Version& v) {
    sink.piece(debug_piece::version_prefix);
    v.visit([&](const auto& held) { debug(sink, held); });
}

// ---- numbers ----------------------------------------------------------------------------------

// Most version numbers have one or two digits: those are measured and written inline, without a
// division. Longer ones (dates, build numbers) go out of line, so that the short paths stay small
// where they are inlined.
MOVRA_NOINLINE inline std::size_t long_decimal_size(std::uint32_t n) noexcept {
    if (n < 1000) return 3;
    if (n < 100000) return n < 10000 ? 4 : 5;
    return n < 10000000 ? (n < 1000000 ? 6 : 7) : (n < 100000000 ? 8 : (n < 1000000000 ? 9 : 10));
}
MOVRA_ALWAYS_INLINE inline std::size_t decimal_size(std::uint32_t n) noexcept {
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
MOVRA_ALWAYS_INLINE inline char* write_decimal(char* out, std::uint32_t n) noexcept {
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

// ---- lists: the one walk over a list's items -----------------------------------------------------

// Writes `items` in the form `Style` gives through the sink's pieces, with each item written by
// the sink's `quoted` (a debug list) or `text` (a dotted one).
template <class Style, class Sink>
MOVRA_ALWAYS_INLINE inline void write_items(Sink& sink, PartsView items) {
    const std::size_t count = items.size();
    if (count == 0) {
        sink.piece(Style::empty);
        return;
    }
    sink.piece(Style::open);
    auto item = items.begin();
    for (std::size_t i = 0;;) {
        if constexpr (Style::quoted) {
            sink.quoted(*item);
        } else {
            sink.text(*item);
        }
        if (++i == count) break;
        ++item;
        sink.piece(Style::between);
    }
    sink.piece(Style::close);
}

// The bytes a debug string does not copy as they are: a control or non-ASCII byte, a quote or a
// backslash.
inline constexpr auto needs_escape = [] {
    std::array<bool, 256> table{};
    for (std::size_t b = 0; b < table.size(); ++b) table[b] = b < 0x20 || b >= 0x7F || b == '"' || b == '\\';
    return table;
}();

// Whether any of the four bytes of `word` needs an escape, as needs_escape says. Each test sets the
// top bit of a lane whose byte qualifies, and may set it in lanes above one that does (a borrow or
// a carry), which the answer for the word does not mind.
MOVRA_ALWAYS_INLINE inline bool word_needs_escape(std::uint32_t word) noexcept {
    constexpr std::uint32_t ones = 0x01010101u, tops = 0x80808080u;
    // A lane below `n` (at most 0x80).
    const auto below = [](std::uint32_t w, std::uint32_t n) { return (w - ones * n) & ~w; };
    const std::uint32_t control = below(word, 0x20);
    const std::uint32_t high = (word + ones) | word;  // 0x7F and above
    const std::uint32_t quote = below(word ^ (ones * '"'), 1);
    const std::uint32_t backslash = below(word ^ (ones * '\\'), 1);
    return ((control | high | quote | backslash) & tops) != 0;
}

// Whether any character of a list in its slot needs an escape: the run from `first` to `end`,
// within the slot at `slot`. A word at a time: a run of four to eight bytes as the word at its
// start and the word ending at its end; a shorter one as the word at its start, the bytes past
// the run taken as a letter, where four bytes can be read there.
inline bool slot_chars_need_escape(const unsigned char* slot, const unsigned char* first, const unsigned char* end) noexcept {
    const auto n = static_cast<unsigned>(end - first);
    if (n < 4 && first + 4 <= slot + Parts::slot_bytes) [[likely]] {
        const std::uint32_t kept = first_bytes_mask(n);
        return word_needs_escape((load_word(first) & kept) | ((0x01010101u * 'a') & ~kept));
    }
    if (n >= 4 && n <= 8) return word_needs_escape(load_word(first)) || word_needs_escape(load_word(end - 4));
    bool escape = false;
    for (const unsigned char* c = first; c != end; ++c) escape |= needs_escape[*c];
    return escape;
}

// ---- the measuring sink ------------------------------------------------------------------------

// The length of a form, from the lengths of its pieces: no character is read.
class FormSize {
public:
    std::size_t size() const noexcept { return size_; }

    template <std::size_t N>
    MOVRA_ALWAYS_INLINE void piece(const char (&)[N]) noexcept { size_ += N - 1; }
    MOVRA_ALWAYS_INLINE void decimal(std::uint32_t n) noexcept { size_ += decimal_size(n); }
    MOVRA_ALWAYS_INLINE void quoted(std::string_view s) noexcept { size_ += s.size() + 2; }
    // A list in its slot (Parts::inline_bytes), where every length takes one byte, is measured
    // without stepping through a view.
    template <class Style>
    MOVRA_ALWAYS_INLINE void list(const Parts& items) noexcept {
        if (const unsigned char* slot = items.inline_bytes()) {
            const SlotList list{slot};
            add_list<Style>(list.count(), list.total_chars());
            return;
        }
        list<Style>(items.view());
    }
    template <class Style>
    MOVRA_ALWAYS_INLINE void list(PartsView items) noexcept {
        add_list<Style>(items.size(), items.total_chars());
    }

private:
    template <class Style>
    MOVRA_ALWAYS_INLINE void add_list(std::size_t count, std::size_t chars) noexcept {
        if (count == 0) {
            size_ += size_of(Style::empty);
            return;
        }
        constexpr std::size_t per_item = size_of(Style::between) + (Style::quoted ? 2 : 0);
        size_ += chars + per_item * count + size_of(Style::open) + size_of(Style::close) - size_of(Style::between);
    }

    std::size_t size_ = 0;
};

// ---- the exact-length writer ---------------------------------------------------------------------

// Writes a form into memory of the length FormSize gave, and notes whether it is all the fast
// path can give: every byte ASCII (the display form), no string needing an escape (the debug
// form). When it is not, the caller drops what was written and makes the form in a FormBuffer.
//
// With `Slack`, the memory has room for a few bytes past the form (a staging area on the stack),
// so that a dotted list in its slot is copied in wide moves too; without, only a debug list is,
// whose items are always followed by at least four bytes of the form.
template <bool Slack>
class FormWriter {
public:
    explicit FormWriter(char* out) noexcept : out_(out) {}

    char* end() const noexcept { return out_; }
    // Whether the form is plain: all ASCII, and in a debug form no string needing an escape.
    bool plain() const noexcept { return (bits_ & 0x80808080u) == 0; }

    template <std::size_t N>
    MOVRA_ALWAYS_INLINE void piece(const char (&p)[N]) noexcept {
        std::memcpy(out_, p, N - 1);
        out_ += N - 1;
    }
    MOVRA_ALWAYS_INLINE void decimal(std::uint32_t n) noexcept { out_ = write_decimal(out_, n); }
    // Characters are copied one at a time: version strings are a few bytes long, and a plain loop
    // beats a call to memcpy. What is noted is gathered in a local, so that the loop carries no
    // dependency through memory.
    MOVRA_ALWAYS_INLINE void quoted(std::string_view s) noexcept {
        char* out = out_;
        *out++ = '"';
        bool seen = false;
        for (const char c : s) {
            seen |= needs_escape[static_cast<unsigned char>(c)];
            *out++ = c;
        }
        *out++ = '"';
        out_ = out;
        if (seen) bits_ |= 0x80;
    }
    MOVRA_ALWAYS_INLINE void text(std::string_view s) noexcept {
        char* out = out_;
        unsigned char seen = 0;
        for (const char c : s) {
            seen |= static_cast<unsigned char>(c);
            *out++ = c;
        }
        out_ = out;
        bits_ |= seen;
    }
    template <class Style>
    MOVRA_ALWAYS_INLINE void list(const Parts& items) noexcept {
        if (const unsigned char* slot = items.inline_bytes()) {
            slot_list<Style>(slot);
            return;
        }
        list<Style>(items.view());
    }
    template <class Style>
    MOVRA_ALWAYS_INLINE void list(PartsView items) noexcept {
        write_items<Style>(*this, items);
    }

private:
    // A list in its slot, every length one byte. Items are copied in wide moves (SlotItemMover)
    // where the memory allows: the next piece overwrites what a move takes in past its item, and
    // the or of the characters is unchanged by it, as that is either more characters or zeros.
    // Whether a debug list's characters need an escape is tested apart, in one pass over all of
    // them.
    template <class Style>
    MOVRA_ALWAYS_INLINE void slot_list(const unsigned char* slot) noexcept {
        const SlotList list{slot};
        const unsigned count = list.count();
        if (count == 0) {
            piece(Style::empty);
            return;
        }
        const unsigned char* const lengths = list.lengths();
        const unsigned char* const first = lengths + count;
        const unsigned char* chars = first;
        const SlotItemMover move{slot};
        char* out = out_;
        std::uint32_t seen = 0;
        std::memcpy(out, Style::slot_open, size_of(Style::slot_open));
        out += size_of(Style::slot_open);
        for (const unsigned char* length_at = lengths;;) {
            const unsigned length = *length_at;
            if constexpr (Slack || Style::quoted) {
                seen |= move(out, chars, length);
            } else {
                for (unsigned k = 0; k < length; ++k) {
                    seen |= chars[k];
                    out[k] = static_cast<char>(chars[k]);
                }
            }
            out += length;
            chars += length;
            if (++length_at == first) break;
            std::memcpy(out, Style::slot_between, size_of(Style::slot_between));
            out += size_of(Style::slot_between);
        }
        std::memcpy(out, Style::slot_close, size_of(Style::slot_close));
        out_ = out + size_of(Style::slot_close);
        if constexpr (Style::quoted) {
            if (slot_chars_need_escape(slot, first, chars)) bits_ |= 0x80;
        } else {
            bits_ |= seen;
        }
    }

    char* out_;
    std::uint32_t bits_ = 0;  // or-ed bytes, a byte a lane: plain while no lane has its top bit set
};

// ---- the growable buffer ---------------------------------------------------------------------------

// The sink every form can be written into: the first bytes in the object itself, more on the heap,
// the room doubling as it grows (the usual small-buffer shape, as fmt's memory buffer has). Most
// forms fit in the object, so they are written once, without an allocation, and then copied to
// where they go. It writes the debug escapes, and notes whether every byte written is ASCII.
//
// str() and repr() do not come here in the common case: they write a plain form straight into
// the new str's own memory through FormSize and FormWriter, which saves the copy.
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

    // The sink's operations.
    template <std::size_t N>
    void piece(const char (&p)[N]) {
        // A fixed ASCII piece, copied with its length known at compile time.
        std::memcpy(run(N - 1), p, N - 1);
    }
    void decimal(std::uint32_t n) { write_decimal(run(decimal_size(n)), n); }
    void quoted(std::string_view s);
    void text(std::string_view s) { put(s); }
    template <class Style>
    void list(PartsView items) {
        write_items<Style>(*this, items);
    }

private:
    // Room for `n` more bytes, written by the caller.
    char* run(std::size_t n) {
        if (n > capacity_ - size_) grow(n);
        char* at = data_ + size_;
        size_ += n;
        return at;
    }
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

// A string in double quotes with the debug escapes: \0 \t \r \n \\ \" and \u{hex} for
// Grapheme_Extend and non-printable characters; a malformed byte shows as U+FFFD.
inline void FormBuffer::quoted(std::string_view s) {
    const auto plain = [](std::string_view s) {
        for (const char c : s) {
            if (needs_escape[static_cast<unsigned char>(c)]) return false;
        }
        return true;
    };
    // Most strings need no escape: they are written in one run, quotes included.
    if (plain(s)) {
        char* out = run(s.size() + 2);
        *out++ = '"';
        if (!s.empty()) std::memcpy(out, s.data(), s.size());
        out[s.size()] = '"';
        return;
    }
    put('"');
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b >= 0x20 && b < 0x7F) {
            // Printable ASCII runs are copied whole; only the quote and backslash are escaped.
            std::size_t j = i;
            while (j < s.size() && !needs_escape[static_cast<unsigned char>(s[j])]) ++j;
            if (j == i) {
                put('\\');
                put(static_cast<char>(b));
                ++j;
            } else {
                put(s.substr(i, j - i));
            }
            i = j;
            continue;
        }
        const auto d = unicode::decode_utf8(s, i);
        if (unicode::needs_debug_escape(d.c)) {
            // \0 \t \r \n, and \u{hex} for the rest
            put(unicode::Escape(d.c).view());
        } else if (d.c == 0xFFFD && d.size == 1) {
            piece("\xEF\xBF\xBD");
        } else {
            put(s.substr(i, d.size));
        }
        i += d.size;
    }
    put('"');
}

// Appends to a std::string what `write(buffer)` writes into a FormBuffer.
template <class Write>
void append_through_buffer(std::string& out, Write&& write) {
    FormBuffer buffer;
    write(buffer);
    out += buffer.view();
}

// A string in quotes with the debug escapes, appended to a std::string.
inline void append_debug_string(std::string& out, std::string_view s) {
    append_through_buffer(out, [&](FormBuffer& buffer) { buffer.quoted(s); });
}

// ---- the two passes over memory of the exact length ---------------------------------------------

// The display form's length, and the form written into memory of that length: returns its bytes
// or-ed together as far as ASCII goes (the top bit set when some byte is not ASCII).
template <class T>
std::size_t display_size(const T& v) noexcept {
    FormSize size;
    display(size, v);
    return size.size();
}
template <class T>
unsigned char write_display(char* out, const T& v) noexcept {
    FormWriter<false> writer(out);
    display(writer, v);
    return writer.plain() ? 0 : 0x80;
}

// The debug form's length when none of its strings needs an escape, and that form written into
// memory of that length: answers false when one did after all (a byte below 0x20 or from 0x7F, a
// quote or a backslash), and the caller then makes the form through the buffer instead.
template <class T>
std::size_t debug_size(const T& v) noexcept {
    FormSize size;
    debug(size, v);
    return size.size();
}
template <class T>
bool write_debug(char* out, const T& v) noexcept {
    FormWriter<false> writer(out);
    debug(writer, v);
    return writer.plain();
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

inline bool stages(const SemVer& v) noexcept { return v.present == 0; }
inline bool stages(const DotSeparated& v) noexcept { return v.parts.inline_bytes() != nullptr; }
inline bool stages(const Other& v) noexcept { return v.text.inline_bytes() != nullptr; }

template <class T>
MOVRA_ALWAYS_INLINE inline std::size_t stage_display(char* out, const T& v) noexcept {
    if (!stages(v)) return not_staged;
    FormWriter<true> writer(out);
    display(writer, v);
    if (!writer.plain()) return not_staged;
    return static_cast<std::size_t>(writer.end() - out);
}
inline std::size_t stage_display(char* out, const Version& v) noexcept {
    return v.visit([&](const auto& held) { return stage_display(out, held); });
}

// Copies a staged form of `n` bytes into memory of exactly that length, four bytes at a time:
// from the start, and the last move ending where the form ends (it may cover bytes already
// copied). A form of up to sixteen bytes takes no loop.
MOVRA_ALWAYS_INLINE inline void copy_staged(char* to, const char* from, std::size_t n) noexcept {
    if (n >= 4) {
        std::memcpy(to, from, 4);
        if (n > 8) {
            std::memcpy(to + 4, from + 4, 4);
            if (n > 12) {
                std::memcpy(to + 8, from + 8, 4);
                for (std::size_t i = 12; i + 4 < n; i += 4) std::memcpy(to + i, from + i, 4);
            }
        }
        std::memcpy(to + n - 4, from + n - 4, 4);
    } else if (n >= 2) {
        std::memcpy(to, from, 2);
        std::memcpy(to + n - 2, from + n - 2, 2);
    } else if (n == 1) {
        *to = *from;
    }
}

}  // namespace movra::version

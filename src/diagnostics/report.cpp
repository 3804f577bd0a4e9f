// The caret diagnostic of a failed parse: layout, glyphs, colour, and the message built from it.
//
// A report is laid out once (the line that holds the error, its shown characters and the span as
// columns); one writer then draws it through a sink. The sink that measures it gives its length
// in characters, its largest character and its size in UTF-8; the others write it at that size,
// as UTF-8 or as code points of one, two or four bytes (the forms a Python str is kept in).
#include "diagnostics/report.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <compare>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/backtrace.hpp"
#include "diagnostics/colour.hpp"
#include "platform/attributes.hpp"
#include "unicode/escape.hpp"
#include "unicode/tables.hpp"
#include "unicode/utf8.hpp"

namespace movra::diagnostics {

namespace {

using unicode::Escape;
using parse::ExpectedItem;
using parse::ParseError;

// A byte offset into the input text. Only the layout code turns it into a character count.
struct ByteOffset {
    std::size_t value = 0;
};

// A count of characters (code points), from the start of the text or of a line. Columns of the
// report are character indexes within the error's line.
struct CharIndex {
    std::size_t value = 0;
    friend auto operator<=>(CharIndex, CharIndex) = default;
};

// The glyph of each role in the drawing.
namespace glyph {
constexpr char32_t location_corner = U'\u256D';  // ╭ opens the location line
constexpr char32_t bar = U'\u2500';              // ─
constexpr char32_t margin_bar = U'\u2502';       // │
constexpr char32_t marker = U'\u252C';           // ┬ under a non-empty span
constexpr char32_t arrow_corner = U'\u2570';     // ╰ bottom-left corner of the arrow
constexpr char32_t closing_corner = U'\u256F';   // ╯ closes the report
}  // namespace glyph

// Select-graphic-rendition codes of the pieces.
constexpr std::string_view header_colour = "31";
constexpr PaletteCode frame_colour{246};
constexpr PaletteCode row_margin_colour{240};
constexpr PaletteCode source_colour{249};
constexpr PaletteCode label_code{label_colour};

constexpr std::size_t tab_width = 4;

bool is_line_terminator(char32_t c) noexcept {
    return c == U'\n' || c == U'\v' || c == U'\f' || c == U'\r' || c == U'\u0085' ||
           c == U'\u2028' || c == U'\u2029';
}

// A character that is a Unicode scalar value, which every sink writes alike.
constexpr bool is_scalar(char32_t c) noexcept { return c < 0x110000 && (c < 0xD800 || c > 0xDFFF); }


// Whether a word of eight bytes holds a byte below n (n at most 128) or above m (m at most 127).
constexpr std::uint64_t ones = 0x0101010101010101u;
constexpr std::uint64_t highs = 0x8080808080808080u;
constexpr bool has_below(std::uint64_t w, unsigned n) noexcept { return ((w - ones * n) & ~w & highs) != 0; }
constexpr bool has_above(std::uint64_t w, unsigned m) noexcept { return (((w + ones * (127 - m)) | w) & highs) != 0; }

std::uint64_t load8(const char* p) noexcept {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Eight bytes at a time, the last eight overlapping the ones before; a piece shorter than eight
// a byte at a time.
bool all_ascii(std::string_view s) noexcept {
    const std::size_t n = s.size();
    if (n >= 8) {
        std::uint64_t bits = load8(s.data() + n - 8);
        for (std::size_t i = 0; i + 8 < n; i += 8) bits |= load8(s.data() + i);
        return (bits & highs) == 0;
    }
    unsigned bits = 0;
    for (std::size_t i = 0; i < n; ++i) bits |= static_cast<unsigned char>(s[i]);
    return (bits & 0x80u) == 0;
}

// The line that holds a byte offset. A line runs up to and including its terminator (CR LF
// counts as one); an offset at the very end of the text belongs to the last line.
struct SourceLine {
    std::size_t number = 1;  // from 1
    ByteOffset begin;        // first byte of the line
    ByteOffset end;          // one past its terminator, or the end of the text
};

// LF, VT, FF, CR, or the first byte of NEL (0xC2), LS or PS (0xE2).
constexpr bool may_start_terminator(unsigned char b) noexcept {
    return static_cast<unsigned char>(b - 0x0A) < 4 || (b | 0x20) == 0xE2;
}

SourceLine locate_line(std::string_view text, ByteOffset offset) noexcept {
    SourceLine line;
    const std::size_t size = text.size();
    std::size_t b = 0;
    while (b < size) {
        // A terminator starts with a byte from LF to CR, or 0xC2 (NEL) or 0xE2 (LS, PS): ASCII
        // from SO up is skipped eight bytes at a time. No continuation byte is one of those, so
        // every byte that may start a terminator also starts a character.
        while (size - b >= 8) {
            const std::uint64_t w = load8(text.data() + b);
            if (has_below(w, 0x0E) || (w & highs) != 0) break;
            b += 8;
        }
        while (b < size && !may_start_terminator(static_cast<unsigned char>(text[b]))) ++b;
        if (b == size) break;
        const auto lead = static_cast<unsigned char>(text[b]);
        std::size_t length = 1;
        if (lead == 0xC2 || lead == 0xE2) {
            const auto decoded = unicode::decode_utf8(text, b);
            if (!is_line_terminator(decoded.c)) {
                ++b;
                continue;
            }
            length = decoded.size;
        } else if (lead < 0x0A || lead > 0x0D) {
            ++b;
            continue;
        }
        b += length;
        if (lead == '\r' && b < size && text[b] == '\n') ++b;
        if (b > offset.value || b == size) {
            line.end = {b};
            return line;
        }
        ++line.number;
        line.begin = {b};
    }
    line.end = {size};
    return line;
}

// The characters that start in [from, to).
CharIndex count_chars(std::string_view text, ByteOffset from, ByteOffset to) noexcept {
    CharIndex count;
    for (std::size_t b = from.value; b < to.value; b += unicode::decode_utf8(text, b).size) {
        ++count.value;
    }
    return count;
}

// A character that a terminal acts on rather than shows: a control character (clearing the
// screen, retitling the window, writing the clipboard, breaking the label onto lines of the
// input's making), a line or paragraph separator, or a bidirectional formatting character
// (reordering what the reader sees of the line). Version texts come from registries and other
// people's files, so such a character is never copied into the report: it is written as its
// escape (unicode::Escape, as the debug form writes it inside a string) instead.
bool steers_terminal(char32_t c) noexcept {
    if (c < 0x7F) return c < 0x20;   // C0 controls
    if (c < 0xA0) return true;       // DEL and C1 controls
    if (c < 0x61C) return false;
    if (c == U'\u2028' || c == U'\u2029') return true;
    return c == U'\u061C' || c == U'\u200E' || c == U'\u200F' ||
           (c >= U'\u202A' && c <= U'\u202E') || (c >= U'\u2066' && c <= U'\u2069');
}

// A tab runs to the next multiple of the tab width, counted from its index within the line;
// other whitespace takes one cell, and a character written as an escape the escape's length.
std::size_t cell_width(char32_t c, CharIndex index) noexcept {
    if (c == U'\t') return tab_width - index.value % tab_width;
    if (unicode::is_whitespace(c)) return 1;
    if (steers_terminal(c)) return Escape(c).view().size();
    const int width = unicode::display_width(c);
    return width < 0 ? 1 : static_cast<std::size_t>(width);
}

// Printable ASCII other than the space: one cell, written as it is, never trimmed.
constexpr bool is_graphic_ascii(unsigned char b) noexcept { return b > 0x20 && b < 0x7F; }

// The characters of a line that are shown: its trailing whitespace (terminator included) is
// removed. Only the number of cells each takes is kept, one byte per character, and not even
// that while every character takes one cell; the characters themselves are decoded again
// when they are drawn. Lines can be megabytes long, so this stays small, and printable ASCII,
// the common case, is passed over eight bytes at a time.
//
// The same pass over the line finds where a span of bytes starts and ends as characters: the
// characters that start before each of its ends (the end may lie past the line).
class ShownLine {
public:
    ShownLine(std::string_view text, ByteOffset begin, ByteOffset end, ByteOffset span_start, ByteOffset span_end)
        : text_(text), begin_(begin) {
        std::size_t count = 0;
        std::size_t before_start = 0;
        std::size_t before_end = 0;
        std::size_t kept = 0;
        ByteOffset kept_end = begin;
        // The characters of a run [from, b) of printable ASCII that start before `offset`.
        const auto before = [](std::size_t offset, std::size_t from, std::size_t b) {
            return offset <= from ? 0 : std::min(offset, b) - from;
        };
        for (std::size_t b = begin.value; b < end.value;) {
            const std::size_t from = b;
            while (end.value - b >= 8) {
                const std::uint64_t w = load8(text.data() + b);
                if (has_below(w, 0x21) || has_above(w, 0x7E)) break;
                b += 8;
            }
            while (b < end.value && is_graphic_ascii(static_cast<unsigned char>(text[b]))) ++b;
            if (b != from) {
                const std::size_t run = b - from;
                before_start += before(span_start.value, from, b);
                before_end += before(span_end.value, from, b);
                if (varied_) widths_.insert(widths_.end(), run, 1);
                count += run;
                kept = count;
                kept_end = {b};
                if (b == end.value) break;
            }
            before_start += b < span_start.value;
            before_end += b < span_end.value;
            const unsigned char lead = static_cast<unsigned char>(text[b]);
            if (lead == ' ') {  // one cell, written as it is; trimmed at the end of the line
                if (varied_) widths_.push_back(1);
                ++count;
                ++b;
                continue;
            }
            // One character of any other kind.
            const auto decoded = lead < 0x80 ? unicode::Decoded{lead, 1} : unicode::decode_utf8(text, b);
            const std::size_t width = cell_width(decoded.c, CharIndex{count});
            const bool space = unicode::is_whitespace(decoded.c);
            if (decoded.c == 0xFFFD && decoded.size == 1) malformed_ = true;
            plain_ = false;
            if (width != 1 && !varied_) {
                varied_ = true;
                widths_.assign(count, 1);
            }
            if (varied_) widths_.push_back(static_cast<std::uint8_t>(width));
            ++count;
            b += decoded.size;
            if (!space) {
                kept = count;
                kept_end = {b};
            }
        }
        count_ = kept;
        end_ = kept_end;
        if (varied_) widths_.resize(kept);
        span_start_ = {before_start};
        span_end_ = {before_end + count_chars(text, end, span_end).value};
    }

    std::size_t size() const noexcept { return count_; }
    CharIndex span_start() const noexcept { return span_start_; }
    CharIndex span_end() const noexcept { return span_end_; }
    std::size_t width(CharIndex i) const noexcept { return varied_ ? widths_[i.value] : 1; }
    // The cells of columns [from, to); a column past the shown characters is one cell.
    std::size_t cells(CharIndex from, CharIndex to) const noexcept {
        if (from >= to) return 0;
        if (!varied_) return to.value - from.value;
        std::size_t sum = 0;
        for (CharIndex i = from; i < to; ++i.value) sum += i.value < count_ ? widths_[i.value] : 1;
        return sum;
    }
    // Every shown character is printable ASCII or the space, each written as it is.
    bool plain() const noexcept { return plain_; }
    // Some shown character is a malformed UTF-8 sequence (whose byte is copied as it is).
    bool malformed() const noexcept { return malformed_; }
    std::string_view bytes() const noexcept { return text_.substr(begin_.value, end_.value - begin_.value); }

private:
    std::string_view text_;
    ByteOffset begin_;
    ByteOffset end_;
    std::size_t count_ = 0;
    CharIndex span_start_;
    CharIndex span_end_;
    bool varied_ = false;               // some character takes other than one cell
    bool plain_ = true;
    bool malformed_ = false;
    std::vector<std::uint8_t> widths_;  // one per character, kept once `varied_`
};

// A number in decimal, as constant-size text.
class Decimal {
public:
    explicit Decimal(std::size_t n) noexcept { size_ = static_cast<std::size_t>(std::to_chars(text_, text_ + sizeof text_, n).ptr - text_); }
    std::string_view view() const noexcept { return {text_, size_}; }

private:
    char text_[24];
    std::size_t size_ = 0;
};

// Where the pieces of a report go: the error's line, its cells, and the span as columns.
struct ReportLayout {
    ReportLayout(std::string_view text, const ParseError& error) : ReportLayout(text, span_of(text, error)) {}

    ShownLine cells;
    CharIndex s;        // first column of the span
    CharIndex e;        // one past its last column
    CharIndex attach;   // the column the arrow starts from
    CharIndex columns;  // columns drawn under the line: the span and two more
    Decimal number;     // the line number as written in the margin
    Decimal column;     // the span's first column, from 1

private:
    struct Span {
        ByteOffset start;
        ByteOffset end;
        SourceLine line;
    };
    static Span span_of(std::string_view text, const ParseError& error) noexcept {
        const ByteOffset start{std::min(error.span_start, text.size())};
        const ByteOffset end{std::clamp(error.span_end, start.value, text.size())};
        return {start, end, locate_line(text, start)};
    }
    ReportLayout(std::string_view text, const Span& span)
        : cells(text, span.line.begin, span.line.end, span.start, span.end),
          // Span and attach column as character indexes within the line.
          s(cells.span_start()),
          e(cells.span_end()),
          attach{(s.value + e.value) / 2},
          columns{e.value + 2},
          number(span.line.number),
          column(s.value + 1) {}
};

// --- sinks ---------------------------------------------------------------------------------------
//
// Each takes: ascii(piece) (ASCII text of the report's own), text(piece) (text from the caller,
// the source id and the labels: ASCII but for a caller that breaks that), fill(c, n) (a character
// n times), put(c) (one character the report adds) and copy(c, bytes) (a character of the input,
// with its bytes as they stand there).

// The size the writers below will write; its UTF-8 bytes only when Bytes.
template <bool Bytes>
struct Measure {
    std::size_t length = 0;  // characters
    std::size_t bytes = 0;   // UTF-8 bytes
    char32_t max = 0;        // largest character (ASCII pieces left out: they need no width)
    // A piece the code-point writers cannot write as measured: text from outside that is not
    // ASCII, or a character that is no scalar value. Only the UTF-8 writer then writes the report.
    bool utf8_only = false;

    static constexpr std::size_t utf8_size(char32_t c) noexcept {
        return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : c < 0x110000 ? 4 : 1;
    }
    MOVRA_ALWAYS_INLINE void ascii(std::string_view piece) noexcept {
        length += piece.size();
        if constexpr (Bytes) bytes += piece.size();
    }
    MOVRA_ALWAYS_INLINE void fill(char32_t c, std::size_t n) noexcept {
        length += n;
        if constexpr (Bytes) bytes += n * utf8_size(c);
        max = std::max(max, c);
    }
    MOVRA_ALWAYS_INLINE void put(char32_t c) noexcept {
        fill(c, 1);
        utf8_only |= !is_scalar(c);
    }
    MOVRA_ALWAYS_INLINE void text(std::string_view piece) noexcept {
        ascii(piece);
        utf8_only |= !all_ascii(piece);
    }
    MOVRA_ALWAYS_INLINE void copy(char32_t c, std::string_view from) noexcept {
        ++length;
        if constexpr (Bytes) bytes += from.size();
        max = std::max(max, c);
    }
};

// UTF-8, into storage of the measured size.
struct Utf8Out {
    char* at;

    MOVRA_ALWAYS_INLINE void ascii(std::string_view piece) noexcept {
        char* to = at;
        at += piece.size();
        if (!piece.empty()) std::memcpy(to, piece.data(), piece.size());  // an empty view may be null
    }
    MOVRA_ALWAYS_INLINE void fill(char32_t c, std::size_t n) noexcept {
        if (c < 0x80) {
            std::memset(at, static_cast<int>(c), n);
            at += n;
            return;
        }
        char encoded[4];
        const std::size_t size = unicode::encode_utf8(encoded, c);
        for (std::size_t i = 0; i < n; ++i, at += size) std::memcpy(at, encoded, size);
    }
    MOVRA_ALWAYS_INLINE void put(char32_t c) noexcept { at += unicode::encode_utf8(at, c); }
    MOVRA_ALWAYS_INLINE void text(std::string_view piece) noexcept { ascii(piece); }
    MOVRA_ALWAYS_INLINE void copy(char32_t, std::string_view from) noexcept { ascii(from); }
};

// Code points of type Unit (one, two or four bytes), into storage of the measured length; every
// character is a scalar value no larger than Unit holds.
template <class Unit>
struct CodePointOut {
    Unit* at;

    MOVRA_ALWAYS_INLINE void ascii(std::string_view piece) noexcept {
        // Through locals: a store through `at` may not be assumed to leave `at` or the piece alone.
        const char* from = piece.data();
        std::size_t n = piece.size();
        Unit* to = at;
        at += n;
        if constexpr (sizeof(Unit) == 2 && std::endian::native == std::endian::little) {
            // Four bytes spread over four two-byte units at a time, the last four overlapping
            // the ones before.
            if (n >= 4) {
                const char* const last = from + n - 4;
                Unit* const last_to = to + n - 4;
                for (; n > 4; n -= 4, from += 4, to += 4) spread4(from, to);
                spread4(last, last_to);
                return;
            }
        }
        for (std::size_t i = 0; i < n; ++i) to[i] = static_cast<unsigned char>(from[i]);
    }
    // Four ASCII bytes as four two-byte units.
    MOVRA_ALWAYS_INLINE static void spread4(const char* from, Unit* to) noexcept {
        std::uint32_t four;
        std::memcpy(&four, from, sizeof four);
        std::uint64_t w = four;
        w = (w | (w << 16)) & 0x0000FFFF0000FFFFu;
        w = (w | (w << 8)) & 0x00FF00FF00FF00FFu;
        std::memcpy(to, &w, sizeof w);
    }
    MOVRA_ALWAYS_INLINE void fill(char32_t c, std::size_t n) noexcept {
        Unit* to = at;
        at += n;
        if constexpr (sizeof(Unit) == 2) {
            // Four units at a time, the last four overlapping the ones before.
            const std::uint64_t four = 0x0001000100010001u * static_cast<Unit>(c);
            if (n >= 4) {
                Unit* const last = to + n - 4;
                for (; n > 4; n -= 4, to += 4) std::memcpy(to, &four, sizeof four);
                std::memcpy(last, &four, sizeof four);
                return;
            }
        }
        for (std::size_t i = 0; i < n; ++i) to[i] = static_cast<Unit>(c);
    }
    MOVRA_ALWAYS_INLINE void put(char32_t c) noexcept { *at++ = static_cast<Unit>(c); }
    MOVRA_ALWAYS_INLINE void text(std::string_view piece) noexcept { ascii(piece); }
    MOVRA_ALWAYS_INLINE void copy(char32_t c, std::string_view) noexcept { put(c); }
};

// --- the writer ----------------------------------------------------------------------------------

// Draws a report through a sink; with colour on, a painted piece is wrapped in its SGR code and a
// reset, so every colour change is paired with its reset.
template <bool Colour, class Sink>
class Writer {
public:
    Writer(Sink out, const ReportLayout& at) noexcept : out_(out), at_(at) {}

    // The seven lines of a report, in order; returns the sink as they leave it.
    MOVRA_ALWAYS_INLINE Sink report(const ParseError& error, std::string_view source_id) {
        heading(source_id);
        source_row();
        underline_row();
        arrow_row(error);
        closing();
        return out_;
    }

private:
    template <class Piece>
    MOVRA_ALWAYS_INLINE void paint(std::string_view code, Piece piece) {
        if constexpr (Colour) {
            out_.ascii("\x1b[");
            out_.ascii(code);
            out_.ascii("m");
        }
        piece();
        if constexpr (Colour) out_.ascii("\x1b[0m");
    }
    template <class Piece>
    MOVRA_ALWAYS_INLINE void paint(const PaletteCode& code, Piece piece) { paint(code.view(), piece); }
    MOVRA_ALWAYS_INLINE void paint_glyph(const PaletteCode& code, char32_t g) {
        paint(code, [&] { out_.put(g); });
    }

    // "Error:", the location line and the empty margin row under it.
    MOVRA_ALWAYS_INLINE void heading(std::string_view source_id) {
        const std::size_t w = at_.number.view().size();
        paint(header_colour, [&] { out_.ascii("Error:"); });
        out_.ascii(" \n");

        out_.fill(' ', w + 2);
        paint_glyph(frame_colour, glyph::location_corner);
        paint_glyph(frame_colour, glyph::bar);
        paint(frame_colour, [&] { out_.ascii("["); });
        out_.ascii(" ");
        out_.text(source_id);
        out_.ascii(":");
        out_.ascii(at_.number.view());
        out_.ascii(":");
        out_.ascii(at_.column.view());
        out_.ascii(" ");
        paint(frame_colour, [&] { out_.ascii("]"); });
        out_.ascii("\n");

        out_.fill(' ', w + 2);
        paint_glyph(frame_colour, glyph::margin_bar);
        out_.ascii("\n");
    }

    // One shown character, painted when colour is on: a tab as blanks to the next stop, other
    // whitespace as one blank, a character that steers the terminal as its escape.
    void shown_character(CharIndex i, char32_t c, std::string_view bytes) {
        const PaletteCode& code = i >= at_.s && i < at_.e ? label_code : source_colour;
        if (c == U'\t') {
            if constexpr (Colour) {
                for (std::size_t j = 0; j < at_.cells.width(i); ++j) paint(code, [&] { out_.ascii(" "); });
            } else {
                out_.fill(' ', at_.cells.width(i));
            }
        } else if (unicode::is_whitespace(c)) {
            paint(code, [&] { out_.ascii(" "); });
        } else if (steers_terminal(c)) {
            paint(code, [&] { out_.ascii(Escape(c).view()); });
        } else {
            paint(code, [&] { out_.copy(c, bytes); });
        }
    }

    // The shown line, its span in the label colour. Without colour, printable ASCII goes in runs.
    MOVRA_ALWAYS_INLINE void source_row() {
        out_.ascii(" ");
        paint(frame_colour, [&] {
            out_.ascii(at_.number.view());
            out_.ascii(" ");
            out_.put(glyph::margin_bar);
        });
        out_.ascii(" ");
        const std::string_view line = at_.cells.bytes();
        if (!Colour && at_.cells.plain()) {
            out_.ascii(line);
        } else {
            CharIndex i;
            for (std::size_t b = 0; b < line.size(); ++i.value) {
                if constexpr (!Colour) {
                    const std::size_t from = b;
                    while (b < line.size() && is_graphic_ascii(static_cast<unsigned char>(line[b]))) ++b;
                    if (b != from) {
                        out_.ascii(line.substr(from, b - from));
                        i.value += b - from;
                        if (b == line.size()) break;
                    }
                }
                const auto decoded = unicode::decode_utf8(line, b);
                shown_character(i, decoded.c, line.substr(b, decoded.size));
                b += decoded.size;
            }
        }
        out_.ascii("\n");
    }

    // The margin of the two rows under the shown line.
    MOVRA_ALWAYS_INLINE void row_margin() {
        out_.ascii(" ");
        paint(row_margin_colour, [&] {
            out_.fill(' ', at_.number.view().size() + 1);
            out_.put(glyph::margin_bar);
        });
        out_.ascii(" ");
    }

    // The cells of columns [from, to), all blank or all bars.
    MOVRA_ALWAYS_INLINE void blanks(CharIndex from, CharIndex to) { out_.fill(' ', at_.cells.cells(from, to)); }
    MOVRA_ALWAYS_INLINE void bars(CharIndex from, CharIndex to) {
        const std::size_t n = at_.cells.cells(from, to);
        if constexpr (Colour) {
            for (std::size_t i = 0; i < n; ++i) paint_glyph(label_code, glyph::bar);
        } else {
            out_.fill(glyph::bar, n);
        }
    }
    // The cell of one column: its glyph, then a tail over the rest of its width (a bar after a
    // bar-like glyph, a blank otherwise). A cell of no width is not drawn.
    MOVRA_ALWAYS_INLINE void cell(CharIndex column, char32_t g) {
        const std::size_t width = column.value < at_.cells.size() ? at_.cells.width(column) : 1;
        if (width == 0) return;
        paint_glyph(label_code, g);
        if (g == glyph::margin_bar) {
            out_.fill(' ', width - 1);
        } else if constexpr (Colour) {
            for (std::size_t i = 1; i < width; ++i) paint_glyph(label_code, glyph::bar);
        } else {
            out_.fill(glyph::bar, width - 1);
        }
    }

    // The underline of the span, with its marker at the attach column.
    MOVRA_ALWAYS_INLINE void underline_row() {
        row_margin();
        const CharIndex s = at_.s, e = at_.e, k = at_.attach, after{k.value + 1};
        if (s == e) {
            blanks(CharIndex{}, k);
            cell(k, glyph::margin_bar);
            blanks(after, at_.columns);
        } else {
            blanks(CharIndex{}, s);
            bars(s, k);
            cell(k, glyph::marker);
            bars(after, e);
            blanks(e, at_.columns);
        }
        out_.ascii("\n");
    }

    MOVRA_ALWAYS_INLINE void label(const ParseError& error) {
        out_.ascii("found ");
        if (error.found) {
            quoted(*error.found);
        } else {
            out_.ascii("end of input");
        }
        out_.ascii(" expected ");
        const auto& items = error.expected;
        if (items.empty()) {
            out_.ascii("something else");
            return;
        }
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i > 0) out_.ascii(i + 1 == items.size() ? ", or " : ", ");
            const ExpectedItem& item = items[i];
            switch (item.kind) {
                case ExpectedItem::Kind::Literal: quoted(item.literal); break;
                case ExpectedItem::Kind::Label: out_.text(item.label); break;
                case ExpectedItem::Kind::EndOfInput: out_.ascii("end of input"); break;
            }
        }
    }

    // A character in single quotes; one that steers the terminal as its escape, so the label
    // always stays on its own line.
    MOVRA_ALWAYS_INLINE void quoted(char32_t c) {
        out_.ascii("'");
        if (steers_terminal(c)) {
            out_.ascii(Escape(c).view());
        } else {
            out_.put(c);
        }
        out_.ascii("'");
    }

    // The arrow from the attach column to the label, and the label text.
    MOVRA_ALWAYS_INLINE void arrow_row(const ParseError& error) {
        row_margin();
        const CharIndex k = at_.attach;
        blanks(CharIndex{}, k);
        cell(k, glyph::arrow_corner);
        bars(CharIndex{k.value + 1}, at_.columns);
        out_.ascii(" ");
        label(error);
        out_.ascii("\n");
    }

    MOVRA_ALWAYS_INLINE void closing() {
        paint(frame_colour, [&] {
            out_.fill(glyph::bar, at_.number.view().size() + 2);
            out_.put(glyph::closing_corner);
        });
        out_.ascii("\n");
    }

    // Held by value, so that what it counts or where it writes may stay in registers.
    Sink out_;
    const ReportLayout& at_;
};

template <class Sink>
Sink draw(Sink out, const ReportLayout& at, const ParseError& error, std::string_view source_id, bool colour) {
    if (colour) return Writer<true, Sink>(out, at).report(error, source_id);
    return Writer<false, Sink>(out, at).report(error, source_id);
}

template <bool Bytes>
Measure<Bytes> measure(const ReportLayout& at, const ParseError& error, std::string_view source_id, bool colour) {
    return draw(Measure<Bytes>{}, at, error, source_id, colour);
}

template <class Unit>
void write_code_points(Unit* storage, const ReportLayout& at, const ParseError& error, std::string_view source_id,
                       bool colour) {
    draw(CodePointOut<Unit>{storage}, at, error, source_id, colour);
}

// The report as UTF-8, at its measured size.
std::string utf8_report(const ReportLayout& at, const Measure<true>& size, const ParseError& error,
                        std::string_view source_id, bool colour) {
    std::string out(size.bytes, '\0');
    draw(Utf8Out{out.data()}, at, error, source_id, colour);
    return out;
}

// The message of a report written as UTF-8: the report, or the fallback text when it is not
// well-formed UTF-8 (only a malformed input can make it so), then the backtrace when asked for.
std::string utf8_message(std::string_view text, const ParseError& error, std::string_view source_id,
                         bool colour, bool backtrace) {
    std::string message;
    bool written = false;
    bool check = false;
    try {
        const ReportLayout at(text, error);
        const auto size = measure<true>(at, error, source_id, colour);
        message = utf8_report(at, size, error, source_id, colour);
        written = true;
        // The shown line is copied from the input, which may hold malformed UTF-8; everything
        // else in the report is well formed unless the error or source id bring malformed pieces.
        check = at.cells.malformed() || (size.utf8_only && unicode::first_invalid_utf8(text));
    } catch (const std::exception& e) {
        message = std::string("Failed to write error to string: ") + e.what();
    }
    if (written && check) {
        if (const auto bad = unicode::first_invalid_utf8(message)) {
            message = "Invalid UTF-8 string: invalid UTF-8 sequence at byte offset " + std::to_string(*bad);
        }
    }
    if (backtrace) {
        message.append("\n\nStack backtrace:\n");
        message.append(capture_backtrace());
    }
    return message;
}

}  // namespace

std::string render_parse_error(std::string_view text, const parse::ParseError& error,
                               std::string_view source_id, bool colour) {
    const ReportLayout at(text, error);
    return utf8_report(at, measure<true>(at, error, source_id, colour), error, source_id, colour);
}

std::string render_parse_error(std::string_view text, const parse::ParseError& error,
                               std::string_view source_id) {
    return render_parse_error(text, error, source_id, colour_enabled());
}

std::string parse_failure_message(std::string_view text, const parse::ParseError& error,
                                  std::string_view source_id, bool colour, bool backtrace) {
    return utf8_message(text, error, source_id, colour, backtrace);
}

std::string parse_failure_message(std::string_view text, const parse::ParseError& error,
                                  std::string_view source_id) {
    return utf8_message(text, error, source_id, colour_enabled(), backtrace_requested());
}

void write_failure_message(std::string_view text, const parse::ParseError& error, std::string_view source_id,
                           bool colour, bool backtrace, MessageSink& sink) {
    // A message with a backtrace, or a report that is not well formed everywhere, is made as
    // UTF-8, as parse_failure_message makes it; the common case goes straight into the storage.
    if (!backtrace) {
        std::optional<ReportLayout> at;
        try {
            at.emplace(text, error);
        } catch (const std::exception& e) {
            sink.take_utf8(std::string("Failed to write error to string: ") + e.what());
            return;
        }
        const auto size = measure<false>(*at, error, source_id, colour);
        if (!at->cells.malformed() && !size.utf8_only) {
            const MessageSink::Storage storage = sink.reserve(size.length, size.max);
            if (storage.data == nullptr) return;
            if (storage.width == 1) {
                write_code_points(static_cast<std::uint8_t*>(storage.data), *at, error, source_id, colour);
            } else if (storage.width == 2) {
                write_code_points(static_cast<std::uint16_t*>(storage.data), *at, error, source_id, colour);
            } else {
                write_code_points(static_cast<std::uint32_t*>(storage.data), *at, error, source_id, colour);
            }
            return;
        }
    }
    sink.take_utf8(utf8_message(text, error, source_id, colour, backtrace));
}

void write_failure_message(std::string_view text, const parse::ParseError& error, std::string_view source_id,
                           MessageSink& sink) {
    write_failure_message(text, error, source_id, colour_enabled(), backtrace_requested(), sink);
}

}  // namespace movra::diagnostics

// The caret diagnostic of a failed parse: layout, glyphs, colour, and the message built from it.
#include "diagnostics/report.hpp"

#include <algorithm>
#include <array>
#include <compare>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "diagnostics/backtrace.hpp"
#include "diagnostics/colour.hpp"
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
constexpr std::string_view location_corner = "\u256D";  // ╭ opens the location line
constexpr std::string_view bar = "\u2500";              // ─
constexpr std::string_view margin_bar = "\u2502";       // │
constexpr std::string_view box_open = "[";
constexpr std::string_view box_close = "]";
constexpr std::string_view marker = "\u252C";        // ┬ under a non-empty span
constexpr std::string_view arrow_corner = "\u2570";  // ╰ bottom-left corner of the arrow
constexpr std::string_view closing_corner = "\u256F";  // ╯ closes the report
constexpr std::string_view blank = " ";
}  // namespace glyph

// Select-graphic-rendition codes of the pieces.
constexpr std::string_view header_colour = "31";
constexpr PaletteCode frame_colour{246};
constexpr PaletteCode row_margin_colour{240};
constexpr PaletteCode source_colour{249};
constexpr PaletteCode label_code{label_colour};

constexpr std::size_t tab_width = 4;

// Appends pieces of the report; with colour on, a painted piece is wrapped in its SGR code and
// a reset, so every colour change is paired with its reset.
class Painter {
public:
    Painter(std::string& out, bool colour) noexcept : out_(out), colour_(colour) {}

    void bare(std::string_view piece) { out_.append(piece); }
    void spaces(std::size_t count) { out_.append(count, ' '); }

    void paint(std::string_view code, std::string_view piece) {
        if (!colour_) {
            out_.append(piece);
            return;
        }
        out_.append("\x1b[");
        out_.append(code);
        out_.push_back('m');
        out_.append(piece);
        out_.append("\x1b[0m");
    }
    void paint(const PaletteCode& code, std::string_view piece) { paint(code.view(), piece); }

private:
    std::string& out_;
    bool colour_;
};

bool is_line_terminator(char32_t c) noexcept {
    return c == U'\n' || c == U'\v' || c == U'\f' || c == U'\r' || c == U'\u0085' ||
           c == U'\u2028' || c == U'\u2029';
}

// The line that holds a byte offset. A line runs up to and including its terminator (CR LF
// counts as one); an offset at the very end of the text belongs to the last line.
struct SourceLine {
    std::size_t number = 1;  // from 1
    ByteOffset begin;        // first byte of the line
    ByteOffset end;          // one past its terminator, or the end of the text
};

SourceLine locate_line(std::string_view text, ByteOffset offset) {
    SourceLine line;
    std::size_t b = 0;
    while (b < text.size()) {
        const auto decoded = unicode::decode_utf8(text, b);
        b += decoded.size;
        if (!is_line_terminator(decoded.c)) continue;
        if (decoded.c == U'\r' && b < text.size() && text[b] == '\n') ++b;
        if (b > offset.value || b == text.size()) {
            line.end = {b};
            return line;
        }
        ++line.number;
        line.begin = {b};
    }
    line.end = {text.size()};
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
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return true;  // C0, DEL and C1 controls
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

// The characters of a line that are shown: its trailing whitespace (terminator included) is
// removed. Only the number of cells each takes is kept, one byte per character, and not even
// that while every character takes one cell; the characters themselves are decoded again
// when they are drawn. Lines can be megabytes long, so this stays small.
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
        for (std::size_t b = begin.value; b < end.value;) {
            before_start += b < span_start.value;
            before_end += b < span_end.value;
            const unsigned char lead = static_cast<unsigned char>(text[b]);
            std::size_t width = 1;
            std::size_t size = 1;
            bool space = false;
            // Printable ASCII other than the space takes one cell and is never trimmed.
            if (lead <= 0x20 || lead >= 0x7F) {
                const auto decoded = unicode::decode_utf8(text, b);
                size = decoded.size;
                width = cell_width(decoded.c, CharIndex{count});
                space = unicode::is_whitespace(decoded.c);
            }
            if (width != 1 && !varied_) {
                varied_ = true;
                widths_.assign(count, 1);
            }
            if (varied_) widths_.push_back(static_cast<std::uint8_t>(width));
            ++count;
            b += size;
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

    // Calls `f(index, character, bytes)` for each shown character in order.
    template <class F>
    void each(F&& f) const {
        CharIndex i;
        for (std::size_t b = begin_.value; b < end_.value; ++i.value) {
            const auto decoded = unicode::decode_utf8(text_, b);
            f(i, decoded.c, text_.substr(b, decoded.size));
            b += decoded.size;
        }
    }

private:
    std::string_view text_;
    ByteOffset begin_;
    ByteOffset end_;
    std::size_t count_ = 0;
    CharIndex span_start_;
    CharIndex span_end_;
    bool varied_ = false;               // some character takes other than one cell
    std::vector<std::uint8_t> widths_;  // one per character, kept once `varied_`
};

// A character in single quotes; one that steers the terminal as its escape, so the label
// always stays on its own line.
void append_quoted(std::string& out, char32_t c) {
    out.push_back('\'');
    if (steers_terminal(c)) {
        out.append(Escape(c).view());
    } else {
        unicode::append_utf8(out, c);
    }
    out.push_back('\'');
}

void append_item(std::string& out, const ExpectedItem& item) {
    switch (item.kind) {
        case ExpectedItem::Kind::Literal: append_quoted(out, item.literal); return;
        case ExpectedItem::Kind::Label: out.append(item.label); return;
        case ExpectedItem::Kind::EndOfInput: break;
    }
    out.append("end of input");
}

// "found " found " expected " list, the list as "a", "a, or b", "a, b, or c", ...
std::string label_text(const ParseError& error) {
    std::string text = "found ";
    if (error.found) {
        append_quoted(text, *error.found);
    } else {
        text.append("end of input");
    }
    text.append(" expected ");
    const auto& items = error.expected;
    if (items.empty()) {
        text.append("something else");
        return text;
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text.append(i + 1 == items.size() ? ", or " : ", ");
        append_item(text, items[i]);
    }
    return text;
}

std::string repeat(std::string_view piece, std::size_t count) {
    std::string out;
    out.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i) out.append(piece);
    return out;
}

// Draws one row of cells under the shown line: `glyph_at(column)` gives the glyph of a column;
// a wider cell repeats a tail after it, a bar after a bar-like glyph and a blank otherwise.
template <class GlyphAt>
void draw_cells(Painter& painter, const ShownLine& cells, CharIndex columns, GlyphAt glyph_at) {
    for (CharIndex column; column < columns; ++column.value) {
        const std::size_t width = column.value < cells.size() ? cells.width(column) : 1;
        if (width == 0) continue;
        const std::string_view g = glyph_at(column);
        const bool barred = g == glyph::marker || g == glyph::arrow_corner || g == glyph::bar;
        const std::string_view tail = barred ? glyph::bar : glyph::blank;
        for (std::size_t i = 0; i < width; ++i) {
            const std::string_view piece = i == 0 ? g : tail;
            if (piece == glyph::blank) {
                painter.bare(piece);
            } else {
                painter.paint(label_code, piece);
            }
        }
    }
}

// Where the pieces of a report go: the error's line, its cells, and the span as columns.
struct ReportLayout {
    SourceLine line;
    ShownLine cells;
    CharIndex s;         // first column of the span
    CharIndex e;         // one past its last column
    CharIndex attach;    // the column the arrow starts from
    CharIndex columns;   // columns drawn under the line: the span and two more
    std::string number;  // the line number as written in the margin
};

ReportLayout lay_out(std::string_view text, const ParseError& error) {
    const ByteOffset start{std::min(error.span_start, text.size())};
    const ByteOffset end{std::clamp(error.span_end, start.value, text.size())};
    const SourceLine line = locate_line(text, start);
    ShownLine cells(text, line.begin, line.end, start, end);
    // Span and attach column as character indexes within the line.
    const CharIndex s = cells.span_start(), e = cells.span_end();
    return ReportLayout{line, std::move(cells), s, e, CharIndex{(s.value + e.value) / 2}, CharIndex{e.value + 2},
                        std::to_string(line.number)};
}

// "Error:", the location line and the empty margin row under it.
void write_heading(Painter& painter, const ReportLayout& at, std::string_view source_id) {
    const std::size_t w = at.number.size();
    painter.paint(header_colour, "Error:");
    painter.bare(" \n");

    painter.spaces(w + 2);
    painter.paint(frame_colour, glyph::location_corner);
    painter.paint(frame_colour, glyph::bar);
    painter.paint(frame_colour, glyph::box_open);
    painter.bare(" ");
    painter.bare(source_id);
    painter.bare(":");
    painter.bare(at.number);
    painter.bare(":");
    painter.bare(std::to_string(at.s.value + 1));
    painter.bare(" ");
    painter.paint(frame_colour, glyph::box_close);
    painter.bare("\n");

    painter.spaces(w + 2);
    painter.paint(frame_colour, glyph::margin_bar);
    painter.bare("\n");
}

// The shown line, its span in the label colour: a tab as blanks to the next stop, other
// whitespace as one blank, a character that steers the terminal as its escape.
void write_source_row(Painter& painter, const ReportLayout& at) {
    painter.bare(" ");
    painter.paint(frame_colour, at.number + " " + std::string(glyph::margin_bar));
    painter.bare(" ");
    at.cells.each([&](CharIndex i, char32_t c, std::string_view bytes) {
        const PaletteCode& code = i >= at.s && i < at.e ? label_code : source_colour;
        if (c == U'\t') {
            for (std::size_t j = 0; j < at.cells.width(i); ++j) painter.paint(code, glyph::blank);
        } else if (unicode::is_whitespace(c)) {
            painter.paint(code, glyph::blank);
        } else if (steers_terminal(c)) {
            painter.paint(code, Escape(c).view());
        } else {
            painter.paint(code, bytes);
        }
    });
    painter.bare("\n");
}

// The margin of the two rows under the shown line.
void write_row_margin(Painter& painter, const ReportLayout& at) {
    painter.bare(" ");
    painter.paint(row_margin_colour, std::string(at.number.size() + 1, ' ') + std::string(glyph::margin_bar));
    painter.bare(" ");
}

// The underline of the span, with its marker at the attach column.
void write_underline_row(Painter& painter, const ReportLayout& at) {
    write_row_margin(painter, at);
    draw_cells(painter, at.cells, at.columns, [&](CharIndex column) {
        if (column == at.attach) return at.s == at.e ? glyph::margin_bar : glyph::marker;
        return column >= at.s && column < at.e ? glyph::bar : glyph::blank;
    });
    painter.bare("\n");
}

// The arrow from the attach column to the label.
void write_arrow_row(Painter& painter, const ReportLayout& at, const ParseError& error) {
    write_row_margin(painter, at);
    draw_cells(painter, at.cells, at.columns, [&](CharIndex column) {
        if (column < at.attach) return glyph::blank;
        return column == at.attach ? glyph::arrow_corner : glyph::bar;
    });
    painter.bare(" ");
    painter.bare(label_text(error));
    painter.bare("\n");
}

void write_closing(Painter& painter, const ReportLayout& at) {
    painter.paint(frame_colour, repeat(glyph::bar, at.number.size() + 2) + std::string(glyph::closing_corner));
    painter.bare("\n");
}

// The seven lines of a report, in order.
void write_report(std::string& out, std::string_view text, const ParseError& error,
                  std::string_view source_id, bool colour) {
    const ReportLayout at = lay_out(text, error);
    Painter painter(out, colour);
    write_heading(painter, at, source_id);
    write_source_row(painter, at);
    write_underline_row(painter, at);
    write_arrow_row(painter, at, error);
    write_closing(painter, at);
}

}  // namespace

std::string render_parse_error(std::string_view text, const parse::ParseError& error,
                               std::string_view source_id, bool colour) {
    std::string out;
    write_report(out, text, error, source_id, colour);
    return out;
}

std::string render_parse_error(std::string_view text, const parse::ParseError& error,
                               std::string_view source_id) {
    return render_parse_error(text, error, source_id, colour_enabled());
}

std::string parse_failure_message(std::string_view text, const parse::ParseError& error,
                                  std::string_view source_id) {
    std::string message;
    bool written = false;
    try {
        write_report(message, text, error, source_id, colour_enabled());
        written = true;
    } catch (const std::exception& e) {
        message = std::string("Failed to write error to string: ") + e.what();
    }
    // The shown line is copied from the input, which may hold malformed UTF-8; everything else in
    // the report is well formed, so only a malformed input needs the report checked.
    if (written && unicode::first_invalid_utf8(text)) {
        if (const auto bad = unicode::first_invalid_utf8(message)) {
            message = "Invalid UTF-8 string: invalid UTF-8 sequence at byte offset " +
                      std::to_string(*bad);
        }
    }
    if (backtrace_requested()) {
        message.append("\n\nStack backtrace:\n");
        message.append(capture_backtrace());
    }
    return message;
}

}  // namespace movra::diagnostics

// Tests of the parse error report: whole rendered texts, colour, and the failure message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/backtrace.hpp"
#include "diagnostics/colour.hpp"
#include "diagnostics/report.hpp"
#include "package/version/grammar_testing.hpp"
#include "unicode/utf8.hpp"

namespace {

using namespace movra;
using version::ExpectedItem;
using version::ParseError;
using namespace std::string_literals;

enum class Grammar { semver, dot_separated, other, version };

// The error of a text that must fail, with the source id of its grammar.
struct Failure {
    ParseError error;
    std::string_view source_id;
};

template <class T>
ParseError error_of(version::Match<T> m) {
    if (auto* e = std::get_if<ParseError>(&m)) return *e;
    ADD_FAILURE() << "the text matched";
    return {};
}

Failure fail(Grammar g, std::string_view text) {
    switch (g) {
        case Grammar::semver:
            return {error_of(version::match_semver(text)), version::semver_source_id};
        case Grammar::dot_separated:
            return {error_of(version::match_dot_separated(text)), version::dot_separated_source_id};
        case Grammar::other:
            return {error_of(version::match_other(text)), version::other_source_id};
        case Grammar::version:
            return {error_of(version::match_version(text)), version::version_source_id};
    }
    return {};
}

std::string render(Grammar g, std::string_view text, bool colour = false) {
    const Failure f = fail(g, text);
    return diagnostics::render_parse_error(text, f.error, f.source_id, colour);
}

struct ReportCase {
    Grammar grammar;
    std::string text;
    std::string report;
};

// Each text drawn plain by its grammar gives exactly its report.
void expect_reports(std::span<const ReportCase> cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        EXPECT_EQ(render(c.grammar, c.text), c.report);
    }
}

TEST(Report, SampleIsExact) {
    EXPECT_EQ(render(Grammar::semver, "1.x.3"),
              "Error: \n"
              "   \u256D\u2500[ movra::package::version::semver::SemVer:1:3 ]\n"
              "   \u2502\n"
              " 1 \u2502 1.x.3\n"
              "   \u2502   \u252C  \n"
              "   \u2502   \u2570\u2500\u2500 found 'x' expected integer\n"
              "\u2500\u2500\u2500\u256F\n");
}

TEST(Report, LayoutOfFailedParses) {
    using enum Grammar;
    const ReportCase cases[] = {
        {other, "",
         "Error: \n"
         "   ╭─[ movra::package::version::other::Other:1:1 ]\n"
         "   │\n"
         " 1 │ \n"
         "   │ │ \n"
         "   │ ╰─ found end of input expected identifier\n"
         "───╯\n"},
        {semver, "1.2",
         "Error: \n"
         "   ╭─[ movra::package::version::semver::SemVer:1:4 ]\n"
         "   │\n"
         " 1 │ 1.2\n"
         "   │    │ \n"
         "   │    ╰─ found end of input expected digit, or '.'\n"
         "───╯\n"},
        // Trailing whitespace is not shown; the marker stands past the shown text.
        {version, "1.2.3 ",
         "Error: \n"
         "   ╭─[ movra::package::version::Version:1:6 ]\n"
         "   │\n"
         " 1 │ 1.2.3\n"
         "   │      ┬  \n"
         "   │      ╰── found ' ' expected digit, '-', '+', end of input, "
         "alphanumeric or '-', or '.'\n"
         "───╯\n"},
        // Columns count characters: the '-' is the second character but starts at byte 2.
        {other, "é-",
         "Error: \n"
         "   ╭─[ movra::package::version::other::Other:1:2 ]\n"
         "   │\n"
         " 1 │ é-\n"
         "   │  ┬  \n"
         "   │  ╰── found '-' expected identifier, or end of input\n"
         "───╯\n"},
        // A line terminator as found is written as an escape, so the label stays on its line.
        {semver, "1.2.3\n",
         "Error: \n"
         "   ╭─[ movra::package::version::semver::SemVer:1:6 ]\n"
         "   │\n"
         " 1 │ 1.2.3\n"
         "   │      ┬  \n"
         "   │      ╰── found '\\n' expected digit, '-', '+', or end of input\n"
         "───╯\n"},
        {semver, "1.2.3\r\n",
         "Error: \n"
         "   ╭─[ movra::package::version::semver::SemVer:1:6 ]\n"
         "   │\n"
         " 1 │ 1.2.3\n"
         "   │      ┬  \n"
         "   │      ╰── found '\\r' expected digit, '-', '+', or end of input\n"
         "───╯\n"},
        // A wide character takes two cells; the blank cell repeats a blank.
        {other, "中-",
         "Error: \n"
         "   ╭─[ movra::package::version::other::Other:1:2 ]\n"
         "   │\n"
         " 1 │ 中-\n"
         "   │   ┬  \n"
         "   │   ╰── found '-' expected identifier, or end of input\n"
         "───╯\n"},
        // Under a wide character the marker and the corner repeat a bar.
        {dot_separated, "中",
         "Error: \n"
         "   ╭─[ movra::package::version::dot_separated::DotSeparated:1:1 ]\n"
         "   │\n"
         " 1 │ 中\n"
         "   │ ┬─  \n"
         "   │ ╰─── found '中' expected dot-separated list, or end of input\n"
         "───╯\n"},
        // A combining mark takes no cell, but counts as a column of the location.
        {other, "e\u0301-",
         "Error: \n"
         "   ╭─[ movra::package::version::other::Other:1:3 ]\n"
         "   │\n"
         " 1 │ e\u0301-\n"
         "   │  ┬  \n"
         "   │  ╰── found '-' expected identifier, or end of input\n"
         "───╯\n"},
        // A tab at index 1 runs to column 4.
        {dot_separated, "a\tb",
         "Error: \n"
         "   ╭─[ movra::package::version::dot_separated::DotSeparated:1:2 ]\n"
         "   │\n"
         " 1 │ a   b\n"
         "   │  ┬──  \n"
         "   │  ╰──── found '\\t' expected alphanumeric or '-', '.', or end of input\n"
         "───╯\n"},
        // Other whitespace is one space wide, even a wide one.
        {dot_separated, "a\u3000b",
         "Error: \n"
         "   ╭─[ movra::package::version::dot_separated::DotSeparated:1:2 ]\n"
         "   │\n"
         " 1 │ a b\n"
         "   │  ┬  \n"
         "   │  ╰── found '\u3000' expected alphanumeric or '-', '.', or end of input\n"
         "───╯\n"},
        // NUL is shown as its escape, and its cells are as wide as the escape.
        {other, "a\0b"s,
         "Error: \n"
         "   ╭─[ movra::package::version::other::Other:1:2 ]\n"
         "   │\n"
         " 1 │ a\\0b\n"
         "   │  ┬─  \n"
         "   │  ╰─── found '\\0' expected identifier, or end of input\n"
         "───╯\n"},
    };
    expect_reports(cases);
}

struct LineCase {
    std::string text;
    std::size_t offset;  // byte offset of the error, a one-byte character or the end
    std::string report;
};

// An error placed by hand at a one-byte character (or the end), expecting the end of input.
ParseError error_at(std::string_view text, std::size_t offset) {
    ParseError e;
    e.position = e.span_start = offset;
    e.span_end = offset < text.size() ? offset + 1 : offset;
    if (offset < text.size()) e.found = static_cast<unsigned char>(text[offset]);
    e.expected = {ExpectedItem::end()};
    return e;
}

// Each text with its error placed by hand gives exactly its report.
void expect_line_reports(std::span<const LineCase> cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.report);
        EXPECT_EQ(diagnostics::render_parse_error(c.text, error_at(c.text, c.offset), "id", false),
                  c.report);
    }
}

// Errors placed by hand on later lines: line splitting, the line number margin and tabs before
// the error.
TEST(Report, LinesAndMargins) {
    const LineCase cases[] = {
        {"a\nb\r\nc d", 6,
         "Error: \n"
         "   ╭─[ id:3:2 ]\n"
         "   │\n"
         " 3 │ c d\n"
         "   │  ┬  \n"
         "   │  ╰── found ' ' expected end of input\n"
         "───╯\n"},
        // LS, NEL, VT, FF and PS end lines too; a lone CR as well.
        {"a\u2028b\u0085c\vd\fe\u2029f\rg h", 18,
         "Error: \n"
         "   ╭─[ id:7:2 ]\n"
         "   │\n"
         " 7 │ g h\n"
         "   │  ┬  \n"
         "   │  ╰── found ' ' expected end of input\n"
         "───╯\n"},
        // Line 10 widens the margin by one.
        {"\n\n\n\n\n\n\n\n\na b", 10,
         "Error: \n"
         "    ╭─[ id:10:2 ]\n"
         "    │\n"
         " 10 │ a b\n"
         "    │  ┬  \n"
         "    │  ╰── found ' ' expected end of input\n"
         "────╯\n"},
        {"x\ty z", 3,
         "Error: \n"
         "   ╭─[ id:1:4 ]\n"
         "   │\n"
         " 1 │ x   y z\n"
         "   │      ┬  \n"
         "   │      ╰── found ' ' expected end of input\n"
         "───╯\n"},
        // The end of a text that ends with a terminator belongs to the last line.
        {"ab\n", 3,
         "Error: \n"
         "   ╭─[ id:1:4 ]\n"
         "   │\n"
         " 1 │ ab\n"
         "   │    │ \n"
         "   │    ╰─ found end of input expected end of input\n"
         "───╯\n"},
    };
    expect_line_reports(cases);
}

TEST(Report, LabelListsTheExpectedItems) {
    ParseError e;
    e.position = e.span_start = 0;
    e.span_end = 1;
    e.found = U'x';
    const struct {
        std::vector<ExpectedItem> expected;
        std::string label;
    } cases[] = {
        {{ExpectedItem::named("integer")}, "found 'x' expected integer"},
        {{ExpectedItem::lit(U'v'), ExpectedItem::named("integer")},
         "found 'x' expected 'v', or integer"},
        {{ExpectedItem::lit(U'-'), ExpectedItem::end(), ExpectedItem::named("identifier")},
         "found 'x' expected '-', end of input, or identifier"},
        {{}, "found 'x' expected something else"},
    };
    for (const auto& c : cases) {
        e.expected = c.expected;
        const std::string report = diagnostics::render_parse_error("x", e, "id", false);
        EXPECT_NE(report.find("\u2570\u2500\u2500 " + c.label + "\n"), std::string::npos) << report;
    }
}

// Concatenation of text pieces.
template <class... Pieces>
std::string cat(const Pieces&... pieces) {
    std::string out;
    (out.append(std::string_view(pieces)), ...);
    return out;
}

std::string sgr(std::string_view code, std::string_view piece) {
    return cat("\x1b[", code, "m", piece, "\x1b[0m");
}

TEST(Report, ColouredSampleIsExact) {
    EXPECT_EQ(render(Grammar::semver, "1.x.3", true),
              "\x1b[31mError:\x1b[0m \n"
              "   \x1b[38;5;246m╭\x1b[0m\x1b[38;5;246m─\x1b[0m\x1b[38;5;246m[\x1b[0m"
              " movra::package::version::semver::SemVer:1:3 \x1b[38;5;246m]\x1b[0m\n"
              "   \x1b[38;5;246m│\x1b[0m\n"
              " \x1b[38;5;246m1 │\x1b[0m \x1b[38;5;249m1\x1b[0m\x1b[38;5;249m.\x1b[0m"
              "\x1b[38;5;201mx\x1b[0m\x1b[38;5;249m.\x1b[0m\x1b[38;5;249m3\x1b[0m\n"
              " \x1b[38;5;240m  │\x1b[0m   \x1b[38;5;201m┬\x1b[0m  \n"
              " \x1b[38;5;240m  │\x1b[0m   \x1b[38;5;201m╰\x1b[0m\x1b[38;5;201m─\x1b[0m"
              "\x1b[38;5;201m─\x1b[0m found 'x' expected integer\n"
              "\x1b[38;5;246m───╯\x1b[0m\n");
}

TEST(Report, ColourOfEmptySpansWideCellsAndTabs) {
    const auto F = [](std::string_view piece) { return sgr("38;5;246", piece); };
    const auto L = [](std::string_view piece) { return sgr("38;5;201", piece); };
    const auto U = [](std::string_view piece) { return sgr("38;5;249", piece); };
    const std::string header = cat(sgr("31", "Error:"), " \n");
    const std::string location = cat("   ", F("╭"), F("─"), F("["), " movra::package::version::");
    const std::string located = cat(" ", F("]"), "\n", "   ", F("│"), "\n", " ", F("1 │"), " ");
    const std::string row = cat(" ", sgr("38;5;240", "  │"), " ");
    const std::string closing = cat(F("───╯"), "\n");

    EXPECT_EQ(render(Grammar::other, "", true),
              cat(header, location, "other::Other:1:1", located, "\n", row, L("│"), " \n", row,
                  L("╰"), L("─"), " found end of input expected identifier\n", closing));

    EXPECT_EQ(render(Grammar::dot_separated, "中", true),
              cat(header, location, "dot_separated::DotSeparated:1:1", located, L("中"), "\n", row,
                  L("┬"), L("─"), "  \n", row, L("╰"), L("─"), L("─"), L("─"),
                  " found '中' expected dot-separated list, or end of input\n", closing));

    // Each space of a tab's expansion is painted by itself.
    EXPECT_EQ(render(Grammar::dot_separated, "a\tb", true),
              cat(header, location, "dot_separated::DotSeparated:1:2", located, U("a"), L(" "),
                  L(" "), L(" "), U("b"), "\n", row, " ", L("┬"), L("─"), L("─"), "  \n", row, " ",
                  L("╰"), L("─"), L("─"), L("─"), L("─"),
                  " found '\\t' expected alphanumeric or '-', '.', or end of input\n", closing));
}

// Characters that a terminal acts on (controls, line and paragraph separators, bidirectional
// formatting) are drawn as escapes, in the source line and in the label, and their cells in the
// rows below are as wide as the escape.
TEST(Report, CharactersThatSteerTheTerminalAreEscaped) {
    using enum Grammar;
    const ReportCase cases[] = {
        // Clears the screen, retitles the window and rings the bell when written raw.
        {version, "1.2.3\x1b[2J\x1b]0;title\x07",
         "Error: \n"
         "   ╭─[ movra::package::version::Version:1:6 ]\n"
         "   │\n"
         " 1 │ 1.2.3\\u{1b}[2J\\u{1b}]0;title\\u{7}\n"
         "   │      ┬─────  \n"
         "   │      ╰─────── found '\\u{1b}' expected digit, '-', '+', end of input, "
         "alphanumeric or '-', or '.'\n"
         "───╯\n"},
        // An OSC 8 hyperlink and an OSC 52 clipboard write, behind the error.
        {semver, "1.x\x1b]8;;http://a/\x1b\\y\x1b]52;c;eA==\x07",
         "Error: \n"
         "   ╭─[ movra::package::version::semver::SemVer:1:3 ]\n"
         "   │\n"
         " 1 │ 1.x\\u{1b}]8;;http://a/\\u{1b}\\y\\u{1b}]52;c;eA==\\u{7}\n"
         "   │   ┬       \n"
         "   │   ╰─────── found 'x' expected integer\n"
         "───╯\n"},
        {semver, "1.2\a",
         "Error: \n"
         "   ╭─[ movra::package::version::semver::SemVer:1:4 ]\n"
         "   │\n"
         " 1 │ 1.2\\u{7}\n"
         "   │    ┬────  \n"
         "   │    ╰────── found '\\u{7}' expected digit, or '.'\n"
         "───╯\n"},
        {other, "a\x7f",
         "Error: \n"
         "   ╭─[ movra::package::version::other::Other:1:2 ]\n"
         "   │\n"
         " 1 │ a\\u{7f}\n"
         "   │  ┬─────  \n"
         "   │  ╰─────── found '\\u{7f}' expected identifier, or end of input\n"
         "───╯\n"},
        // U+009B is the one-character CSI of C1.
        {dot_separated, "1.2\u009b[31m",
         "Error: \n"
         "   ╭─[ movra::package::version::dot_separated::DotSeparated:1:4 ]\n"
         "   │\n"
         " 1 │ 1.2\\u{9b}[31m\n"
         "   │    ┬─────  \n"
         "   │    ╰─────── found '\\u{9b}' expected alphanumeric or '-', '.', or end of input\n"
         "───╯\n"},
        // A right-to-left override would show the rest of the line reversed; it is written as its
        // escape, which takes the escape's cells.
        {other, "abc\u202edef",
         "Error: \n"
         "   ╭─[ movra::package::version::other::Other:1:4 ]\n"
         "   │\n"
         " 1 │ abc\\u{202e}def\n"
         "   │    ┬───────  \n"
         "   │    ╰───────── found '\\u{202e}' expected identifier, or end of input\n"
         "───╯\n"},
        // An isolate after the span: its cell in the rows below is as wide as its escape.
        {version, "a b\u2066c",
         "Error: \n"
         "   ╭─[ movra::package::version::Version:1:2 ]\n"
         "   │\n"
         " 1 │ a b\\u{2066}c\n"
         "   │  ┬         \n"
         "   │  ╰───────── found ' ' expected alphanumeric or '-', '.', end of input, or "
         "identifier\n"
         "───╯\n"},
        // A line separator ends the line, so it is not shown; its cell past the shown text is
        // one wide, and the label names it by its escape.
        {semver, "1.2.3\u2028x",
         "Error: \n"
         "   ╭─[ movra::package::version::semver::SemVer:1:6 ]\n"
         "   │\n"
         " 1 │ 1.2.3\n"
         "   │      ┬  \n"
         "   │      ╰── found '\\u{2028}' expected digit, '-', '+', or end of input\n"
         "───╯\n"},
        // NEL is a C1 control and a line terminator.
        {other, "a\u0085b",
         "Error: \n"
         "   ╭─[ movra::package::version::other::Other:1:2 ]\n"
         "   │\n"
         " 1 │ a\n"
         "   │  ┬  \n"
         "   │  ╰── found '\\u{85}' expected identifier, or end of input\n"
         "───╯\n"},
    };
    expect_reports(cases);
}

// Errors placed by hand after an escaped character: the rows below shift by the escape's width,
// and a tab still expands from its character index.
TEST(Report, CellsAfterAnEscapeShiftByItsWidth) {
    const LineCase cases[] = {
        {"\x1b[1mx y", 5,
         "Error: \n"
         "   ╭─[ id:1:6 ]\n"
         "   │\n"
         " 1 │ \\u{1b}[1mx y\n"
         "   │           ┬  \n"
         "   │           ╰── found ' ' expected end of input\n"
         "───╯\n"},
        {"\u202e\tx y", 5,
         "Error: \n"
         "   ╭─[ id:1:4 ]\n"
         "   │\n"
         " 1 │ \\u{202e}   x y\n"
         "   │             ┬  \n"
         "   │             ╰── found ' ' expected end of input\n"
         "───╯\n"},
    };
    expect_line_reports(cases);
}

TEST(Report, EscapesAreColouredLikeTheirCharacters) {
    const auto F = [](std::string_view piece) { return sgr("38;5;246", piece); };
    const auto L = [](std::string_view piece) { return sgr("38;5;201", piece); };
    const auto U = [](std::string_view piece) { return sgr("38;5;249", piece); };
    const auto shown = [&](std::string_view chars) {
        std::string out;
        for (const char c : chars) out += U(std::string(1, c));
        return out;
    };
    const std::string header = cat(sgr("31", "Error:"), " \n");
    const std::string located = cat(" ", F("]"), "\n", "   ", F("│"), "\n", " ", F("1 │"), " ");
    const std::string row = cat(" ", sgr("38;5;240", "  │"), " ");
    const std::string closing = cat(F("───╯"), "\n");
    const auto bars = [&](std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += L("─");
        return out;
    };

    // The found escape in the label colour, one piece; the others in the source colour.
    EXPECT_EQ(render(Grammar::version, "1.2.3\x1b[2J\x1b]0;title\x07", true),
              cat(header, "   ", F("╭"), F("─"), F("["),
                  " movra::package::version::Version:1:6", located, shown("1.2.3"),
                  L("\\u{1b}"), shown("[2J"), U("\\u{1b}"), shown("]0;title"), U("\\u{7}"), "\n",
                  row, "     ", L("┬"), bars(5), "  \n", row, "     ", L("╰"), bars(7),
                  " found '\\u{1b}' expected digit, '-', '+', end of input, alphanumeric or '-', "
                  "or '.'\n",
                  closing));

    const std::string text = "\u202e\tx y";
    EXPECT_EQ(diagnostics::render_parse_error(text, error_at(text, 5), "id", true),
              cat(header, "   ", F("╭"), F("─"), F("["), " id:1:4", located, U("\\u{202e}"),
                  U(" "), U(" "), U(" "), U("x"), L(" "), U("y"), "\n", row,
                  std::string(12, ' '), L("┬"), "  \n", row, std::string(12, ' '), L("╰"),
                  L("─"), L("─"), " found ' ' expected end of input\n", closing));
}

// The characters that steer a terminal, by this test's own list.
bool steers(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029 || c == 0x061C ||
           c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

std::vector<char32_t> steering_characters() {
    std::vector<char32_t> all;
    for (char32_t c = 0; c < 0x2070; ++c) {
        if (steers(c)) all.push_back(c);
    }
    return all;
}

std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// What a report holds that could steer a terminal, other than its own seven line feeds and,
// with colour, the select-graphic-rendition sequences it paints with; empty when nothing.
std::string steering_left_in(std::string_view report, bool colour) {
    std::string found;
    std::size_t line_feeds = 0;
    for (std::size_t i = 0; i < report.size();) {
        const auto b0 = static_cast<unsigned char>(report[i]);
        char32_t c = b0;
        std::size_t size = 1;
        if (b0 >= 0xE0 && i + 2 < report.size()) {
            c = ((b0 & 0x0Fu) << 12) | ((static_cast<unsigned char>(report[i + 1]) & 0x3Fu) << 6) |
                (static_cast<unsigned char>(report[i + 2]) & 0x3Fu);
            size = b0 >= 0xF0 ? 4 : 3;
        } else if (b0 >= 0xC0 && i + 1 < report.size()) {
            c = ((b0 & 0x1Fu) << 6) | (static_cast<unsigned char>(report[i + 1]) & 0x3Fu);
            size = 2;
        }
        if (c == U'\n') {
            ++line_feeds;
        } else if (c == 0x1B && colour) {
            bool own = false;
            for (const std::string_view code : {"\x1b[0m", "\x1b[31m", "\x1b[38;5;201m",
                                                "\x1b[38;5;240m", "\x1b[38;5;246m",
                                                "\x1b[38;5;249m"}) {
                if (report.substr(i, code.size()) == code) {
                    i += code.size();
                    own = true;
                    break;
                }
            }
            if (own) continue;
            found += "ESC at byte " + std::to_string(i) + "; ";
        } else if (b0 < 0xF0 && steers(c)) {
            found += "U+" + std::to_string(static_cast<unsigned>(c)) + " at byte " +
                     std::to_string(i) + "; ";
        }
        i += size;
    }
    if (line_feeds != 7) found += std::to_string(line_feeds) + " line feeds";
    return found;
}

// Every steering character, as the found character, behind the error and on a later line, in
// every grammar, with colour on and off.
TEST(Report, NoReportHoldsACharacterThatSteersTheTerminal) {
    using enum Grammar;
    const std::vector<char32_t> all = steering_characters();
    ASSERT_EQ(all.size(), 79u);  // 65 controls, 2 separators, 12 bidirectional formatting
    for (const char32_t c : all) {
        const std::string s = utf8(c);
        const std::string texts[] = {s, "1.2.3" + s, "1.2." + s + "x", "a b" + s + "\x1b]8;;x" + s,
                                     "\t" + s + "\t", "x\ny" + s, "é" + s + "中"};
        for (const std::string& text : texts) {
            for (const Grammar g : {semver, dot_separated, other, version}) {
                for (const bool colour : {false, true}) {
                    const std::string report = render(g, text, colour);
                    EXPECT_EQ(steering_left_in(report, colour), "")
                        << "U+" << static_cast<unsigned>(c) << " colour " << colour << "\n"
                        << report;
                }
            }
        }
    }
}

// One long line: the report is drawn in full and in proportion to the input.
TEST(Report, LongLine) {
    const std::string text = std::string(1'000'000, 'a') + "-";
    const std::string pad(1'000'000, ' ');
    EXPECT_EQ(render(Grammar::other, text),
              "Error: \n"
              "   ╭─[ movra::package::version::other::Other:1:1000001 ]\n"
              "   │\n"
              " 1 │ " + text + "\n"
              "   │ " + pad + "┬  \n"
              "   │ " + pad + "╰── found '-' expected identifier, or end of input\n"
              "───╯\n");
}

TEST(Colour, PaletteCode) {
    EXPECT_EQ(diagnostics::PaletteCode(diagnostics::label_colour).view(), "38;5;201");
    EXPECT_EQ(diagnostics::PaletteCode(7).view(), "38;5;7");
    EXPECT_EQ(diagnostics::PaletteCode(42).view(), "38;5;42");
}

TEST(Colour, Decision) {
#ifdef _WIN32
    constexpr bool terminal_without_term = true;  // a Windows console sets no TERM
#else
    constexpr bool terminal_without_term = false;
#endif
    const struct {
        const char* force;
        const char* clicolor;
        const char* no_color;
        const char* term;
        bool terminal;
        bool on;
    } cases[] = {
        {nullptr, nullptr, nullptr, "xterm", true, true},
        {nullptr, nullptr, nullptr, "xterm", false, false},
        {nullptr, nullptr, nullptr, nullptr, true, terminal_without_term},
        {nullptr, nullptr, nullptr, nullptr, false, false},
        {nullptr, nullptr, nullptr, "dumb", true, false},
        {nullptr, nullptr, "1", "xterm", true, false},
        {nullptr, nullptr, "", "xterm", true, true},
        {nullptr, "0", nullptr, "xterm", true, false},
        {nullptr, "1", nullptr, "xterm", true, true},
        {"1", nullptr, nullptr, nullptr, false, true},
        {"1", "0", "1", "dumb", false, true},
        {"", nullptr, nullptr, nullptr, false, true},
        {"0", nullptr, nullptr, "xterm", true, true},
        {"0", nullptr, "1", "xterm", true, false},
        {"0", nullptr, nullptr, "xterm", false, false},
    };
    for (const auto& c : cases) {
        const diagnostics::ColourEnvironment env{c.force, c.clicolor, c.no_color, c.term,
                                                 c.terminal};
        EXPECT_EQ(diagnostics::colour_wanted(env), c.on)
            << (c.force ? c.force : "-") << " " << (c.clicolor ? c.clicolor : "-") << " "
            << (c.no_color ? c.no_color : "-") << " " << (c.term ? c.term : "-") << " "
            << c.terminal;
    }
    // Made once from this process's environment, then kept.
    const bool first = diagnostics::colour_enabled();
    EXPECT_EQ(first, diagnostics::colour_wanted(diagnostics::read_colour_environment()));
    EXPECT_EQ(diagnostics::colour_enabled(), first);
}

TEST(FailureMessage, IsTheReportWithAnOptionalBacktrace) {
    const std::string text = "1.x.3";
    const Failure f = fail(Grammar::semver, text);
    for (const bool colour : {false, true}) {
        const std::string report = diagnostics::render_parse_error(text, f.error, f.source_id, colour);
        EXPECT_EQ(diagnostics::parse_failure_message(text, f.error, f.source_id, colour, false), report);
        const std::string message = diagnostics::parse_failure_message(text, f.error, f.source_id, colour, true);
        const std::string head = report + "\n\nStack backtrace:\n";
        ASSERT_EQ(message.substr(0, head.size()), head);
        EXPECT_GT(message.size(), head.size());
        EXPECT_FALSE(std::isspace(static_cast<unsigned char>(message.back())));
    }
}

TEST(FailureMessage, BacktraceSwitchValues) {
    EXPECT_FALSE(diagnostics::backtrace_wanted(nullptr));
    EXPECT_FALSE(diagnostics::backtrace_wanted("0"));
    for (const char* on : {"1", "full", "", "00", "no"}) EXPECT_TRUE(diagnostics::backtrace_wanted(on)) << on;
    // Read once, then kept whatever the environment says later.
    const bool first = diagnostics::backtrace_requested();
    EXPECT_EQ(first, diagnostics::backtrace_wanted(std::getenv("MOVRA_BACKTRACE")));
    EXPECT_EQ(diagnostics::backtrace_requested(), first);
}

// What write_failure_message hands its sink: the code points in storage of the width asked for,
// or the UTF-8 text.
class CollectingSink final : public diagnostics::MessageSink {
public:
    explicit CollectingSink(unsigned forced_width = 0) : forced_width_(forced_width) {}

    Storage reserve(std::size_t length, char32_t max_char) noexcept override {
        ++reserves;
        max = max_char;
        width = forced_width_ != 0 ? forced_width_ : max_char < 0x100 ? 1 : max_char < 0x10000 ? 2 : 4;
        storage.assign(length * width + 8, '\xAA');
        length_ = length;
        return {storage.data(), width};
    }
    void take_utf8(std::string_view message) noexcept override { utf8 = message; }

    // The code points written, as UTF-8; the guard bytes after them untouched.
    std::string written() const {
        std::string out;
        for (std::size_t i = 0; i < length_; ++i) {
            char32_t c = 0;
            if (width == 1) c = static_cast<unsigned char>(storage[i]);
            if (width == 2) c = static_cast<unsigned char>(storage[2 * i]) | static_cast<unsigned char>(storage[2 * i + 1]) << 8;
            if (width == 4) {
                for (int k = 3; k >= 0; --k) c = c << 8 | static_cast<unsigned char>(storage[4 * i + static_cast<std::size_t>(k)]);
            }
            EXPECT_LE(c, max);
            char bytes[4];
            out.append(bytes, unicode::encode_utf8(bytes, c));
        }
        EXPECT_EQ(storage.substr(length_ * width), std::string(8, '\xAA'));
        return out;
    }

    int reserves = 0;
    unsigned width = 0;
    char32_t max = 0;
    std::optional<std::string> utf8;

private:
    unsigned forced_width_;
    std::size_t length_ = 0;
    std::string storage;
};

// Written as code points, the message is the UTF-8 message character for character, at the width
// of its largest character: the box drawing needs two bytes, a character past U+FFFF four.
TEST(FailureMessage, CodePointsAreTheUtf8Message) {
    const struct {
        Grammar grammar;
        std::string text;
        unsigned width;
    } cases[] = {
        {Grammar::semver, "1.x.3", 2},
        {Grammar::version, "1.2.3 beta", 2},
        {Grammar::other, "", 2},
        {Grammar::other, "\xC3\xA9-", 2},
        {Grammar::version, "a\tb\t c", 2},
        {Grammar::version, "\xE6\x97\xA5\xE6\x9C\xAC x", 2},
        {Grammar::version, "1.2 \xE2\x80\x8B\xCC\x81 x", 2},
        {Grammar::version, "a\x1B[31m \xE2\x80\xAE b", 2},
        {Grammar::semver, "1.2.3\n", 2},
        {Grammar::version, "\xF0\x9F\x98\x80 1", 4},
        {Grammar::other, "x\xF0\x9F\x98\x80-", 4},
        {Grammar::version, std::string(300, 'a') + " " + std::string(300, 'b'), 2},
    };
    for (const auto& c : cases) {
        for (const bool colour : {false, true}) {
            SCOPED_TRACE("\"" + c.text + "\" colour " + std::to_string(colour));
            const Failure f = fail(c.grammar, c.text);
            CollectingSink sink;
            diagnostics::write_failure_message(c.text, f.error, f.source_id, colour, false, sink);
            EXPECT_EQ(sink.reserves, 1);
            EXPECT_FALSE(sink.utf8);
            EXPECT_EQ(sink.width, c.width);
            EXPECT_EQ(sink.written(), diagnostics::parse_failure_message(c.text, f.error, f.source_id, colour, false));
            // Wider storage than needed holds the same characters.
            CollectingSink wide(4);
            diagnostics::write_failure_message(c.text, f.error, f.source_id, colour, false, wide);
            EXPECT_EQ(wide.written(), sink.written());
        }
    }
}

// A message the code-point writers do not make goes to the sink as the UTF-8 message: with a
// backtrace, from a shown line that is not well-formed UTF-8, or from an error whose pieces are not
// what the grammars make (a label that is not ASCII, a found character that is no scalar value).
TEST(FailureMessage, OtherMessagesGoAsUtf8) {
    const Failure f = fail(Grammar::semver, "1.x.3");
    CollectingSink traced;
    diagnostics::write_failure_message("1.x.3", f.error, f.source_id, false, true, traced);
    ASSERT_TRUE(traced.utf8);
    EXPECT_EQ(traced.reserves, 0);
    EXPECT_EQ(traced.utf8->find("\n\nStack backtrace:\n"), diagnostics::render_parse_error("1.x.3", f.error, f.source_id, false).size());

    const Failure g = fail(Grammar::other, "\xFF");
    CollectingSink malformed;
    diagnostics::write_failure_message("\xFF", g.error, g.source_id, false, false, malformed);
    ASSERT_TRUE(malformed.utf8);
    EXPECT_EQ(*malformed.utf8, diagnostics::parse_failure_message("\xFF", g.error, g.source_id, false, false));
    EXPECT_EQ(malformed.utf8->rfind("Invalid UTF-8 string: ", 0), 0u);

    ParseError label = f.error;
    label.expected = {ExpectedItem::named("d\xC3\xADgito")};
    ParseError surrogate = f.error;
    surrogate.found = 0xD800;
    for (const ParseError& e : {label, surrogate}) {
        CollectingSink sink;
        diagnostics::write_failure_message("1.x.3", e, f.source_id, false, false, sink);
        ASSERT_TRUE(sink.utf8);
        EXPECT_EQ(sink.reserves, 0);
        EXPECT_EQ(*sink.utf8, diagnostics::parse_failure_message("1.x.3", e, f.source_id, false, false));
    }
    EXPECT_NE(diagnostics::parse_failure_message("1.x.3", label, f.source_id, false, false).find("d\xC3\xADgito"),
              std::string::npos);
}

// A failed reserve leaves nothing written and nothing handed over.
TEST(FailureMessage, FailedReserveWritesNothing) {
    class Refusing final : public diagnostics::MessageSink {
    public:
        Storage reserve(std::size_t, char32_t) noexcept override {
            ++reserves;
            return {};
        }
        void take_utf8(std::string_view) noexcept override { ++handed; }
        int reserves = 0;
        int handed = 0;
    } sink;
    const Failure f = fail(Grammar::semver, "1.x.3");
    diagnostics::write_failure_message("1.x.3", f.error, f.source_id, false, false, sink);
    EXPECT_EQ(sink.reserves, 1);
    EXPECT_EQ(sink.handed, 0);
}

TEST(FailureMessage, MalformedUtf8OnTheShownLineFallsBack) {
    // The bad byte is copied into the source line, so the report is no valid UTF-8.
    const std::string bad = "\xFF";
    const Failure f = fail(Grammar::other, bad);
    EXPECT_NE(diagnostics::render_parse_error(bad, f.error, f.source_id, false).find(" 1 │ \xFF\n"),
              std::string::npos);
    const std::size_t at = diagnostics::render_parse_error(bad, f.error, f.source_id).find('\xFF');
    EXPECT_EQ(diagnostics::parse_failure_message(bad, f.error, f.source_id, diagnostics::colour_enabled(), false),
              "Invalid UTF-8 string: invalid UTF-8 sequence at byte offset " + std::to_string(at));

    // A bad byte on a later line is never shown.
    const std::string later = "a b\n\xFF";
    const Failure g = fail(Grammar::dot_separated, later);
    EXPECT_EQ(diagnostics::parse_failure_message(later, g.error, g.source_id, diagnostics::colour_enabled(), false),
              diagnostics::render_parse_error(later, g.error, g.source_id));
}

}  // namespace

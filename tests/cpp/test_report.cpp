// Tests of the parse error report: whole rendered texts, colour, and the failure message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "diagnostics/colour.hpp"
#include "diagnostics/report.hpp"
#include "package/version/grammar.hpp"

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
        // A line terminator as found: written into the label as it is.
        {semver, "1.2.3\n",
         "Error: \n"
         "   ╭─[ movra::package::version::semver::SemVer:1:6 ]\n"
         "   │\n"
         " 1 │ 1.2.3\n"
         "   │      ┬  \n"
         "   │      ╰── found '\n' expected digit, '-', '+', or end of input\n"
         "───╯\n"},
        {semver, "1.2.3\r\n",
         "Error: \n"
         "   ╭─[ movra::package::version::semver::SemVer:1:6 ]\n"
         "   │\n"
         " 1 │ 1.2.3\n"
         "   │      ┬  \n"
         "   │      ╰── found '\r' expected digit, '-', '+', or end of input\n"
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
         "   │  ╰──── found '\t' expected alphanumeric or '-', '.', or end of input\n"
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
        // NUL is an ordinary one-cell character.
        {other, "a\0b"s,
         "Error: \n"
         "   ╭─[ movra::package::version::other::Other:1:2 ]\n"
         "   │\n"
         " 1 │ a\0b\n"
         "   │  ┬  \n"
         "   │  ╰── found '\0' expected identifier, or end of input\n"
         "───╯\n"s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        EXPECT_EQ(render(c.grammar, c.text), c.report);
    }
}

struct LineCase {
    std::string text;
    std::size_t offset;  // byte offset of the error, a one-byte character or the end
    std::string report;
};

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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.report);
        ParseError e;
        e.position = e.span_start = c.offset;
        e.span_end = c.offset < c.text.size() ? c.offset + 1 : c.offset;
        if (c.offset < c.text.size()) e.found = static_cast<unsigned char>(c.text[c.offset]);
        e.expected = {ExpectedItem::end()};
        EXPECT_EQ(diagnostics::render_parse_error(c.text, e, "id", false), c.report);
    }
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
                  " found '\t' expected alphanumeric or '-', '.', or end of input\n", closing));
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

TEST(Colour, LabelColourIsTheFirstOfItsSequence) {
    // The same steps written out: counters moved once, then mixed in single precision.
    const auto unit = [](std::uint16_t counter) {
        return (static_cast<float>(counter) / 65535.0f) * 0.5f + 0.5f;
    };
    std::uint16_t a = 30000, b = 15000, c = 35000;
    diagnostics::LabelColourSequence sequence;
    for (int step = 0; step < 3; ++step) {
        a = static_cast<std::uint16_t>(a + 24262);
        b = static_cast<std::uint16_t>(b - 10334);
        c = static_cast<std::uint16_t>(c + 20606);
        const float mixed = unit(c) * 5.0f + unit(b) * 30.0f + unit(a) * 180.0f;
        const int expected = std::clamp(16 + static_cast<int>(mixed), 0, 255);
        if (step == 0) {
            EXPECT_EQ(expected, 201);
        }
        EXPECT_EQ(sequence.next(), expected) << "step " << step;
    }
    static_assert(diagnostics::label_colour == 201);
    EXPECT_EQ(diagnostics::PaletteCode(diagnostics::label_colour).view(), "38;5;201");
    EXPECT_EQ(diagnostics::PaletteCode(7).view(), "38;5;7");
    EXPECT_EQ(diagnostics::PaletteCode(42).view(), "38;5;42");
}

TEST(Colour, Decision) {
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
        {nullptr, nullptr, nullptr, nullptr, true, false},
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

// Sets or removes MOVRA_BACKTRACE for one scope.
class BacktraceSwitch {
public:
    explicit BacktraceSwitch(const char* value) {
        if (value == nullptr) {
            ::unsetenv("MOVRA_BACKTRACE");
        } else {
            ::setenv("MOVRA_BACKTRACE", value, 1);
        }
    }
    ~BacktraceSwitch() { ::unsetenv("MOVRA_BACKTRACE"); }
    BacktraceSwitch(const BacktraceSwitch&) = delete;
    BacktraceSwitch& operator=(const BacktraceSwitch&) = delete;
};

TEST(FailureMessage, IsTheReportWithAnOptionalBacktrace) {
    const std::string text = "1.x.3";
    const Failure f = fail(Grammar::semver, text);
    const std::string report = diagnostics::render_parse_error(text, f.error, f.source_id);
    const struct {
        const char* value;
        bool trace;
    } cases[] = {{nullptr, false}, {"0", false}, {"1", true}, {"full", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        const BacktraceSwitch env(c.value);
        const std::string message = diagnostics::parse_failure_message(text, f.error, f.source_id);
        if (!c.trace) {
            EXPECT_EQ(message, report);
            continue;
        }
        const std::string head = report + "\n\nStack backtrace:\n";
        ASSERT_EQ(message.substr(0, head.size()), head);
        EXPECT_GT(message.size(), head.size());
        EXPECT_FALSE(std::isspace(static_cast<unsigned char>(message.back())));
    }
}

TEST(FailureMessage, MalformedUtf8OnTheShownLineFallsBack) {
    const BacktraceSwitch env(nullptr);
    // The bad byte is copied into the source line, so the report is no valid UTF-8.
    const std::string bad = "\xFF";
    const Failure f = fail(Grammar::other, bad);
    EXPECT_NE(diagnostics::render_parse_error(bad, f.error, f.source_id, false).find(" 1 │ \xFF\n"),
              std::string::npos);
    const std::size_t at = diagnostics::render_parse_error(bad, f.error, f.source_id).find('\xFF');
    EXPECT_EQ(diagnostics::parse_failure_message(bad, f.error, f.source_id),
              "Invalid UTF-8 string: invalid UTF-8 sequence at byte offset " + std::to_string(at));

    // A bad byte on a later line is never shown.
    const std::string later = "a b\n\xFF";
    const Failure g = fail(Grammar::dot_separated, later);
    EXPECT_EQ(diagnostics::parse_failure_message(later, g.error, g.source_id),
              diagnostics::render_parse_error(later, g.error, g.source_id));
}

}  // namespace

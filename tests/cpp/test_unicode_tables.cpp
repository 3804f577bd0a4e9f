// Checks the generated Unicode tables against the committed extract of the UCD, code point by code point.
#include "unicode/tables.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iomanip>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#ifndef MOVRA_TEST_DATA_DIR
#error "MOVRA_TEST_DATA_DIR must name the tests/data directory"
#endif

namespace {

using movra::unicode::display_width;
using movra::unicode::is_whitespace;
using movra::unicode::is_xid_continue;
using movra::unicode::is_xid_start;
using movra::unicode::needs_debug_escape;

// One more than the highest code point, 0x10FFFF, so it serves as the size of the per-code-point
// tables and as the exclusive end of the loops.
constexpr char32_t kCodePoints = 0x110000;

// One line of a property section: an inclusive range and its value (empty for a binary property).
struct Entry {
    char32_t first;
    // Inclusive; equal to `first` when the line names a single code point.
    char32_t last;
    std::string value;
};

// Parses bare hexadecimal digits such as "1F600". `where` is the file and line number that goes
// into the error message.
char32_t hex_code_point(std::string_view text, const std::string& where) {
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    // from_chars stops at the first character it cannot use and still reports success, so the end
    // pointer must be compared as well: "41G" would otherwise pass as 0x41.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value >= kCodePoints) {
        throw std::runtime_error(where + ": bad code point '" + std::string(text) + "'");
    }
    return value;
}

// Reads the extract: "property NAME" opens a section, then "FIRST[..LAST][ VALUE]" lines.
// Ranges within a section must ascend without overlap; anything else is reported as malformed
// rather than guessed at, so a damaged file fails the tests instead of passing them vacuously.
std::map<std::string, std::vector<Entry>, std::less<>> read_properties() {
    // The version macro must expand to a string literal, because it is joined to its neighbours by
    // literal concatenation.
    const std::string path = std::string(MOVRA_TEST_DATA_DIR) + "/ucd-" MOVRA_UNICODE_VERSION "-properties.txt";
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + path);
    }
    std::map<std::string, std::vector<Entry>, std::less<>> sections;
    // Points into `sections`. It stays valid while further sections are added, since inserting
    // into a std::map does not move existing elements.
    std::vector<Entry>* current = nullptr;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        const std::string where = path + ":" + std::to_string(++number);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        if (line.starts_with("property ")) {
            // 9 is the length of "property ". A name that occurs twice continues its earlier
            // section, where the order check below still applies.
            current = &sections[line.substr(9)];
            continue;
        }
        if (current == nullptr) {
            throw std::runtime_error(where + ": a range before any property line");
        }
        const std::string_view text(line);
        const std::size_t space = text.find(' ');
        const std::string_view range = text.substr(0, space);
        // For "0041..005A Lu" the range is "0041..005A" and `dots` is 4, which gives first 0x41,
        // last 0x5A and value "Lu". Without a space the whole line is the range and the value
        // stays empty.
        const std::size_t dots = range.find("..");
        Entry e;
        e.first = hex_code_point(range.substr(0, dots), where);
        e.last = dots == std::string_view::npos ? e.first : hex_code_point(range.substr(dots + 2), where);
        e.value = space == std::string_view::npos ? std::string() : std::string(text.substr(space + 1));
        // Ranges may touch but not share a code point: after one that ends at 5A the next may
        // start at 5B, while 5A is rejected.
        if (e.first > e.last || (!current->empty() && current->back().last >= e.first)) {
            throw std::runtime_error(where + ": range out of order");
        }
        current->push_back(std::move(e));
    }
    return sections;
}

// The result refers into `sections`, so the map must outlive it.
const std::vector<Entry>& section(const std::map<std::string, std::vector<Entry>, std::less<>>& sections,
                                  std::string_view name) {
    const auto it = sections.find(name);
    // An empty section is refused like a missing one; otherwise its property would silently count
    // as false, or as the fallback, everywhere.
    if (it == sections.end() || it->second.empty()) {
        throw std::runtime_error("the extract has no property " + std::string(name));
    }
    return it->second;
}

// Every code point listed in a section gets its value; the others keep `fallback`.
std::vector<std::string> values(const std::vector<Entry>& entries, const std::string& fallback) {
    std::vector<std::string> out(kCodePoints, fallback);
    for (const Entry& e : entries) {
        // `last` was checked to lie below kCodePoints when the file was read, so the index stays
        // inside the table.
        for (char32_t c = e.first; c <= e.last; ++c) {
            out[c] = e.value;
        }
    }
    return out;
}

std::vector<std::uint8_t> flags(const std::vector<Entry>& entries) {
    std::vector<std::uint8_t> out(kCodePoints, 0);
    for (const Entry& e : entries) {
        // A value here means that the section is not a yes/no property, and dropping it would turn
        // the data into wrong flags.
        if (!e.value.empty()) {
            throw std::runtime_error("a binary property with a value");
        }
        for (char32_t c = e.first; c <= e.last; ++c) {
            out[c] = 1;
        }
    }
    return out;
}

// What the five functions should answer for each code point, worked out from the data.
struct Expected {
    // Like the other tables here it has one entry per code point and is indexed by the code point
    // itself.
    std::vector<std::uint8_t> debug_escape;
    std::vector<std::uint8_t> xid_start;
    std::vector<std::uint8_t> xid_continue;
    std::vector<std::uint8_t> whitespace;
    std::vector<std::uint8_t> width;
};

Expected load_expected() {
    const auto sections = read_properties();
    // Code points the data does not list are Cn (unassigned).
    const std::vector<std::string> category = values(section(sections, "General_Category"), "Cn");
    // East_Asian_Width W or F; every other code point (unlisted ones are N) is not wide.
    std::vector<std::uint8_t> wide(kCodePoints, 0);
    for (const Entry& r : section(sections, "East_Asian_Width")) {
        if (r.value == "W" || r.value == "F") {
            for (char32_t c = r.first; c <= r.last; ++c) wide[c] = 1;
        }
    }
    const std::vector<std::uint8_t> grapheme_extend = flags(section(sections, "Grapheme_Extend"));

    Expected e;
    e.xid_start = flags(section(sections, "XID_Start"));
    e.xid_continue = flags(section(sections, "XID_Continue"));
    e.whitespace = flags(section(sections, "White_Space"));
    e.debug_escape.assign(kCodePoints, 0);
    e.width.assign(kCodePoints, 1);
    for (char32_t c = 0; c < kCodePoints; ++c) {
        const std::string& gc = category[c];
        const bool not_printable = gc == "Cc" || gc == "Cf" || gc == "Cs" || gc == "Co" || gc == "Cn" ||
                                   gc == "Zl" || gc == "Zp" || gc == "Zs";
        // Grapheme_Extend alone is enough: U+0301 is a mark, not one of the unprintable
        // categories, and is still escaped. The plain space is the one exception among the
        // separators, so U+00A0, also Zs, is escaped.
        e.debug_escape[c] = grapheme_extend[c] != 0 || (not_printable && c != U' ');
        // Zero width first: a combining mark stays 0 even where East_Asian_Width says W.
        const bool zero_category = gc == "Mn" || gc == "Me" || gc == "Cf" || gc == "Cc";
        // U+00AD is Cf but keeps its cell, so it is taken out before the category can make it
        // zero. The range 1160 to 11FF holds the Hangul vowels and final consonants that join onto
        // a preceding one; they are letters, so their category would not give them width 0.
        const bool zero = c != 0xAD && (zero_category || (c >= 0x1160 && c <= 0x11FF) || c == 0x200B);
        // U+4E00 is wide and gives 2, U+302A is wide but a mark and gives 0, and the unassigned
        // U+0378 gives the default 1.
        e.width[c] = zero ? 0 : wide[c] != 0 ? 2 : 1;
    }
    return e;
}

// Read once for all tests; a missing or malformed file throws, which fails every test
// that asks for the data.
const Expected& expected() {
    // A function-local static whose initialiser throws stays uninitialised, so the next test tries
    // the load again and fails with the same message instead of using empty tables.
    static const Expected data = load_expected();
    return data;
}

template <typename Lookup>
void expect_every_code_point(const char* function, Lookup lookup, const std::vector<std::uint8_t>& want) {
    std::size_t mismatches = 0;
    std::ostringstream first;
    for (char32_t c = 0; c < kCodePoints; ++c) {
        // The lookups answer with a flag or with a width; converting to int lets one comparison
        // serve both.
        const int got = static_cast<int>(lookup(c));
        // The counter goes up for every mismatch but only the first ten are described, so a badly
        // wrong table still gives a readable message. Failing once after the loop also avoids a
        // separate report per code point.
        if (got != want[c] && ++mismatches <= 10) {
            // The width of 4 is a minimum, giving U+0041 but also U+1F600. The stream stays in
            // hexadecimal until std::dec, which the decimal answers after it need.
            first << " U+" << std::hex << std::uppercase << std::setw(4) << std::setfill('0')
                  << static_cast<std::uint32_t>(c) << std::dec << " gives "
                  << got << " not " << int{want[c]} << ";";
        }
    }
    EXPECT_EQ(mismatches, 0u) << function << " disagrees with the UCD extract, first at:" << first.str();
}

TEST(UnicodeTablesTest, NeedsDebugEscapeMatchesUcdEverywhere) {
    // `expected()` is evaluated before any lookup runs, so unreadable data ends the test with the
    // load error rather than with mismatches.
    expect_every_code_point("needs_debug_escape", needs_debug_escape, expected().debug_escape);
}

TEST(UnicodeTablesTest, XidStartMatchesUcdEverywhere) {
    expect_every_code_point("is_xid_start", is_xid_start, expected().xid_start);
}

TEST(UnicodeTablesTest, XidContinueMatchesUcdEverywhere) {
    expect_every_code_point("is_xid_continue", is_xid_continue, expected().xid_continue);
}

TEST(UnicodeTablesTest, WhitespaceMatchesUcdEverywhere) {
    expect_every_code_point("is_whitespace", is_whitespace, expected().whitespace);
}

TEST(UnicodeTablesTest, DisplayWidthMatchesUcdEverywhere) {
    expect_every_code_point("display_width", display_width, expected().width);
}

struct SpotCase {
    char32_t c;
    bool escape;
    bool xid_start;
    bool xid_continue;
    bool whitespace;
    int width;
    // Shown with a failure, to tell which case it belongs to.
    const char* what;
};

// Hand-picked answers that do not depend on reading the data.
constexpr SpotCase kSpotCases[] = {
    {0x0007, true, false, false, false, 0, "BEL, a control character"},
    {0x0009, true, false, false, true, 0, "tab: white space, expanded by the caller"},
    {0x0020, false, false, false, true, 1, "space is printable"},
    {U'a', false, true, true, false, 1, "ASCII letter"},
    {U'_', false, false, true, false, 1, "underscore continues but does not start"},
    {U'7', false, false, true, false, 1, "digit"},
    {0x007F, true, false, false, false, 0, "DEL"},
    {0x00A0, true, false, false, true, 1, "no-break space (Zs)"},
    {0x00AD, true, false, false, false, 1, "soft hyphen (Cf) takes a cell"},
    {0x00E9, false, true, true, false, 1, "e with acute, a printable letter"},
    {0x0301, true, false, true, false, 0, "combining acute (Grapheme_Extend)"},
    {0x0378, true, false, false, false, 1, "unassigned (Cn)"},
    {0x1160, false, true, true, false, 0, "Hangul jungseong filler"},
    {0x200B, true, false, false, false, 0, "zero width space (Cf)"},
    {0x3000, true, false, false, true, 2, "ideographic space"},
    {0x302A, true, false, true, false, 0, "ideographic tone mark: combining although Wide"},
    {0x4E00, false, true, true, false, 2, "CJK ideograph"},
    {0xAC01, false, true, true, false, 2, "Hangul syllable inside a First/Last range"},
    {0xD800, true, false, false, false, 1, "surrogate"},
    {0xE000, true, false, false, false, 1, "private use"},
    {0xFF21, false, true, true, false, 2, "fullwidth A"},
    {0x1F600, false, false, false, false, 2, "emoji"},
    {0xE0001, true, false, false, false, 0, "language tag (Cf)"},
    {0x10FFFF, true, false, false, false, 1, "last code point (Cn)"},
    {0x110000, true, false, false, false, 1, "not a code point"},
};

// These answers still hold the tables to account if the extract and the tables share a mistake.
// The last case, 0x110000, lies beyond the range of the full comparisons and checks that the
// lookups accept a value that is no code point.
TEST(UnicodeTablesTest, SpotChecks) {
    for (const SpotCase& t : kSpotCases) {
        SCOPED_TRACE(t.what);
        EXPECT_EQ(needs_debug_escape(t.c), t.escape);
        EXPECT_EQ(is_xid_start(t.c), t.xid_start);
        EXPECT_EQ(is_xid_continue(t.c), t.xid_continue);
        EXPECT_EQ(is_whitespace(t.c), t.whitespace);
        EXPECT_EQ(display_width(t.c), t.width);
    }
}

}  // namespace

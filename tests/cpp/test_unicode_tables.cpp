// Checks the generated Unicode tables against the UCD JSON files, code point by code point.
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

#ifndef MOVRA_UCD_DIR
#error "MOVRA_UCD_DIR must name the directory holding the UCD JSON files"
#endif

namespace {

using movra::unicode::display_width;
using movra::unicode::is_whitespace;
using movra::unicode::is_xid_continue;
using movra::unicode::is_xid_start;
using movra::unicode::needs_debug_escape;

constexpr char32_t kCodePoints = 0x110000;

// One record of a UCD JSON file; every field is a string or a list of strings, and a
// plain string is kept as a list of one.
using Record = std::map<std::string, std::vector<std::string>, std::less<>>;

// Reads the layout the UCD JSON files share, {"Name": [{record}, ...]}. Anything outside
// that layout (numbers, nested objects, \u escapes) is reported as malformed rather than
// guessed at, so a changed input fails the test instead of passing it vacuously.
class RecordReader {
public:
    RecordReader(std::string path, std::string text) : path_(std::move(path)), text_(std::move(text)) {}

    std::vector<Record> read(std::string_view list_name) {
        std::vector<Record> records;
        expect('{');
        if (string() != list_name) {
            fail("expected the list " + std::string(list_name));
        }
        expect(':');
        expect('[');
        if (!consume(']')) {
            do {
                records.push_back(record());
            } while (consume(','));
            expect(']');
        }
        expect('}');
        skip_space();
        if (pos_ != text_.size()) {
            fail("trailing text");
        }
        return records;
    }

private:
    Record record() {
        Record fields;
        expect('{');
        if (consume('}')) {
            return fields;
        }
        do {
            std::string key = string();
            expect(':');
            std::vector<std::string> value;
            skip_space();
            if (pos_ < text_.size() && text_[pos_] == '[') {
                expect('[');
                if (!consume(']')) {
                    do {
                        value.push_back(string());
                    } while (consume(','));
                    expect(']');
                }
            } else {
                value.push_back(string());
            }
            fields.emplace(std::move(key), std::move(value));
        } while (consume(','));
        expect('}');
        return fields;
    }

    std::string string() {
        expect('"');
        std::string out;
        while (pos_ < text_.size() && text_[pos_] != '"') {
            char ch = text_[pos_++];
            if (ch == '\\') {
                if (pos_ >= text_.size()) {
                    break;
                }
                const char escaped = text_[pos_++];
                switch (escaped) {
                    case '"': case '\\': case '/': ch = escaped; break;
                    case 'n': ch = '\n'; break;
                    case 't': ch = '\t'; break;
                    default: fail(std::string("unsupported escape \\") + escaped);
                }
            }
            out.push_back(ch);
        }
        expect('"');
        return out;
    }

    void skip_space() {
        while (pos_ < text_.size() &&
               (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\r' || text_[pos_] == '\t')) {
            ++pos_;
        }
    }

    bool consume(char ch) {
        skip_space();
        if (pos_ < text_.size() && text_[pos_] == ch) {
            ++pos_;
            return true;
        }
        return false;
    }

    void expect(char ch) {
        if (!consume(ch)) {
            fail(std::string("expected '") + ch + "'");
        }
    }

    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error(path_ + ": offset " + std::to_string(pos_) + ": " + what);
    }

    std::string path_;
    std::string text_;
    std::size_t pos_ = 0;
};

std::vector<Record> read_ucd_file(std::string_view name) {
    const std::string path = std::string(MOVRA_UCD_DIR) + "/" + std::string(name) + ".json";
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + path +
                                 " (MOVRA_UCD_DIR must name the UCD 16.0.0 JSON directory)");
    }
    std::ostringstream text;
    text << in.rdbuf();
    return RecordReader(path, text.str()).read(name);
}

const std::string& field(const Record& record, std::string_view key) {
    const auto it = record.find(key);
    if (it == record.end() || it->second.size() != 1) {
        throw std::runtime_error("record without a single " + std::string(key));
    }
    return it->second.front();
}

char32_t hex_code_point(const std::string& text) {
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (ec != std::errc() || end != text.data() + text.size() || value >= kCodePoints) {
        throw std::runtime_error("bad code point '" + text + "'");
    }
    return value;
}

std::pair<char32_t, char32_t> code_point_range(const Record& record) {
    const auto it = record.find("range");
    if (it == record.end() || it->second.empty() || it->second.size() > 2) {
        throw std::runtime_error("record without a range");
    }
    return {hex_code_point(it->second.front()), hex_code_point(it->second.back())};
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

void mark(std::vector<std::uint8_t>& flags, std::pair<char32_t, char32_t> range, std::uint8_t value) {
    for (char32_t c = range.first; c <= range.second; ++c) {
        flags[c] = value;
    }
}

// What the five functions should answer for each code point, worked out from the data.
struct Expected {
    std::vector<std::uint8_t> debug_escape;
    std::vector<std::uint8_t> xid_start;
    std::vector<std::uint8_t> xid_continue;
    std::vector<std::uint8_t> whitespace;
    std::vector<std::uint8_t> width;
};

Expected load_expected() {
    // General_Category as its two letters; code points absent from UnicodeData are Cn.
    std::vector<std::string> category(kCodePoints, "Cn");
    char32_t range_start = 0;
    bool in_range = false;
    for (const Record& r : read_ucd_file("UnicodeData")) {
        const char32_t c = hex_code_point(field(r, "codepoint"));
        const std::string& name = field(r, "name");
        if (ends_with(name, ", First>")) {
            range_start = c;
            in_range = true;
        } else if (ends_with(name, ", Last>")) {
            if (!in_range || range_start > c) {
                throw std::runtime_error("UnicodeData: " + name + " without its First record");
            }
            for (char32_t x = range_start; x <= c; ++x) {
                category[x] = field(r, "category");
            }
            in_range = false;
        } else {
            category[c] = field(r, "category");
        }
    }

    Expected e;
    std::vector<std::uint8_t> grapheme_extend(kCodePoints, 0);
    e.xid_start.assign(kCodePoints, 0);
    e.xid_continue.assign(kCodePoints, 0);
    e.whitespace.assign(kCodePoints, 0);
    for (const Record& r : read_ucd_file("DerivedCoreProperties")) {
        const std::string& property = field(r, "property");
        if (property == "Grapheme_Extend") {
            mark(grapheme_extend, code_point_range(r), 1);
        } else if (property == "XID_Start") {
            mark(e.xid_start, code_point_range(r), 1);
        } else if (property == "XID_Continue") {
            mark(e.xid_continue, code_point_range(r), 1);
        }
    }
    for (const Record& r : read_ucd_file("PropList")) {
        if (field(r, "property") == "White_Space") {
            mark(e.whitespace, code_point_range(r), 1);
        }
    }
    // East_Asian_Width W or F; every other code point (unlisted ones are N) is not wide.
    std::vector<std::uint8_t> wide(kCodePoints, 0);
    for (const Record& r : read_ucd_file("EastAsianWidth")) {
        const std::string& width = field(r, "width");
        if (width == "W" || width == "F") {
            mark(wide, code_point_range(r), 1);
        }
    }

    e.debug_escape.assign(kCodePoints, 0);
    e.width.assign(kCodePoints, 1);
    for (char32_t c = 0; c < kCodePoints; ++c) {
        const std::string& gc = category[c];
        const bool not_printable = gc == "Cc" || gc == "Cf" || gc == "Cs" || gc == "Co" || gc == "Cn" ||
                                   gc == "Zl" || gc == "Zp" || gc == "Zs";
        e.debug_escape[c] = grapheme_extend[c] != 0 || (not_printable && c != U' ');
        // Zero width first: a combining mark stays 0 even where East_Asian_Width says W.
        const bool zero_category = gc == "Mn" || gc == "Me" || gc == "Cf" || gc == "Cc";
        const bool zero = c != 0xAD && (zero_category || (c >= 0x1160 && c <= 0x11FF) || c == 0x200B);
        e.width[c] = zero ? 0 : wide[c] != 0 ? 2 : 1;
    }
    return e;
}

// Read once for all tests; a missing or malformed file throws, which fails every test
// that asks for the data.
const Expected& expected() {
    static const Expected data = load_expected();
    return data;
}

template <typename Lookup>
void expect_every_code_point(const char* function, Lookup lookup, const std::vector<std::uint8_t>& want) {
    std::size_t mismatches = 0;
    std::ostringstream first;
    for (char32_t c = 0; c < kCodePoints; ++c) {
        const int got = static_cast<int>(lookup(c));
        if (got != want[c] && ++mismatches <= 10) {
            first << " U+" << std::hex << std::uppercase << std::setw(4) << std::setfill('0')
                  << static_cast<std::uint32_t>(c) << std::dec << " gives "
                  << got << " not " << int{want[c]} << ";";
        }
    }
    EXPECT_EQ(mismatches, 0u) << function << " disagrees with the UCD, first at:" << first.str();
}

TEST(UnicodeTablesTest, NeedsDebugEscapeMatchesUcdEverywhere) {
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

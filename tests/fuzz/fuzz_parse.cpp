// Fuzz target for the four version grammars and the parse error report: any bytes, taken as the text to parse.
//
// A text every grammar accepts must survive a round trip through its display form, and the value
// it gives must survive copies and changes of its lists; a text a grammar refuses must give one
// well-formed ParseError, a report of the fixed shape (with and without colour) that holds nothing
// from the input that could steer a terminal, and a failure message that is valid UTF-8.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "diagnostics/colour.hpp"
#include "diagnostics/report.hpp"
#include "fuzz_support.hpp"
#include "package/version/grammar_testing.hpp"
#include "package/version/mod.hpp"

namespace {

namespace mv = movra::version;
namespace md = movra::diagnostics;
using fuzz::escaped;

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_part_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Parts as the list grammar makes them: each non-empty, of part characters only.
bool well_formed_parts(mv::PartsView parts) {
    return std::all_of(parts.begin(), parts.end(), [](std::string_view p) {
        return !p.empty() && std::all_of(p.begin(), p.end(), is_part_char);
    });
}

// Field for field, a SemVer's build list included (equal() leaves that out). Values that come
// out of the grammars hold valid UTF-8 only, so their debug forms tell them apart exactly.
template <class T>
bool identical(const T& a, const T& b) {
    return mv::equal(a, b) && mv::debug(a) == mv::debug(b);
}

// Whether digits (leading zeros allowed) have a value of at most 4294967295.
bool fits_32_bits(std::string_view digits) {
    digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
    return digits.size() < 10 || (digits.size() == 10 && digits <= "4294967295");
}

// The display form of a text that the SemVer grammar accepted: no leading 'v', each number
// without leading zeros, everything after the numbers as is. Nothing is returned when a number
// does not fit in 32 bits: such a text is never a semantic version.
std::optional<std::string> expected_semver_display(std::string_view text) {
    std::size_t p = text.empty() || text[0] != 'v' ? 0 : 1;
    std::string out;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            out += '.';
            ++p;
        }
        std::size_t q = p;
        while (q < text.size() && is_digit(text[q])) ++q;
        std::string_view digits = text.substr(p, q - p);
        if (!fits_32_bits(digits)) return std::nullopt;
        digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
        out += digits.empty() ? std::string_view("0") : digits;
        p = q;
    }
    out += text.substr(p);
    return out;
}

void check_value(std::string_view text, const mv::SemVer& v) {
    const auto rc = v.rc();
    const auto meta = v.meta();
    FUZZ_CHECK(!rc || well_formed_parts(*rc), escaped(text));
    FUZZ_CHECK(!meta || well_formed_parts(*meta), escaped(text));
    FUZZ_CHECK(mv::display(v) == expected_semver_display(text), escaped(text) + " -> " + escaped(mv::display(v)));
}

// A list lies where, and byte for byte as, the same items written by the list's own constructor:
// in the slot with the bytes after its last character zeroed, or on the heap.
bool laid_out_as_its_items(const mv::Parts& parts) {
    const mv::Parts rebuilt(parts.view());
    const unsigned char* const a = parts.inline_bytes();
    const unsigned char* const b = rebuilt.inline_bytes();
    if (a == nullptr || b == nullptr) return a == b;
    return std::memcmp(a, b, mv::Parts::slot_bytes) == 0;
}

void check_value(std::string_view text, const mv::DotSeparated& v) {
    FUZZ_CHECK(well_formed_parts(v.parts), escaped(text));
    FUZZ_CHECK(mv::display(v) == text, escaped(text));
    FUZZ_CHECK(laid_out_as_its_items(v.parts), escaped(text));
}

void check_value(std::string_view text, const mv::Other& v) {
    FUZZ_CHECK(v.value() == text, escaped(text));
    FUZZ_CHECK(fuzz::valid_utf8(v.value()), escaped(text));
}

// Matches the display form again with the same grammar: it must give the same value.
template <class T, class Parse>
void check_round_trip(const T& v, Parse parse) {
    const std::string shown = mv::display(v);
    auto again = parse(shown);
    const T* w = std::get_if<T>(&again);
    FUZZ_CHECK(w != nullptr, escaped(shown));
    FUZZ_CHECK(identical(v, *w), escaped(shown) + " -> " + escaped(mv::debug(*w)));
    FUZZ_CHECK(mv::compare(v, *w) == 0, escaped(shown));
}

using List = std::vector<std::string>;

std::optional<List> items(std::optional<mv::PartsView> view) {
    if (!view) return std::nullopt;
    List out;
    for (const std::string_view item : *view) out.emplace_back(item);
    return out;
}

// A parsed value owns its storage: copies outlive it. On a SemVer either list can be set from a
// view into the value's own storage, which leaves the other list as it was.
void check_storage(std::string_view text, const mv::Version& v) {
    const std::string dbg = mv::debug(v);
    std::optional<mv::Version> original(v);
    mv::Version copy(*original);
    const mv::Version moved(std::move(copy));
    mv::Version assigned{mv::DotSeparated(mv::Parts{"x", "y"})};
    assigned = *original;
    original.reset();
    FUZZ_CHECK(mv::equal(moved, v) && mv::debug(moved) == dbg && mv::debug(assigned) == dbg, escaped(text));

    const mv::SemVer* s = v.get_if<mv::SemVer>();
    if (s == nullptr) return;
    const auto rc = items(s->rc());
    const auto meta = items(s->meta());
    mv::SemVer w = *s;
    w.set_rc(w.meta());
    FUZZ_CHECK(items(w.rc()) == meta && items(w.meta()) == meta, escaped(text));
    w = *s;
    w.set_meta(w.rc());
    FUZZ_CHECK(items(w.rc()) == rc && items(w.meta()) == rc, escaped(text));
}

std::string expected_item_text(const mv::ExpectedItem& item) {
    switch (item.kind) {
        case mv::ExpectedItem::Kind::Literal: {
            std::string out = "'";
            fuzz::append_utf8(out, item.literal);
            return out + "'";
        }
        case mv::ExpectedItem::Kind::Label: return std::string(item.label);
        case mv::ExpectedItem::Kind::EndOfInput: break;
    }
    return "end of input";
}

// A character that a terminal acts on: a control character, a line or paragraph separator, or a
// bidirectional formatting character. The report never writes one from its input.
bool steers(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029 || c == 0x061C ||
           c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

// How the report writes a character that steers the terminal: as the debug form does inside a
// string.
std::string escape_of(char32_t c) {
    switch (c) {
        case 0: return "\\0";
        case '\t': return "\\t";
        case '\r': return "\\r";
        case '\n': return "\\n";
        default: break;
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
    return buf;
}

// Unicode's White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

bool is_line_terminator(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The byte offset of the first character that steers the terminal other than a line feed, as a
// strict reader decodes the text (a malformed byte is no character); npos when there is none.
std::size_t first_steering(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const fuzz::Step st = fuzz::utf8_step(s, i);
        if (!st.malformed && st.c != '\n' && steers(st.c)) return i;
        i += st.size;
    }
    return std::string_view::npos;
}

// One character of the first line as the source row draws it, with the cells it takes below
// when this reference knows them (printable ASCII, whitespace, tabs and escapes).
struct Shown {
    std::string text;
    std::optional<std::size_t> width;
};

// The first line of the text (the error's line) up to its terminator, less trailing whitespace.
std::vector<Shown> shown_line(std::string_view text) {
    std::vector<Shown> out;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < text.size();) {
        const fuzz::Step st = fuzz::utf8_step(text, i);
        if (!st.malformed && is_line_terminator(st.c)) break;
        Shown ch;
        if (st.malformed) {
            ch.text = text.substr(i, 1);
        } else if (st.c == '\t') {
            ch.width = 4 - out.size() % 4;
            ch.text.assign(*ch.width, ' ');
        } else if (is_white_space(st.c)) {
            ch.text = " ";
            ch.width = 1;
        } else if (steers(st.c)) {
            ch.text = escape_of(st.c);
            ch.width = ch.text.size();
        } else {
            ch.text = text.substr(i, st.size);
            if (st.c > 0x20 && st.c < 0x7F) ch.width = 1;
        }
        out.push_back(std::move(ch));
        if (st.malformed || !is_white_space(st.c)) kept = out.size();
        i += st.size;
    }
    out.resize(kept);
    return out;
}

// "found X expected A, B, or C", built independently of the renderer.
std::string expected_label(const mv::ParseError& e) {
    std::string out = "found ";
    if (e.found) {
        out += '\'';
        if (steers(*e.found)) {
            out += escape_of(*e.found);
        } else {
            fuzz::append_utf8(out, *e.found);
        }
        out += '\'';
    } else {
        out += "end of input";
    }
    out += " expected ";
    for (std::size_t i = 0; i < e.expected.size(); ++i) {
        if (i > 0) out += i + 1 == e.expected.size() ? ", or " : ", ";
        out += expected_item_text(e.expected[i]);
    }
    return out;
}

bool valid_item(const mv::ExpectedItem& item) {
    using K = mv::ExpectedItem::Kind;
    switch (item.kind) {
        case K::Literal:
            return item.label.empty() && (item.literal == U'v' || item.literal == U'.' ||
                                          item.literal == U'-' || item.literal == U'+');
        case K::Label:
            return item.literal == 0 &&
                   (item.label == "digit" || item.label == "integer" ||
                    item.label == "integer up to 4294967295" ||
                    item.label == "alphanumeric or '-'" || item.label == "dot-separated list" ||
                    item.label == "identifier");
        case K::EndOfInput: return item.literal == 0 && item.label.empty();
    }
    return false;
}

bool contains(const std::vector<mv::ExpectedItem>& items, const mv::ExpectedItem& x) {
    return std::find(items.begin(), items.end(), x) != items.end();
}

void check_error(std::string_view text, const mv::ParseError& e) {
    FUZZ_CHECK(e.position == e.span_start, escaped(text));
    FUZZ_CHECK(e.span_start <= e.span_end && e.span_end <= text.size(), escaped(text));
    if (e.position == text.size()) {
        FUZZ_CHECK(!e.found.has_value(), escaped(text));
        FUZZ_CHECK(e.span_end == e.span_start, escaped(text));
    } else {
        // The found character and the span are the character at the position, as a strict
        // reader sees it (a malformed byte is U+FFFD of one byte).
        const fuzz::Step st = fuzz::utf8_step(text, e.position);
        FUZZ_CHECK(e.found.has_value() && *e.found == st.c, escaped(text));
        FUZZ_CHECK(e.span_end == e.position + st.size, escaped(text));
    }
    FUZZ_CHECK(!e.expected.empty(), escaped(text));
    for (std::size_t i = 0; i < e.expected.size(); ++i) {
        FUZZ_CHECK(valid_item(e.expected[i]), escaped(text));
        for (std::size_t j = 0; j < i; ++j) FUZZ_CHECK(!(e.expected[i] == e.expected[j]), escaped(text));
    }
    // A number that does not fit is named at its first digit, and only there.
    if (contains(e.expected, mv::ExpectedItem::named("integer up to 4294967295"))) {
        std::size_t q = e.position;
        while (q < text.size() && is_digit(text[q])) ++q;
        FUZZ_CHECK(q > e.position && !fits_32_bits(text.substr(e.position, q - e.position)), escaped(text));
        FUZZ_CHECK(e.position == 0 || !is_digit(text[e.position - 1]), escaped(text));
    }
}

// Removes exactly the select-graphic-rendition sequences the report paints with; an escape
// character that begins anything else is kept (and then fails the checks on the plain report).
std::string strip_colour(std::string_view s) {
    static constexpr std::string_view codes[] = {
        "\x1b[0m", "\x1b[31m", "\x1b[38;5;201m", "\x1b[38;5;240m", "\x1b[38;5;246m", "\x1b[38;5;249m",
    };
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        bool stripped = false;
        if (s[i] == '\x1b') {
            for (const std::string_view code : codes) {
                if (starts_with(s.substr(i), code)) {
                    i += code.size();
                    stripped = true;
                    break;
                }
            }
        }
        if (!stripped) out += s[i++];
    }
    return out;
}

// `plain` and `coloured` are the report of `e` drawn without and with colour.
void check_report(std::string_view text, const mv::ParseError& e, std::string_view source_id,
                  const std::string& plain, const std::string& coloured) {

    FUZZ_CHECK(starts_with(plain, "Error: \n"), escaped(text));
    FUZZ_CHECK(ends_with(plain, "\u256F\n"), escaped(text));
    FUZZ_CHECK(starts_with(coloured, "\x1b[31mError:\x1b[0m \n"), escaped(text));
    FUZZ_CHECK(ends_with(coloured, "\u256F\x1b[0m\n"), escaped(text));
    FUZZ_CHECK(strip_colour(coloured) == plain, escaped(text));
    if (fuzz::valid_utf8(text)) {
        FUZZ_CHECK(fuzz::valid_utf8(plain), escaped(text));
        FUZZ_CHECK(fuzz::valid_utf8(coloured), escaped(text));
    }

    // The grammars never consume a line terminator, so the error is always on line 1 and the
    // column counts the characters before it.
    const std::string location = "   \u256D\u2500[ " + std::string(source_id) + ":1:" +
                                 std::to_string(fuzz::char_count(text.substr(0, e.position)) + 1) +
                                 " ]\n";
    FUZZ_CHECK(plain.substr(plain.find('\n') + 1, location.size()) == location, escaped(text));

    const std::string label = expected_label(e);
    FUZZ_CHECK(ends_with(plain, " " + label + "\n\u2500\u2500\u2500\u256F\n"), escaped(text) + " | " + escaped(plain));

    // Nothing from the input can steer the reader's terminal: the report holds no control
    // character but its own seven line feeds, no separator and no bidirectional formatting
    // character, and with colour nothing else but its own colour sequences.
    FUZZ_CHECK(std::count(plain.begin(), plain.end(), '\n') == 7, escaped(text) + " | " + escaped(plain));
    FUZZ_CHECK(first_steering(plain) == std::string_view::npos, escaped(text) + " | " + escaped(plain));
    FUZZ_CHECK(first_steering(strip_colour(coloured)) == std::string_view::npos, escaped(text));

    // The source row, and the two rows below it wherever this reference knows every cell's width.
    std::vector<std::string_view> rows;
    for (std::size_t b = 0, n; (n = plain.find('\n', b)) != std::string::npos; b = n + 1) {
        rows.push_back(std::string_view(plain).substr(b, n - b));
    }
    const std::vector<Shown> shown = shown_line(text);
    std::string source_row = " 1 \u2502 ";
    for (const Shown& ch : shown) source_row += ch.text;
    FUZZ_CHECK(rows[3] == source_row, escaped(text) + " | " + escaped(rows[3]));

    const std::size_t s = fuzz::char_count(text.substr(0, e.span_start));
    const std::size_t end = fuzz::char_count(text.substr(0, e.span_end));
    const std::size_t attach = (s + end) / 2;
    std::string underline = "   \u2502 ";
    std::string arrow = "   \u2502 ";
    for (std::size_t column = 0; column < end + 2; ++column) {
        const std::optional<std::size_t> width = column < shown.size() ? shown[column].width : 1;
        if (!width) return;
        for (std::size_t i = 0; i < *width; ++i) {
            if (column == attach) {
                underline += i > 0 ? (s == end ? " " : "\u2500") : (s == end ? "\u2502" : "\u252C");
                arrow += i > 0 ? "\u2500" : "\u2570";
            } else {
                underline += column >= s && column < end ? "\u2500" : " ";
                arrow += column < attach ? " " : "\u2500";
            }
        }
    }
    FUZZ_CHECK(rows[4] == underline, escaped(text) + " | " + escaped(rows[4]));
    FUZZ_CHECK(rows[5] == arrow + " " + label, escaped(text) + " | " + escaped(rows[5]));
}

// The message a refused text is raised with: the report with the process's colour decision, or
// the fallback text when the report would not be valid UTF-8. It is valid UTF-8 either way.
void check_message(std::string_view text, const std::string& message, const std::string& report) {
    FUZZ_CHECK(fuzz::valid_utf8(message), escaped(text));
    FUZZ_CHECK(first_steering(strip_colour(message)) == std::string_view::npos, escaped(text));
    if (fuzz::valid_utf8(report)) {
        FUZZ_CHECK(message == report, escaped(text));
    } else {
        FUZZ_CHECK(!fuzz::valid_utf8(text), escaped(text));
        FUZZ_CHECK(starts_with(message, "Invalid UTF-8 string: "), escaped(text));
    }
}

// What the constructors raise, written as code points: the message character for character, in
// storage of the width its largest character needs; or, for a message not written so, its UTF-8.
class CodePoints final : public md::MessageSink {
public:
    Storage reserve(std::size_t length, char32_t max_char) noexcept override {
        ++reserves;
        max = max_char;
        units.assign(length, 0);
        return {units.data(), 4};
    }
    void take_utf8(std::string_view message) noexcept override {
        ++handed;
        utf8 = message;
    }

    std::vector<std::uint32_t> units;
    std::string utf8;
    char32_t max = 0;
    int reserves = 0;
    int handed = 0;
};

void check_code_points(std::string_view text, const mv::ParseError& error, std::string_view source_id,
                       const std::string& message) {
    CodePoints sink;
    md::write_failure_message(text, error, source_id, md::colour_enabled(), false, sink);
    FUZZ_CHECK(sink.reserves + sink.handed == 1, escaped(text));
    if (sink.handed == 1) {
        FUZZ_CHECK(sink.utf8 == message, escaped(text));
        // Only a report that copies malformed input, or its fallback text, goes as UTF-8.
        FUZZ_CHECK(!fuzz::valid_utf8(text), escaped(text));
        return;
    }
    std::string written;
    char32_t largest = 0;
    for (const std::uint32_t c : sink.units) {
        largest = std::max<char32_t>(largest, c);
        fuzz::append_utf8(written, c);
    }
    FUZZ_CHECK(written == message, escaped(text) + " | " + escaped(written));
    // The largest character measured is the largest written, or, for a message all ASCII, below
    // 0x80 like it: the storage asked for is never narrower or wider than the message needs.
    FUZZ_CHECK(largest < 0x80 ? sink.max < 0x80 : sink.max == largest, escaped(text));
}

// Runs one grammar's matcher and checks whichever outcome it has; a refusal is checked with the
// message the constructors raise. Returns the error when the text was refused.
template <class T, class MatchFn>
std::optional<mv::ParseError> check_grammar(std::string_view text, MatchFn match,
                                            std::string_view source_id, std::optional<T>& value) {
    auto matched = match(text);
    if (const T* v = std::get_if<T>(&matched)) {
        FUZZ_CHECK(mv::equal(*v, *v) && mv::compare(*v, *v) == 0, escaped(text));
        check_round_trip(*v, match);
        value = *v;
        return std::nullopt;
    }
    const auto& error = std::get<mv::ParseError>(matched);
    check_error(text, error);
    const std::string plain = md::render_parse_error(text, error, source_id, false);
    const std::string coloured = md::render_parse_error(text, error, source_id, true);
    check_report(text, error, source_id, plain, coloured);
    const std::string message = md::parse_failure_message(text, error, source_id);
    check_message(text, message, md::colour_enabled() ? coloured : plain);
    check_code_points(text, error, source_id, message);
    return error;
}

// The combined grammar carries one pending error through its three alternatives, so its error
// stands at the furthest position any of them reached and expects what they all expected there.
void check_combined_error(std::string_view text, const mv::ParseError& combined,
                          const std::vector<mv::ParseError>& alternatives) {
    std::size_t furthest = 0;
    for (const auto& e : alternatives) furthest = std::max(furthest, e.position);
    FUZZ_CHECK(combined.position == furthest, escaped(text));
    std::vector<mv::ExpectedItem> all;
    for (const auto& e : alternatives) {
        if (e.position != furthest) continue;
        for (const auto& item : e.expected) {
            if (!contains(all, item)) all.push_back(item);
        }
    }
    FUZZ_CHECK(all.size() == combined.expected.size(), escaped(text));
    for (const auto& item : all) FUZZ_CHECK(contains(combined.expected, item), escaped(text));
}

// The productions alone give the value the matcher gave, or the error it reported.
template <class T>
void check_settled(std::string_view text, const mv::Match<T>& settled, const std::optional<T>& accepted,
                   const std::optional<mv::ParseError>& refused) {
    if (const T* v = std::get_if<T>(&settled)) {
        FUZZ_CHECK(accepted && identical(*accepted, *v), escaped(text));
    } else {
        const auto& e = std::get<mv::ParseError>(settled);
        FUZZ_CHECK(!accepted && refused && refused->position == e.position && refused->span_end == e.span_end &&
                       refused->found == e.found && refused->expected == e.expected,
                   escaped(text));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A stack trace on every failure would only slow the run down and change the message.
    ::unsetenv("MOVRA_BACKTRACE");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string_view text = bytes;

    std::optional<mv::SemVer> semver;
    std::optional<mv::DotSeparated> dotted;
    std::optional<mv::Other> other;
    std::optional<mv::Version> version;
    const auto es = check_grammar<mv::SemVer>(text, mv::match_semver, mv::semver_source_id, semver);
    const auto ed = check_grammar<mv::DotSeparated>(text, mv::match_dot_separated,
                                                    mv::dot_separated_source_id, dotted);
    const auto eo = check_grammar<mv::Other>(text, mv::match_other, mv::other_source_id, other);
    const auto ev = check_grammar<mv::Version>(text, mv::match_version, mv::version_source_id,
                                               version);
    if (semver) check_value(text, *semver);
    if (dotted) check_value(text, *dotted);
    if (other) check_value(text, *other);
    if (version) check_storage(text, *version);
    if (const mv::DotSeparated* d = version ? version->get_if<mv::DotSeparated>() : nullptr) check_value(text, *d);

    // The combined grammar takes the first alternative that accepts the whole text.
    if (semver) {
        FUZZ_CHECK(version && identical(*version, mv::Version{*semver}), escaped(text));
    } else if (dotted) {
        FUZZ_CHECK(version && identical(*version, mv::Version{*dotted}), escaped(text));
    } else if (other) {
        FUZZ_CHECK(version && identical(*version, mv::Version{*other}), escaped(text));
    } else {
        FUZZ_CHECK(ev.has_value(), escaped(text));
        check_combined_error(text, *ev, {*es, *ed, *eo});
    }

    // The one-pass scans that serve accepted texts agree with the productions alone (what a
    // constructor runs on a text its scan turned down): the same value when those accept,
    // nothing when they refuse, and the same error after them.
    check_settled(text, mv::settle_semver(text), semver, es);
    check_settled(text, mv::settle_dot_separated(text), dotted, ed);
    check_settled(text, mv::settle_other(text), other, eo);
    check_settled(text, mv::settle_version(text), version, ev);
    const auto scanned = mv::scan_version(text);
    FUZZ_CHECK(!scanned || (version && identical(*scanned, *version)), escaped(text));
    FUZZ_CHECK(!scanned == !(semver || dotted || other), escaped(text));
    const auto scanned_semver = mv::scan_semver(text);
    FUZZ_CHECK(scanned_semver.has_value() == semver.has_value() &&
                   (!semver || identical(*scanned_semver, *semver)),
               escaped(text));
    const auto scanned_dotted = mv::scan_dot_separated(text);
    FUZZ_CHECK(scanned_dotted.has_value() == dotted.has_value() &&
                   (!dotted || identical(*scanned_dotted, *dotted)),
               escaped(text));
    const auto scanned_other = mv::scan_other(text);
    FUZZ_CHECK(scanned_other.has_value() == other.has_value() && (!other || identical(*scanned_other, *other)),
               escaped(text));
    return 0;
}

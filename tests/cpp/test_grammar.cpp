// Tests of the four version grammars: accepted texts, their values, and the single reported error.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "package/version/grammar_testing.hpp"

namespace movra::version {

// Readable failure output for expected lists.
void PrintTo(const ExpectedItem& item, std::ostream* os) {
    // GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in ExpectedItem's
    // own namespace. A literal is written as its code point in hex, 'v' as lit(U+76), which keeps
    // control characters and non-ASCII ones readable in a failure. std::dec undoes std::hex, which
    // would otherwise stick to the stream and turn later numbers hexadecimal.
    switch (item.kind) {
        case ExpectedItem::Kind::Literal:
            *os << "lit(U+" << std::hex << static_cast<std::uint32_t>(item.literal) << std::dec
                << ")";
            return;
        case ExpectedItem::Kind::Label: *os << "label(" << item.label << ")"; return;
        case ExpectedItem::Kind::EndOfInput: *os << "end"; return;
    }
}

}  // namespace movra::version

namespace {

using namespace movra::version;

// Building blocks for the expected lists below. Those lists are compared as vectors, element by
// element, so the order inside the braces is part of what a case tests.
const ExpectedItem V = ExpectedItem::lit(U'v');
const ExpectedItem Dot = ExpectedItem::lit(U'.');
const ExpectedItem Dash = ExpectedItem::lit(U'-');
const ExpectedItem Plus = ExpectedItem::lit(U'+');
const ExpectedItem Digit = ExpectedItem::named("digit");
const ExpectedItem Integer = ExpectedItem::named("integer");
// Expected where digits are present but their value exceeds 2^32 - 1; Integer is for a place where
// no digit stands.
const ExpectedItem TooLarge = ExpectedItem::named("integer up to 4294967295");
const ExpectedItem PartChar = ExpectedItem::named("alphanumeric or '-'");
const ExpectedItem List = ExpectedItem::named("dot-separated list");
const ExpectedItem Identifier = ExpectedItem::named("identifier");
const ExpectedItem End = ExpectedItem::end();

// The enumerators double as short names in the case tables, which pull them in with `using enum`.
// LongTextsMatchAndFail doesn't, because it has a local variable called `semver`, and spells out
// Grammar::semver instead.
enum class Grammar { semver, dot_separated, other, version };

const char* name(Grammar g) {
    switch (g) {
        case Grammar::semver: return "semver";
        case Grammar::dot_separated: return "dot_separated";
        case Grammar::other: return "other";
        case Grammar::version: return "version";
    }
    // Reached only by a value outside the enumerators; without it control could run off the end of
    // a non-void function.
    return "?";
}

// A compact, unambiguous description of a matched value.
std::string describe(PartsView parts) {
    std::string out = "[";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // Quoting the items and separating them by commas keeps [] (no items) apart from [""] (one
        // empty item), and ["1","2"] apart from ["1.2"].
        if (i > 0) out += ",";
        out += "\"" + std::string(parts[i]) + "\"";
    }
    return out + "]";
}
// An absent list and an empty one are different results: "1.2.3" has rc=none, while "1.2.3-" has
// rc=[].
std::string describe(const std::optional<PartsView>& parts) {
    return parts ? describe(*parts) : "none";
}
// The three numbers are printed from their parsed values, so leading zeros vanish: "01.002.0003"
// reads as "semver 1 2 3".
std::string describe(const SemVer& v) {
    return "semver " + std::to_string(v.major) + " " + std::to_string(v.minor) + " " +
           std::to_string(v.patch) + " rc=" + describe(v.rc()) + " meta=" + describe(v.meta());
}
std::string describe(const DotSeparated& v) { return "dot " + describe(v.parts.view()); }
std::string describe(const Other& v) { return "other \"" + std::string(v.value()) + "\""; }
// The generic lambda picks the overload for whichever type is held. Those overloads must stay
// above this one: they are in an unnamed namespace outside movra::version, where
// argument-dependent lookup on the held types would not find them. The prefix tells a value
// reached through the version grammar from one matched by a single grammar.
std::string describe(const Version& v) {
    return "Version::" + v.visit([](const auto& held) { return describe(held); });
}

// One common shape for the results of the four matchers, whose value types differ. outcome() sets
// exactly one of the two members.
struct Outcome {
    std::optional<std::string> value;  // the description of the value on success
    std::optional<ParseError> error;
};

// Takes the match by value so that the error can be moved out of it. The description is an owned
// string, so nothing in the result refers to the match after it is gone.
template <class T>
Outcome outcome(Match<T> m) {
    if (auto* v = std::get_if<T>(&m)) return {describe(*v), std::nullopt};
    return {std::nullopt, std::get<ParseError>(std::move(m))};
}

Outcome run(Grammar g, std::string_view text) {
    switch (g) {
        case Grammar::semver: return outcome(match_semver(text));
        case Grammar::dot_separated: return outcome(match_dot_separated(text));
        case Grammar::other: return outcome(match_other(text));
        case Grammar::version: return outcome(match_version(text));
    }
    // Neither value nor error, for a grammar outside the enumerators.
    return {};
}

// The cases run in loops, where a failing line alone would not say which case failed; this text,
// given to SCOPED_TRACE, does.
std::string trace(Grammar g, std::string_view text) {
    return std::string(name(g)) + " of \"" + std::string(text) + "\"";
}

struct SuccessCase {
    Grammar grammar;
    std::string text;
    std::string value;
};

TEST(Grammar, AcceptedTextsGiveTheirValues) {
    using enum Grammar;
    // Some rows rest on fine points. In "1.2.3--x" the first '-' opens the rc list and the second
    // belongs to its item, giving ["-x"]. Leading zeros don't count towards the 32-bit limit,
    // however many there are. Under `version` a semantic version wins over a dotted list, and that
    // over the last form: "v1.2" lacks a third number, so it is a list whose first item keeps the
    // 'v', and "foo_bar" is neither because of its '_'.
    const SuccessCase cases[] = {
        {semver, "1.2.3", "semver 1 2 3 rc=none meta=none"},
        {semver, "v1.2.3", "semver 1 2 3 rc=none meta=none"},
        {semver, "01.002.0003", "semver 1 2 3 rc=none meta=none"},
        {semver, "0.0.0", "semver 0 0 0 rc=none meta=none"},
        {semver, "4294967295.4294967295.4294967295",
         "semver 4294967295 4294967295 4294967295 rc=none meta=none"},
        {semver, "0000000000000000000000004294967295.0.1",
         "semver 4294967295 0 1 rc=none meta=none"},
        {semver, "00000000000000000000000000000000000001.0.0", "semver 1 0 0 rc=none meta=none"},
        {semver, "1.2.3-rc.1+build.5", "semver 1 2 3 rc=[\"rc\",\"1\"] meta=[\"build\",\"5\"]"},
        {semver, "1.2.3--x", "semver 1 2 3 rc=[\"-x\"] meta=none"},
        {semver, "1.2.3-", "semver 1 2 3 rc=[] meta=none"},
        {semver, "1.2.3-+", "semver 1 2 3 rc=[] meta=[]"},
        {semver, "1.2.3+", "semver 1 2 3 rc=none meta=[]"},
        {semver, "1.2.3+build.5", "semver 1 2 3 rc=none meta=[\"build\",\"5\"]"},
        {semver, "v0.0.0-0.A-z.--", "semver 0 0 0 rc=[\"0\",\"A-z\",\"--\"] meta=none"},
        {dot_separated, "", "dot []"},
        {dot_separated, "a.b-c.1", "dot [\"a\",\"b-c\",\"1\"]"},
        {dot_separated, "latest", "dot [\"latest\"]"},
        {dot_separated, "-", "dot [\"-\"]"},
        {dot_separated, "1.2.3.4", "dot [\"1\",\"2\",\"3\",\"4\"]"},
        {dot_separated, "1.2.3-rc", "dot [\"1\",\"2\",\"3-rc\"]"},
        {other, "abc", "other \"abc\""},
        {other, "_x", "other \"_x\""},
        {other, "_", "other \"_\""},
        {other, "nightly_2", "other \"nightly_2\""},
        {other, "\xC3\xA9", "other \"\xC3\xA9\""},                          // é
        {other, "\xE4\xB8\xAD\xE6\x96\x87", "other \"\xE4\xB8\xAD\xE6\x96\x87\""},  // 中文
        {other, "e\xCC\x81", "other \"e\xCC\x81\""},  // e and a combining acute accent
        {version, "1.2.3", "Version::semver 1 2 3 rc=none meta=none"},
        {version, "v1.2.3-", "Version::semver 1 2 3 rc=[] meta=none"},
        {version, "1.2", "Version::dot [\"1\",\"2\"]"},
        {version, "1.2.3.4", "Version::dot [\"1\",\"2\",\"3\",\"4\"]"},
        {version, "v1.2", "Version::dot [\"v1\",\"2\"]"},
        {version, "latest", "Version::dot [\"latest\"]"},
        {version, "", "Version::dot []"},
        {version, "foo_bar", "Version::other \"foo_bar\""},
        {version, "_", "Version::other \"_\""},
        {version, "\xC3\xA9", "Version::other \"\xC3\xA9\""},
        // A number too large for 32 bits is no number: such a text is a dotted list, kept whole.
        {version, "4294967296.0.0", "Version::dot [\"4294967296\",\"0\",\"0\"]"},
        {version, "1.0.20251110193114", "Version::dot [\"1\",\"0\",\"20251110193114\"]"},
        {version, "1.2.99999999999-rc.1", "Version::dot [\"1\",\"2\",\"99999999999-rc\",\"1\"]"},
        {version, "v0.0.00004294967296", "Version::dot [\"v0\",\"0\",\"00004294967296\"]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(trace(c.grammar, c.text));
        const Outcome o = run(c.grammar, c.text);
        // Has to be an ASSERT: after a refusal `value` is empty, and the next line would
        // dereference it. The message is evaluated only on failure, when `error` is set.
        ASSERT_FALSE(o.error.has_value()) << "failed at " << o.error->position;
        EXPECT_EQ(*o.value, c.value);
    }
}

// Positions are byte offsets, not character counts. The span runs from `position` up to but not
// including `span_end`: 6 to 8 for the two-byte character in "1.2.3-é", and 3 to 3 for "1.2",
// which fails at its end.
struct ErrorCase {
    Grammar grammar;
    std::string text;
    std::size_t position;
    std::size_t span_end;
    std::optional<char32_t> found;  // none: end of input
    std::vector<ExpectedItem> expected;
};

// The ASSERT inside returns from this helper only, so a table loop goes on to its remaining cases
// after one of them is wrongly accepted.
void check_error(const ErrorCase& c) {
    SCOPED_TRACE(trace(c.grammar, c.text));
    const Outcome o = run(c.grammar, c.text);
    ASSERT_TRUE(o.error.has_value()) << "matched as " << *o.value;
    const ParseError& e = *o.error;
    EXPECT_EQ(e.position, c.position);
    // The span starts at the error position itself, so the tables give that number once.
    EXPECT_EQ(e.span_start, c.position);
    EXPECT_EQ(e.span_end, c.span_end);
    EXPECT_EQ(e.found, c.found);
    EXPECT_EQ(e.expected, c.expected);
}

TEST(Grammar, SemVerErrors) {
    using enum Grammar;
    // The expected list shows how far the match had come. After "v" only an integer may follow, as
    // the optional 'v' is used up. At the end of "1.2" the number could still grow or a dot could
    // follow, hence {Digit, Dot}. After "1.2.3-" the list may be empty, so '+' and the end are
    // open too. In "1.2.3-a+b.c+d" the second '+' stands inside the meta list, where no further
    // '+' is possible, so Plus is missing there.
    const ErrorCase cases[] = {
        {semver, "", 0, 0, std::nullopt, {V, Integer}},
        {semver, "V1.2.3", 0, 1, U'V', {V, Integer}},
        {semver, "v", 1, 1, std::nullopt, {Integer}},
        {semver, "1.x.3", 2, 3, U'x', {Integer}},
        {semver, "1.2", 3, 3, std::nullopt, {Digit, Dot}},
        {semver, ".1.2.3", 0, 1, U'.', {V, Integer}},
        {semver, "1.2.3.4", 5, 6, U'.', {Digit, Dash, Plus, End}},
        {semver, "1.2.3 ", 5, 6, U' ', {Digit, Dash, Plus, End}},
        {semver, "1.2.3\n", 5, 6, U'\n', {Digit, Dash, Plus, End}},
        {semver, "1.2.3-_", 6, 7, U'_', {List, Plus, End}},
        // The error at the character after the given-back '.' is further than the end test.
        {semver, "1.2.3-rc.", 9, 9, std::nullopt, {PartChar}},
        {semver, "1.2.3-a+b.c+d", 11, 12, U'+', {PartChar, Dot, End}},
        // A multi-byte character: the span covers its two bytes.
        {semver, "1.2.3-\xC3\xA9", 6, 8, U'\u00E9', {List, Plus, End}},
        {semver, "1..3", 2, 3, U'.', {Integer}},
    };
    for (const auto& c : cases) check_error(c);
}

// Digits whose value does not fit in 32 bits fail at their first digit, which expected an
// integer that fits; nothing is said about the place after the digits.
TEST(Grammar, NumbersThatDoNotFitFailAtTheirFirstDigit) {
    using enum Grammar;
    // The values are chosen around integer widths. 4294967296 is 2^32, one more than fits;
    // 18446744073709551616 is 2^64, which would wrap to 0 in a 64-bit sum; 10000000000 would wrap
    // to 1410065408 in a 32-bit one and look acceptable. The span covers just the first digit: in
    // "v1.4294967296.0" that is byte 3, so 3 to 4.
    const ErrorCase cases[] = {
        {semver, "4294967296.0.0", 0, 1, U'4', {V, TooLarge}},
        {semver, "v1.4294967296.0", 3, 4, U'4', {TooLarge}},
        {semver, "0.10000000000.0", 2, 3, U'1', {TooLarge}},
        {semver, "1.2.99999999999999999999999999999999999999", 4, 5, U'9', {TooLarge}},
        {semver, "1.2.00004294967296-rc", 4, 5, U'0', {TooLarge}},
        {semver, "1.18446744073709551616.2", 2, 3, U'1', {TooLarge}},
        // The dotted list reaches further than the semantic version, so its error is reported.
        {version, "1.2.99999999999+b", 15, 16, U'+', {PartChar, Dot, End}},
        {version, "4294967296.0.0 ", 14, 15, U' ', {PartChar, Dot, End}},
    };
    for (const auto& c : cases) check_error(c);
}

TEST(Grammar, DotSeparatedErrors) {
    using enum Grammar;
    // An empty list is valid, so a bad first character reports {List, End}. After a '.' an item
    // must follow, which leaves only PartChar: "1..2" fails at its second dot, byte 2, and "a." at
    // its end.
    const ErrorCase cases[] = {
        {dot_separated, "a b", 1, 2, U' ', {PartChar, Dot, End}},
        {dot_separated, "1..2", 2, 3, U'.', {PartChar}},
        {dot_separated, "a.", 2, 2, std::nullopt, {PartChar}},
        {dot_separated, ".a", 0, 1, U'.', {List, End}},
        {dot_separated, "\xC3\xA9", 0, 2, U'\u00E9', {List, End}},
        {dot_separated, "a_b", 1, 2, U'_', {PartChar, Dot, End}},
    };
    for (const auto& c : cases) check_error(c);
}

TEST(Grammar, OtherErrors) {
    using enum Grammar;
    // A digit may not come first ("1abc" fails at 0) though it may come later, as in "nightly_2".
    // Once a character has matched, End joins the list because the text could stop there. The
    // length given with "a\0b" is needed: a string built from the bare literal would end at the
    // zero byte and hold just "a".
    const ErrorCase cases[] = {
        {other, "", 0, 0, std::nullopt, {Identifier}},
        {other, "1abc", 0, 1, U'1', {Identifier}},
        {other, "foo-bar", 3, 4, U'-', {Identifier, End}},
        {other, "\xC3\xA9-", 2, 3, U'-', {Identifier, End}},
        {other, "-", 0, 1, U'-', {Identifier}},
        {other, std::string("a\0b", 3), 1, 2, U'\0', {Identifier, End}},
    };
    for (const auto& c : cases) check_error(c);
}

// The pending error runs through the three alternatives; at the furthest position the lists
// are merged with the longer one first.
TEST(Grammar, VersionErrorsCombineTheAlternatives) {
    using enum Grammar;
    // For "1.2.3 " the semantic version stops at 5 with {Digit, Dash, Plus, End}; the dotted list
    // stops there too and adds PartChar and Dot, while End is not repeated. The last alternative
    // fails at 0 and adds nothing. For "v?" the pending {Integer} is shorter than {PartChar, Dot},
    // so it moves behind them, and End and Identifier follow.
    const ErrorCase cases[] = {
        {version, "1.2.3 ", 5, 6, U' ', {Digit, Dash, Plus, End, PartChar, Dot}},
        {version, "foo bar", 3, 4, U' ', {PartChar, Dot, End, Identifier}},
        {version, "v?", 1, 2, U'?', {PartChar, Dot, Integer, End, Identifier}},
        // Lists of equal length: the pending list keeps its place in front.
        {version, "1.2 ", 3, 4, U' ', {Digit, Dot, PartChar, End}},
        {version, "1.2.3-_", 6, 7, U'_', {List, Plus, End, PartChar, Dot}},
        {version, ".", 0, 1, U'.', {V, Integer, List, End, Identifier}},
        {version, "1.2.3_x", 5, 6, U'_', {Digit, Dash, Plus, End, PartChar, Dot}},
    };
    for (const auto& c : cases) check_error(c);
}

// Malformed UTF-8 is read one bad byte at a time, as U+FFFD.
TEST(Grammar, MalformedUtf8IsOneReplacementCharacterPerBadByte) {
    using enum Grammar;
    // The literal "a\xFF" "b" is split on purpose: a hex escape takes as many hex digits as
    // follow, so an unsplit one would read the 'b' as part of the number. In each row the span is
    // one byte wide, even where several bad bytes stand together, as in the three-byte surrogate.
    const ErrorCase cases[] = {
        {other, "\xFF", 0, 1, U'\uFFFD', {Identifier}},
        {dot_separated, "a\xFF" "b", 1, 2, U'\uFFFD', {PartChar, Dot, End}},
        {other, "a\xC3", 1, 2, U'\uFFFD', {Identifier, End}},  // a sequence cut short
        {other, "a\xED\xA0\x80", 1, 2, U'\uFFFD', {Identifier, End}},  // an encoded surrogate
        {version, "\xC0\xAF", 0, 1, U'\uFFFD', {V, Integer, List, End, Identifier}},  // overlong
    };
    for (const auto& c : cases) check_error(c);
}

std::string repeated(std::string_view piece, std::size_t count) {
    std::string out;
    // Reserving the full size first spares the repeated regrowth of a string that reaches several
    // megabytes.
    out.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
}

// Multi-megabyte texts match and fail in one pass each; these only check the results.
TEST(Grammar, LongTextsMatchAndFail) {
    constexpr std::size_t parts = 1'000'000;
    // The closing "z" is needed because a list may not end with a dot; it also makes the item
    // count parts + 1.
    const std::string rc = repeated("ab1.", parts) + "z";  // about 4 MB

    // The argument is a temporary that is gone after this statement, so the reads below depend on
    // the value keeping its own copy of the text.
    auto semver = match_semver("1.2.3-" + rc);
    ASSERT_TRUE(std::holds_alternative<SemVer>(semver));
    const auto& v = std::get<SemVer>(semver);
    ASSERT_TRUE(v.rc().has_value());
    EXPECT_EQ(v.rc()->size(), parts + 1);
    EXPECT_EQ(v.rc()->front(), "ab1");
    EXPECT_EQ(v.rc()->back(), "z");

    // The space is the last byte, so the error lies at size - 1. Plus is expected here because an
    // rc list may be followed by a meta list; the dotted list reaches the same byte but has
    // nothing new to add.
    const std::string failing = "1.2.3-" + rc + " ";
    check_error({Grammar::version, failing, failing.size() - 1, failing.size(), U' ',
                 {PartChar, Dot, Plus, End}});

    // Without the "1.2.3-" in front the same text starts with a letter, so it can only be a dotted
    // list.
    auto dots = match_version(rc);
    ASSERT_TRUE(std::holds_alternative<Version>(dots));
    EXPECT_EQ(std::get<Version>(dots).get_if<DotSeparated>()->parts.size(), parts + 1);

    // Five million digits exceed 32 bits by far: as a semantic version the text fails at byte 0,
    // yet as a version it is a list of three items, the digits, "1" and "2".
    const std::string digits(5'000'000, '7');
    check_error({Grammar::semver, digits + ".1.2", 0, 1, U'7', {V, TooLarge}});
    auto huge = match_version(digits + ".1.2");
    ASSERT_TRUE(std::holds_alternative<Version>(huge));
    EXPECT_EQ(std::get<Version>(huge).get_if<DotSeparated>()->parts.size(), 3u);

    // Four bytes a piece, 8 MB in all. The '_' at byte 1 rules out the first two alternatives at
    // once, leaving the whole length to the last one.
    const std::string word = repeated("a_\xC3\xA9", 2'000'000);
    auto other = match_version(word);
    ASSERT_TRUE(std::holds_alternative<Version>(other));
    EXPECT_EQ(std::get<Version>(other).kind(), Version::other_kind);
    check_error(
        {Grammar::other, word + "-", word.size(), word.size() + 1, U'-', {Identifier, End}});

    // The failure is at the very first byte, however long the text is, since no item stands before
    // the first dot.
    const std::string all_dots(5'000'000, '.');
    check_error({Grammar::dot_separated, all_dots, 0, 1, U'.', {List, End}});
}

}  // namespace

namespace {

// The one-pass scan that serves accepted texts must agree with the productions on every text:
// the same value when they accept, the same error when they refuse.
std::string outcome_of(const Match<Version>& m) {
    // Value and error both become text, so a single comparison covers agreement on acceptance, on
    // the value and on the error.
    if (const auto* v = std::get_if<Version>(&m)) return describe(*v);
    const auto& e = std::get<ParseError>(m);
    std::string out = "error at " + std::to_string(e.position) + "-" + std::to_string(e.span_end) + ":";
    // Items are written in their order, by kind, literal and label, so two errors that list the
    // same items in a different order count as a disagreement.
    for (const auto& item : e.expected) {
        out += " " + std::to_string(static_cast<int>(item.kind)) + "/" +
               std::to_string(static_cast<std::uint32_t>(item.literal)) + "/" + std::string(item.label);
    }
    return out;
}

TEST(Grammar, OnePassScanAgreesWithTheProductions) {
    std::vector<std::string> texts = {
        "", "v", "1", "1.2", "1.2.3", "v1.2.3", "V1.2.3", "1.2.3-", "1.2.3+", "1.2.3-+", "1.2.3--",
        "1.2.3-a.", "1.2.3-a..b", "1.2.3-.a", "1.2.3+a.", "1.2.3-a+b.c", "1.2.3+a-b", "1.2.3+a+b",
        "1.2.3.4", "1..2", ".1", "1.", "a.b-c.d", "1.2.3 ", " 1.2.3", "1.2.3-\xC3\xA9", "\xC3\xA9.1",
        "99999999999.0.0", "4294967295.0.0", "4294967296.0.0", "04294967295.0.0", "1.2.4294967296",
        "1.2.99999999999-rc.1", "1.2.99999999999+b", "v1.4294967296.0", "1.2.3-rc.1+build.5", "vv1.2.3", "v.1", "1.2.3_", "_1", "a_b", "1-2.3",
        // Where the semantic-version scan stops, a dotted list goes on.
        "v.", "v1.", "v1.2", "v1.2.", "v1.2.3.", "va", "v-1", "1a", "1.a", "1.2a", "1.2.a", "1.2.3a", "1.2.3.4.5",
        "1.2.3-.a", "1.2.3-.", "1.2.3-..a", "1.2.3-a.", "1.2.3-a!", "1.2.3-a_", "1.2.3+.a", "1.2.3-a+b!",
        "1.2.3-a+.b", "1.2.3+a.b.", "1.2.3-a.b.c-d", "1.2.3--.4", "12345678901", "12345678901.a",
        "1.12345678901", "1.2.12345678901", "1.2.12345678901.4", "4294967296.0.0.x", "1.4294967296.0-a.b",
        "1..", "1.2..3", "1.2.3..", "1.2.3 4", "v1.2.3 ", "1.2.\xC3\xA9",
    };
    // Texts about as long as a list kept in the slot, or staged while it is scanned.
    for (const std::size_t n : {20u, 21u, 22u, 23u, 24u, 62u, 63u, 64u, 65u, 66u, 130u}) {
        // Gives "1.1.1..." of exactly n bytes. An odd n ends in '1' and is a proper list; an even
        // n ends in '.' and must be refused, so both outcomes occur near each boundary. `words` is
        // n bytes long as well, and its n - 4 can't wrap because the smallest n is 20.
        std::string ones;
        for (std::size_t i = 0; ones.size() < n; ++i) ones += i % 2 ? '.' : '1';
        std::string words = "1.2." + std::string(n - 4, 'w');
        texts.insert(texts.end(), {ones, ones + "!", ones + ".", "v" + ones, words, words + ".3", words + "+"});
    }
    // Long texts, which the scan matches and copies in one pass.
    std::string long_list;
    // 3000 items of three characters, "0a-.1a-.2a-" and so on, 11999 bytes with the dots. An item
    // and its dot take four bytes, so the cut at 3000 further down falls right after the dot of
    // the 750th item, and the '!' stands where an item should begin.
    for (int i = 0; i < 3000; ++i) long_list += (i ? "." : "") + std::to_string(i % 7) + "a-";
    const std::string long_part(300, 'z');
    for (const std::string& t :
         {long_list, long_list + ".", "." + long_list, long_list + "..x", long_list + "!",
          long_list.substr(0, 3000) + "!" + long_list.substr(3000), long_list + "." + long_part,
          long_part + "." + long_list, "v1.2.3-" + long_list, "1.2.3+" + long_list + "." + long_part,
          std::string(5000, 'a'), std::string(5000, '9') + ".0.0"}) {
        texts.push_back(t);
    }
    // Real published versions, one distinct text a line.
    const std::string corpus = std::string(MOVRA_TEST_DATA_DIR) + "/registry-versions.txt";
    // Opened as binary so that the bytes reach the matchers as stored; getline removes only the
    // '\n'.
    std::ifstream in(corpus, std::ios::binary);
    ASSERT_TRUE(in) << "cannot open " << corpus;
    const std::size_t before = texts.size();
    for (std::string line; std::getline(in, line);) texts.push_back(line);
    // Guards against a truncated or emptied sample, with which the test would still pass on the
    // hand-written texts alone.
    ASSERT_GT(texts.size() - before, 40000u) << corpus << " is shorter than the committed sample";
    for (const auto& text : texts) {
        // An ASSERT, so the first disagreement ends the test instead of being followed by possibly
        // thousands more. The message shows at most 80 bytes because some texts are thousands of
        // bytes long; substr accepts a shorter text, even an empty one.
        ASSERT_EQ(outcome_of(match_version(text)), outcome_of(settle_version(text)))
            << "text (" << text.size() << " bytes): \"" << text.substr(0, 80) << (text.size() > 80 ? "..." : "")
            << "\"";
    }
}

}  // namespace

namespace {

// A list scanned from its text lies where, and byte for byte as, the same items written by the
// list's own constructor: in the slot with the bytes after its last character zeroed (the text
// forms copy a slot's items a word at a time), or on the heap.
void expect_laid_out_as_its_items(const Parts& parts, const std::string& text) {
    const Parts rebuilt(parts.view());
    const unsigned char* const a = parts.inline_bytes();
    const unsigned char* const b = rebuilt.inline_bytes();
    // Both must be in the slot or both outside it. It has to come before the memcmp, which may not
    // be given a null pointer.
    ASSERT_EQ(a == nullptr, b == nullptr) << text;
    if (a != nullptr) {
        // Compares the whole slot, not just the used part, so stray bytes behind the last
        // character fail even when the items are equal. For lists on the heap this function checks
        // only the placement; the caller compares their items through describe().
        EXPECT_EQ(std::memcmp(a, b, Parts::slot_bytes), 0) << text;
    }
}

TEST(Grammar, ScannedListsAreLaidOutAsTheirItems) {
    std::vector<std::string> texts = {"", "a", "v", "v1", "v1.2", "1.2", "1.2.3.4", "1.2.3a", "1.2.3-.x",
                                      "12345678901.2", "0.0.2.dev20251230153900", "2.0.0rc1"};
    // Every length around the slot's room and the stage's, in short items and in long ones.
    for (std::size_t n = 1; n <= 70; ++n) {
        std::string ones, pairs;
        for (std::size_t i = 0; ones.size() < n; ++i) ones += i % 2 ? '.' : '7';
        for (std::size_t i = 0; pairs.size() < n; ++i) pairs += i % 3 == 2 ? '.' : 'x';
        // A text cut off just after a dot would be refused, so its last byte is replaced: n = 4
        // gives "7.78" instead of "7.7.", and for `pairs` n = 3 gives "xxy". back() is valid since
        // n starts at 1.
        if (ones.back() == '.') ones.back() = '8';
        if (pairs.back() == '.') pairs.back() = 'y';
        texts.insert(texts.end(), {ones, pairs, "1.2." + std::string(n, 'z'), std::string(n, '9')});
    }
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        // A semantic version holds no dotted list to inspect when matched as a version. Among the
        // generated texts this skips lengths 5 and 6 of `ones`, the latter being "7.7.78" after
        // its last dot was replaced.
        if (std::holds_alternative<SemVer>(match_semver(text))) continue;  // "7.7.7"
        auto version = match_version(text);
        ASSERT_TRUE(std::holds_alternative<Version>(version));
        // Points into `version`, which therefore has to outlive the uses of `dotted` below.
        const auto* dotted = std::get<Version>(version).get_if<DotSeparated>();
        ASSERT_NE(dotted, nullptr);
        expect_laid_out_as_its_items(dotted->parts, text);
        // Checks the items against a list built by another route, from_dotted, which also covers
        // the contents of lists on the heap.
        EXPECT_EQ(describe(*dotted), describe(DotSeparated{Parts::from_dotted(text)}));

        // The same text through the dotted grammar alone must give the same items and layout as
        // when it is reached through the version grammar.
        auto alone = match_dot_separated(text);
        ASSERT_TRUE(std::holds_alternative<DotSeparated>(alone));
        expect_laid_out_as_its_items(std::get<DotSeparated>(alone).parts, text);
        EXPECT_EQ(describe(std::get<DotSeparated>(alone)), describe(*dotted));
    }
}

}  // namespace

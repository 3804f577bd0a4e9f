// The display and debug forms of the four value types, and their ordering.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "package/version/forms.hpp"
#include "package/version/mod.hpp"

using namespace movra::version;

namespace {

struct FormCase {
    const char* name;
    Version value;
    std::string display_text;
    std::string debug_text;  // of the held value; the Version form adds "Version::"
};

class TextForms : public ::testing::TestWithParam<FormCase> {};

// The display form written into memory of the length display_size() gives, and whether it is
// all ASCII by the bits write_display() returns.
template <class T>
void expect_exact_display(const T& value, const std::string& expected) {
    std::string out(display_size(value), '\0');
    const unsigned char bits = write_display(out.data(), value);
    EXPECT_EQ(out, expected);
    bool ascii = true;
    for (const char c : expected) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    EXPECT_EQ((bits & 0x80) == 0, ascii);
    // The staged form, where the value stages, is the same, and only plain ASCII stages.
    char staged[staged_bytes];
    if (const std::size_t size = stage_display(staged, value); size != not_staged) {
        EXPECT_EQ(std::string(staged, size), expected);
        EXPECT_TRUE(ascii) << expected;
    }
}

// The debug form written into memory of the length debug_size() gives; write_debug() answers
// false exactly when some string in the form needs an escape.
template <class T>
void expect_exact_debug(const T& value, const std::string& expected) {
    // The writer may store a few bytes at a time: the guard bytes after the end must stay as
    // they were.
    constexpr std::size_t guard = 16;
    const std::size_t size = debug_size(value);
    std::string memory(size + guard, '\xA5');
    const bool plain = write_debug(memory.data(), value);
    EXPECT_EQ(memory.substr(size), std::string(guard, '\xA5')) << expected;
    const std::string out = memory.substr(0, size);
    const bool escapes = expected.find('\\') != std::string::npos ||
                         std::any_of(expected.begin(), expected.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    EXPECT_EQ(plain, !escapes) << expected;
    if (plain) {
        EXPECT_EQ(out, expected);
    }
}

TEST_P(TextForms, DisplayAndDebug) {
    const auto& c = GetParam();
    EXPECT_EQ(display(c.value), c.display_text);
    EXPECT_EQ(debug(c.value), "Version::" + c.debug_text);
    expect_exact_display(c.value, c.display_text);
    expect_exact_debug(c.value, "Version::" + c.debug_text);
    c.value.visit([&](const auto& held) {
        EXPECT_EQ(display(held), c.display_text);
        EXPECT_EQ(debug(held), c.debug_text);
        expect_exact_display(held, c.display_text);
        expect_exact_debug(held, c.debug_text);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Examples, TextForms,
    ::testing::Values(
        FormCase{"plain", {SemVer{1, 2, 3, {}, {}}}, "1.2.3",
                 "SemVer { major: 1, minor: 2, patch: 3, rc: None, meta: None }"},
        FormCase{"rc_and_meta", {SemVer{1, 2, 3, Parts{"rc", "1"}, Parts{"build", "5"}}},
                 "1.2.3-rc.1+build.5",
                 "SemVer { major: 1, minor: 2, patch: 3, rc: Some([\"rc\", \"1\"]), meta: "
                 "Some([\"build\", \"5\"]) }"},
        FormCase{"empty_rc", {SemVer{1, 0, 0, Parts{}, {}}}, "1.0.0-",
                 "SemVer { major: 1, minor: 0, patch: 0, rc: Some([]), meta: None }"},
        FormCase{"empty_rc_and_meta", {SemVer{1, 0, 0, Parts{}, Parts{}}}, "1.0.0-+",
                 "SemVer { major: 1, minor: 0, patch: 0, rc: Some([]), meta: Some([]) }"},
        FormCase{"meta_only", {SemVer{1, 2, 3, {}, Parts{"build", "5"}}}, "1.2.3+build.5",
                 "SemVer { major: 1, minor: 2, patch: 3, rc: None, meta: Some([\"build\", \"5\"]) }"},
        FormCase{"largest",
                 {SemVer{4294967295u, 4294967295u, 4294967295u, {}, {}}},
                 "4294967295.4294967295.4294967295",
                 "SemVer { major: 4294967295, minor: 4294967295, patch: 4294967295, rc: None, "
                 "meta: None }"},
        FormCase{"digit_counts", {SemVer{10, 99, 100, {}, {}}}, "10.99.100",
                 "SemVer { major: 10, minor: 99, patch: 100, rc: None, meta: None }"},
        FormCase{"more_digits", {SemVer{1000, 99999, 1000000000u, {}, {}}}, "1000.99999.1000000000",
                 "SemVer { major: 1000, minor: 99999, patch: 1000000000, rc: None, meta: None }"},
        FormCase{"long_lists", {SemVer{1, 0, 0, Parts{std::string(300, 'r'), "1"}, Parts{std::string(255, 'm')}}},
                 "1.0.0-" + std::string(300, 'r') + ".1+" + std::string(255, 'm'),
                 "SemVer { major: 1, minor: 0, patch: 0, rc: Some([\"" + std::string(300, 'r') +
                     "\", \"1\"]), meta: Some([\"" + std::string(255, 'm') + "\"]) }"},
        FormCase{"dotted_on_the_heap", {DotSeparated{{"2022", "4", "28", "13", "35", "59", std::string(40, 'z')}}},
                 "2022.4.28.13.35.59." + std::string(40, 'z'),
                 "DotSeparated { parts: [\"2022\", \"4\", \"28\", \"13\", \"35\", \"59\", \"" +
                     std::string(40, 'z') + "\"] }"},
        FormCase{"dotted", {DotSeparated{{"1", "2", "x-y"}}}, "1.2.x-y",
                 "DotSeparated { parts: [\"1\", \"2\", \"x-y\"] }"},
        FormCase{"dotted_empty", {DotSeparated{{}}}, "", "DotSeparated { parts: [] }"},
        FormCase{"dotted_to_the_slots_end", {DotSeparated{{"1", "22", "333", "4", "5", "66", "7"}}},
                 "1.22.333.4.5.66.7",
                 "DotSeparated { parts: [\"1\", \"22\", \"333\", \"4\", \"5\", \"66\", \"7\"] }"},
        FormCase{"dotted_items_of_eight_and_more", {DotSeparated{{"12345678", "123456789"}}},
                 "12345678.123456789", "DotSeparated { parts: [\"12345678\", \"123456789\"] }"},
        FormCase{"dotted_non_ascii_late", {DotSeparated{{"a", "b", "\u00e9"}}}, "a.b.\u00e9",
                 "DotSeparated { parts: [\"a\", \"b\", \"\u00e9\"] }"},
        FormCase{"other_filling_the_slot", {Other{std::string(Parts::slot_bytes - 2, 'f')}},
                 std::string(Parts::slot_bytes - 2, 'f'),
                 "Other { value: \"" + std::string(Parts::slot_bytes - 2, 'f') + "\" }"},
        FormCase{"dotted_one", {DotSeparated{{"latest"}}}, "latest",
                 "DotSeparated { parts: [\"latest\"] }"},
        FormCase{"dot_inside_part", {DotSeparated{{"a.b", "c"}}}, "a.b.c",
                 "DotSeparated { parts: [\"a.b\", \"c\"] }"},
        FormCase{"dotted_escapes", {DotSeparated{{"a\"", "b\\"}}}, "a\".b\\",
                 "DotSeparated { parts: [\"a\\\"\", \"b\\\\\"] }"},
        FormCase{"other", {Other{"nightly"}}, "nightly", "Other { value: \"nightly\" }"},
        FormCase{"other_on_the_heap", {Other{std::string(300, 'o')}}, std::string(300, 'o'),
                 "Other { value: \"" + std::string(300, 'o') + "\" }"},
        FormCase{"other_empty", {Other{""}}, "", "Other { value: \"\" }"},
        FormCase{"escapes", {Other{"q\"b\\n\n'"}}, "q\"b\\n\n'",
                 "Other { value: \"q\\\"b\\\\n\\n'\" }"},
        FormCase{"controls", {Other{std::string("\0\t\r\x07\x7f", 5)}},
                 std::string("\0\t\r\x07\x7f", 5), "Other { value: \"\\0\\t\\r\\u{7}\\u{7f}\" }"},
        FormCase{"unicode", {Other{"\u00e9\u00a0e\u0301\u200b\u2028\u3000\U000E0001\U0001F600"}},
                 "\u00e9\u00a0e\u0301\u200b\u2028\u3000\U000E0001\U0001F600",
                 "Other { value: \"\u00e9\\u{a0}e\\u{301}\\u{200b}\\u{2028}\\u{3000}\\u{e0001}"
                 "\U0001F600\" }"},
        FormCase{"unassigned_and_private", {Other{"\u0378\ue000 ~"}}, "\u0378\ue000 ~",
                 "Other { value: \"\\u{378}\\u{e000} ~\" }"},
        FormCase{"escapes_in_lists", {SemVer{0, 0, 0, Parts{"a\tb"}, Parts{"\""}}}, "0.0.0-a\tb+\"",
                 "SemVer { major: 0, minor: 0, patch: 0, rc: Some([\"a\\tb\"]), meta: "
                 "Some([\"\\\"\"]) }"}),
    [](const auto& info) { return std::string(info.param.name); });

// Numbers of every digit count, at both ends of each, in both forms.
TEST(TextForms, NumbersOfEveryDigitCount) {
    std::vector<std::uint32_t> numbers = {0, 4294967295u};
    for (std::uint64_t p = 10; p <= 1000000000u; p *= 10) {
        for (const std::uint64_t n : {p - 1, p, p + 1, p * 5 + 7}) {
            if (n <= 4294967295u) numbers.push_back(static_cast<std::uint32_t>(n));
        }
    }
    for (const std::uint32_t n : numbers) {
        const std::string digits = std::to_string(n);
        const SemVer v{n, 7, n, {}, {}};
        expect_exact_display(v, digits + ".7." + digits);
        expect_exact_debug(v, "SemVer { major: " + digits + ", minor: 7, patch: " + digits + ", rc: None, meta: None }");
    }
}

// Which values stage their display form: short ones, so that the common str() takes that path.
TEST(TextForms, ShortValuesStage) {
    char staged[staged_bytes];
    EXPECT_EQ(stage_display(staged, Version{SemVer{1, 2, 3, {}, {}}}), 5u);
    EXPECT_EQ(stage_display(staged, Version{DotSeparated{{"1", "2"}}}), 3u);
    EXPECT_EQ(stage_display(staged, Version{DotSeparated{{"1", "22", "333", "4", "5", "66", "7"}}}), 17u);
    EXPECT_EQ(stage_display(staged, Version{Other{"latest"}}), 6u);
    EXPECT_EQ(stage_display(staged, Version{SemVer{1, 2, 3, Parts{"rc"}, {}}}), not_staged);
    EXPECT_EQ(stage_display(staged, Version{Other{std::string(Parts::slot_bytes, 'x')}}), not_staged);
    EXPECT_EQ(stage_display(staged, Version{DotSeparated{{"a", "\u00e9"}}}), not_staged);
}

// A staged form is copied into memory of exactly its length, in moves that may cover bytes twice:
// every length a form can stage arrives whole, and nothing is written before or after it.
TEST(TextForms, StagedFormsAreCopiedExactly) {
    constexpr std::size_t guard = 8;
    std::string staged(staged_bytes, '\0');
    for (std::size_t k = 0; k < staged.size(); ++k) staged[k] = static_cast<char>('0' + k % 64);
    for (std::size_t n = 0; n <= staged_bytes; ++n) {
        std::string memory(guard + n + guard, '#');
        copy_staged(memory.data() + guard, staged.data(), n);
        EXPECT_EQ(memory, std::string(guard, '#') + staged.substr(0, n) + std::string(guard, '#')) << n;
    }
}

TEST(TextForms, AllPrintableAsciiIsUnchangedButQuoteAndBackslash) {
    std::string all;
    for (char c = 0x20; c < 0x7f; ++c) all += c;
    std::string expected = "\"";
    for (char c : all) {
        if (c == '"' || c == '\\') expected += '\\';
        expected += c;
    }
    expected += '"';
    std::string out;
    append_debug_string(out, all);
    EXPECT_EQ(out, expected);
}

// Whether a list in its slot needs an escape is worked out a word at a time, with the bytes past
// its characters taken as harmless: every byte value, at every place of runs from one character
// to a slot's worth, as one item, cut in two there and as one item a byte where the slot has room,
// and after empty items that fill the slot.
TEST(TextForms, SlotListsNeedAnEscapeExactlyWhenOneOfTheirBytesDoes) {
    const auto escapes = [](unsigned char b) { return b < 0x20 || b >= 0x7F || b == '"' || b == '\\'; };
    int lists = 0;
    for (std::size_t chars = 1; 2 + chars <= Parts::slot_bytes; ++chars) {
        for (std::size_t at = 0; at < chars; ++at) {
            for (int b = 0; b < 256; ++b) {
                std::string run(chars, 'x');
                run[at] = static_cast<char>(b);
                std::vector<std::vector<std::string>> cuts = {{run}};
                if (3 + chars <= Parts::slot_bytes) cuts.push_back({run.substr(0, at), run.substr(at)});
                if (1 + 2 * chars <= Parts::slot_bytes) {
                    cuts.emplace_back();
                    for (const char c : run) cuts.back().emplace_back(1, c);
                }
                // After as many empty items as the slot holds: the characters end at its end.
                cuts.emplace_back(Parts::slot_bytes - 2 - chars, "");
                cuts.back().push_back(run);
                for (const auto& items : cuts) {
                    const DotSeparated value{Parts(items)};
                    ASSERT_FALSE(value.parts.on_heap()) << chars;
                    std::string memory(debug_size(value) + 16, '\0');
                    ASSERT_EQ(write_debug(memory.data(), value), !escapes(static_cast<unsigned char>(b)))
                        << "byte " << b << " at " << at << " of " << chars << " in " << items.size() << " items";
                    ++lists;
                }
            }
        }
    }
    EXPECT_GT(lists, 100000);
}

TEST(TextForms, MalformedUtf8DoesNotCrash) {
    std::string out;
    append_debug_string(out, std::string("\xff\xc3", 2));
    EXPECT_EQ(out, "\"\uFFFD\uFFFD\"");
}

int sign(int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

TEST(Ordering, SemVerRules) {
    const SemVer release{1, 0, 0, {}, {}};
    const SemVer with_meta{1, 0, 0, {}, Parts{"b"}};
    const SemVer rc1{1, 0, 0, Parts{"rc", "1"}, {}};
    const SemVer rc10{1, 0, 0, Parts{"rc", "10"}, {}};
    const SemVer rc9{1, 0, 0, Parts{"rc", "9"}, {}};
    const SemVer empty_rc{1, 0, 0, Parts{}, {}};
    EXPECT_EQ(compare(release, with_meta), 0);
    EXPECT_TRUE(equal(release, with_meta));
    EXPECT_EQ(sign(compare(rc1, release)), -1);
    EXPECT_EQ(sign(compare(release, rc1)), 1);
    EXPECT_EQ(sign(compare(rc10, rc9)), -1);
    EXPECT_EQ(sign(compare(empty_rc, SemVer{1, 0, 0, Parts{"0"}, {}})), -1);
    EXPECT_EQ(sign(compare(empty_rc, release)), -1);
    EXPECT_FALSE(equal(empty_rc, release));
    EXPECT_EQ(sign(compare(SemVer{1, 10, 0, {}, {}}, SemVer{1, 9, 0, {}, {}})), 1);
}

TEST(Ordering, TextIsUnsignedBytes) {
    EXPECT_LT(compare_text("B", "a"), 0);
    EXPECT_LT(compare_text("z", "\u00e9"), 0);
    EXPECT_LT(compare_text("", "a"), 0);
    EXPECT_LT(compare_text("10", "9"), 0);
    EXPECT_EQ(compare_text("ab", "ab"), 0);
    EXPECT_GT(compare_text(std::string_view("a\0", 2), "a"), 0);
    EXPECT_LT(compare_lists(Parts{}, Parts{"a"}), 0);
    EXPECT_LT(compare_lists(Parts{"a"}, Parts{"a", "b"}), 0);
}

// Lists of every layout: inline, on the heap, with lengths of one byte and of five, with long
// shared prefixes and with bytes above 0x7F. Every pair is ordered as the items' byte strings.
TEST(Ordering, ListsOfEveryLayoutAgreeWithTheItems) {
    using Items = std::vector<std::string>;
    const std::string x17(17, 'x'), a254(254, 'a'), a255(255, 'a');
    const std::vector<Items> lists = {
        {}, {""}, {"", ""}, {"a"}, {"a", ""}, {"a", "b"}, {"ab"}, {"b"},
        {"1", "2", "1", "0"}, {"1", "2", "3", "4"}, {"1", "2", "3", "4", "5", "6", "7", "8", "9"},
        {"1", "10"}, {"1", "9"}, {std::string("a\0", 2)}, {"\x80"}, {"\x7F"},
        {x17}, {x17 + "a"}, {x17 + "b"}, {x17, "a"}, {x17, "b"}, {x17 + x17, "a"},
        {a254}, {a254 + "b"}, {a255}, {a255, "b"}, {a255 + "b"}, {a255 + "a", "c"}, {"a", a255},
        {"a", a255, "c"}, {"a", a255 + "b"}, {"2022", "4", "28", "13", "35", "59"},
        {"2022", "4", "28", "13", "35", "6"},
    };
    for (const Items& a : lists) {
        for (const Items& b : lists) {
            const int expected = a < b ? -1 : (b < a ? 1 : 0);
            const Parts pa(a), pb(b);
            EXPECT_EQ(compare_lists(pa, pb), expected) << a.size() << " / " << b.size();
            EXPECT_EQ(compare_lists(pa.view(), pb.view()), expected) << a.size() << " / " << b.size();
            EXPECT_EQ(equal_lists(pa, pb), expected == 0);
            EXPECT_EQ(compare(DotSeparated{pa}, DotSeparated{pb}), expected);
        }
    }
}

// Random pairs of lists that share a prefix and then part, in every shape a slot holds: from none
// to a slot's worth of items, characters up to the slot's end, empty items, and bytes on both
// sides of 0x7F, next to lists that went to the heap.
TEST(Ordering, RandomListsThatShareAPrefixAgreeWithTheItems) {
    using Items = std::vector<std::string>;
    const std::string alphabet("\x00" "a" "b" "\x7F" "\x80" "\xFF", 6);
    std::mt19937 rng(20261217);
    auto below = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
    auto random_item = [&](unsigned max_length) {
        std::string item;
        for (unsigned k = below(max_length + 1); k > 0; --k) item += alphabet[below(alphabet.size())];
        return item;
    };
    auto random_list = [&]() {
        Items items;
        const unsigned count = below(Parts::slot_bytes);
        // Many items are kept short so that the list still fits in the slot.
        for (unsigned k = 0; k < count; ++k) items.push_back(random_item(below(4) == 0 ? 6 : 1));
        return items;
    };
    int inline_pairs = 0;
    for (int round = 0; round < 20000; ++round) {
        Items a = random_list();
        Items b = a;
        // Part the two somewhere: change, drop or add an item, or change one byte of one.
        switch (below(4)) {
            case 0: if (!b.empty()) b[below(b.size())] = random_item(3); break;
            case 1: if (!b.empty()) b.pop_back(); break;
            case 2: b.push_back(random_item(2)); break;
            default:
                if (!b.empty() && !b.back().empty()) b.back()[below(b.back().size())] = alphabet[below(6)];
        }
        for (int swap = 0; swap < 2; ++swap) {
            const int expected = a < b ? -1 : (b < a ? 1 : 0);
            // Each slot alone on the heap, so that a read past its end meets a sanitizer.
            const auto pa = std::make_unique<Parts>(a), pb = std::make_unique<Parts>(b);
            inline_pairs += !pa->on_heap() && !pb->on_heap();
            ASSERT_EQ(compare_lists(*pa, *pb), expected) << ::testing::PrintToString(a) << " / "
                                                         << ::testing::PrintToString(b);
            std::swap(a, b);
        }
    }
    // A good share of the pairs must have taken the slot's path (both lists inline).
    EXPECT_GT(inline_pairs, 10000);
}

TEST(Ordering, VersionKindsComeFirst) {
    const Version semver{SemVer{99, 0, 0, {}, {}}};
    const Version dotted{DotSeparated{{"0"}}};
    const Version other{Other{"a"}};
    EXPECT_LT(compare(semver, dotted), 0);
    EXPECT_LT(compare(dotted, other), 0);
    EXPECT_GT(compare(other, semver), 0);
    EXPECT_FALSE(equal(Version{DotSeparated{{}}}, Version{Other{""}}));
    EXPECT_TRUE(equal(Version{SemVer{1, 2, 3, {}, Parts{"x"}}}, Version{SemVer{1, 2, 3, {}, {}}}));
}

}  // namespace

// The compact list layout: lists inline and on the heap, copies and moves, and the two lists of a
// semantic version sharing one block.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "package/version/grammar_testing.hpp"
#include "package/version/mod.hpp"

namespace {

using namespace movra::version;

std::vector<std::string> items_of(PartsView view) {
    return {view.begin(), view.end()};
}

// Lists whose count byte, offset bytes and characters just fit in the slot, and just do not.
std::vector<std::vector<std::string>> boundary_lists() {
    const std::size_t room = Parts::slot_bytes - 1;  // after the count byte
    std::vector<std::vector<std::string>> lists = {
        {},
        {""},
        {"", ""},
        {std::string(room - 1, 'a')},               // fits: 1 offset + room-1 characters
        {std::string(room, 'a')},                   // one byte too many
        std::vector<std::string>(room / 2, "x"),    // fits
        std::vector<std::string>(room / 2 + 1, "x"),  // does not
        {std::string(300, 'q'), "", "r"},           // an item longer than a one-byte offset
    };
    return lists;
}

TEST(Parts, KeepsItemsAcrossTheInlineLimit) {
    const std::size_t room = Parts::slot_bytes - 1;
    for (const auto& items : boundary_lists()) {
        std::size_t chars = 0;
        for (const auto& item : items) chars += item.size();
        const Parts parts(items);
        SCOPED_TRACE(testing::Message() << items.size() << " items, " << chars << " bytes");
        EXPECT_EQ(parts.on_heap(), items.size() + chars > room);
        EXPECT_EQ(items_of(parts), items);
        EXPECT_EQ(parts.empty(), items.empty());

        // A copy is equal and independent of the original's storage.
        auto original = std::make_unique<Parts>(items);
        const Parts copy(*original);
        Parts assigned;
        assigned = *original;
        original.reset();
        EXPECT_EQ(items_of(copy), items);
        EXPECT_EQ(items_of(assigned), items);

        // A move leaves the source empty and usable.
        Parts source(items);
        Parts moved(std::move(source));
        EXPECT_EQ(items_of(moved), items);
        EXPECT_TRUE(source.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is defined
        source = moved;
        EXPECT_EQ(items_of(source), items);
    }
}

// Counts and lengths are kept in four bytes: a list that needs more is refused before anything
// is written (std::bad_alloc, which the module raises as MemoryError).
TEST(Parts, ListsBeyondFourByteLengthsAreRefused) {
    list_layout::Shape fits;
    fits.add_item(item_length::max);
    EXPECT_NO_THROW(list_layout::check(fits));
    if constexpr (sizeof(std::size_t) > 4) {
        list_layout::Shape long_item;
        long_item.add_item(std::size_t{item_length::max} + 1);
        EXPECT_THROW(list_layout::check(long_item), std::bad_alloc);
        list_layout::Shape many_items;
        many_items.count = std::size_t{0xFFFFFFFFu} + 1;
        EXPECT_THROW(list_layout::check(many_items), std::bad_alloc);
    }
}

TEST(Parts, DottedTextSplitsOnEveryDot) {
    EXPECT_EQ(items_of(Parts::from_dotted("")), std::vector<std::string>{});
    EXPECT_EQ(items_of(Parts::from_dotted("1.2.3")), (std::vector<std::string>{"1", "2", "3"}));
    std::string long_text;
    std::vector<std::string> expected;
    for (int i = 0; i < 100; ++i) {
        expected.push_back("p" + std::to_string(i));
        long_text += (i ? "." : "") + expected.back();
    }
    const Parts long_parts = Parts::from_dotted(long_text);
    EXPECT_TRUE(long_parts.on_heap());
    EXPECT_EQ(items_of(long_parts), expected);
}

// Long dotted texts are matched and copied in one pass, into room for the longest list the text
// could hold. A smaller list gives back what it did not use and is then as compact as one built
// from its items; a list of a megabyte and more keeps an unused stretch inside its block (its
// pages are never touched), which copies and comparisons must step over.
TEST(Parts, ListsCopiedWhileMatchedReadBackWhole) {
    for (const std::size_t items : {40u, 3000u, 700000u}) {
        std::string text;
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < items; ++i) {
            expected.push_back(i % 1000 == 7 ? std::string(300, 'L') : std::to_string(i % 10));
            text += (i ? "." : "") + expected.back();
        }
        SCOPED_TRACE(text.size());
        auto matched = match_dot_separated(text);
        ASSERT_TRUE(std::holds_alternative<DotSeparated>(matched));
        const DotSeparated& v = std::get<DotSeparated>(matched);
        EXPECT_EQ(items_of(v.parts), expected);
        const Parts copy = v.parts;
        EXPECT_EQ(items_of(copy), expected);
        EXPECT_TRUE(equal_lists(copy, Parts(expected)));
        EXPECT_EQ(display(v), text);
        const std::size_t compact = Parts(expected).heap_bytes();
        if (text.size() < (std::size_t{1} << 20)) {
            EXPECT_EQ(v.parts.heap_bytes(), compact);
        } else {
            EXPECT_EQ(v.parts.heap_bytes(), compact + (items - 1));  // the room the dots took
        }
    }
}

TEST(SemVerLists, SettersKeepTheOtherList) {
    SemVer v{1, 2, 3, Parts{"rc", "1"}, Parts{"build", "5"}};
    v.set_rc(Parts{"beta"});
    EXPECT_EQ(items_of(*v.rc()), (std::vector<std::string>{"beta"}));
    EXPECT_EQ(items_of(*v.meta()), (std::vector<std::string>{"build", "5"}));

    v.set_meta(std::nullopt);
    EXPECT_FALSE(v.meta().has_value());
    EXPECT_EQ(items_of(*v.rc()), (std::vector<std::string>{"beta"}));

    // Present but empty differs from absent.
    v.set_meta(Parts{});
    ASSERT_TRUE(v.meta().has_value());
    EXPECT_TRUE(v.meta()->empty());

    v.set_rc(std::nullopt);
    v.set_meta(std::nullopt);
    EXPECT_EQ(display(v), "1.2.3");
}

TEST(SemVerLists, ItemsOfEveryLengthClass) {
    // Lengths below 255 take one byte; 255 and above take five.
    const std::vector<std::string> rc = {std::string(254, 'a'), std::string(255, 'b'), "", "c"};
    const std::vector<std::string> meta = {std::string(70000, 'm'), "n"};
    const SemVer v{1, 2, 3, Parts(rc), Parts(meta)};
    EXPECT_EQ(items_of(*v.rc()), rc);
    EXPECT_EQ(items_of(*v.meta()), meta);
    EXPECT_EQ((*v.meta())[1], "n");
    const SemVer copy = v;
    EXPECT_EQ(items_of(*copy.meta()), meta);
    EXPECT_EQ(items_of(Parts::from_dotted(std::string(300, 'x') + ".y")),
              (std::vector<std::string>{std::string(300, 'x'), "y"}));
}

TEST(SemVerLists, SetterAcceptsAViewOfItsOwnLists) {
    SemVer v{0, 0, 0, Parts{"a", "bb"}, Parts{"ccc"}};
    v.set_rc(v.meta());
    EXPECT_EQ(display(v), "0.0.0-ccc+ccc");
    v.set_meta(v.rc());
    EXPECT_EQ(display(v), "0.0.0-ccc+ccc");

    const SemVer copy = v;
    v.set_rc(Parts{"z"});
    EXPECT_EQ(display(copy), "0.0.0-ccc+ccc");
    EXPECT_EQ(display(v), "0.0.0-z+ccc");
}

TEST(VersionValue, CopiesMovesAndReassignsAcrossKinds) {
    Version v{SemVer{1, 0, 0, Parts{"rc"}, std::nullopt}};
    const Version copy = v;
    v = Version{DotSeparated{Parts::from_dotted("a.b.c.d.e.f.g.h.i.j.k.l")}};
    EXPECT_EQ(v.kind(), Version::dot_separated_kind);
    EXPECT_EQ(display(v), "a.b.c.d.e.f.g.h.i.j.k.l");
    EXPECT_EQ(display(copy), "1.0.0-rc");

    Version moved = std::move(v);
    EXPECT_EQ(display(moved), "a.b.c.d.e.f.g.h.i.j.k.l");
    moved = copy;
    EXPECT_TRUE(equal(moved, copy));
    moved = Version{Other{std::string(64, 'x')}};
    ASSERT_NE(moved.get_if<Other>(), nullptr);
    EXPECT_EQ(moved.get_if<Other>()->value(), std::string(64, 'x'));
    EXPECT_EQ(moved.get_if<SemVer>(), nullptr);
}

}  // namespace

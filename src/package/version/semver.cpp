// The semantic version: its lists' storage, its setters and the order of its pre-releases.
#include "package/version/semver.hpp"

#include <cstring>

namespace movra::version {

// Builds, replaces and orders the two lists of a semantic version, which share one heap block.
// Construction measures both lists, obtains the block with a placement for each, then writes the
// items there. A null block means both lists are empty, so whether a list was given at all is kept
// apart, in `present`.
unsigned char* ListPair::allocate(const list_layout::Shape& first, const list_layout::Shape& second,
                                  list_block::Placement* at) {
    if (first.count + second.count == 0) return nullptr;
    const list_layout::Shape shapes[lists] = {first, second};
    return list_block::allocate(shapes, lists, at);
}

ListPair::ListPair(PartsView first, PartsView second) {
    const auto s1 = list_layout::shape_of(first), s2 = list_layout::shape_of(second);
    list_block::Placement at[lists];
    block_ = allocate(s1, s2, at);
    // With both lists empty, `allocate` returns before filling `at`, so there is nowhere to write.
    if (block_ == nullptr) return;
    list_layout::write(at[0].lengths, at[0].chars, first);
    list_layout::write(at[1].lengths, at[1].chars, second);
}

ListPair ListPair::from_dotted(std::string_view first, std::string_view second) {
    return from_dotted(first, second, list_layout::shape_of_dotted(first), list_layout::shape_of_dotted(second));
}

// The shapes must describe these very texts, since they alone size the block: "rc.1" needs two
// items and three characters.
ListPair ListPair::from_dotted(std::string_view first, std::string_view second, const list_layout::Shape& s1,
                               const list_layout::Shape& s2) {
    ListPair pair;
    list_block::Placement at[lists];
    pair.block_ = allocate(s1, s2, at);
    if (pair.block_ == nullptr) return pair;
    list_layout::write_dotted(at[0].lengths, at[0].chars, first);
    list_layout::write_dotted(at[1].lengths, at[1].chars, second);
    return pair;
}

ListPair& ListPair::operator=(const ListPair& other) {
    if (this != &other) {
        // Copying first keeps the old lists if the allocation throws.
        ListPair copy(other);
        *this = std::move(copy);
    }
    return *this;
}

ListPair& ListPair::operator=(ListPair&& other) noexcept {
    if (this != &other) {
        std::free(block_);
        block_ = other.block_;
        other.block_ = nullptr;
    }
    return *this;
}

SemVer::SemVer(std::uint32_t major_, std::uint32_t minor_, std::uint32_t patch_,
               std::optional<PartsView> rc_, std::optional<PartsView> meta_)
    : present(static_cast<std::uint8_t>((rc_ ? has_rc : 0) | (meta_ ? has_meta : 0))),
      major(major_),
      minor(minor_),
      patch(patch_),
      lists(rc_.value_or(PartsView{}), meta_.value_or(PartsView{})) {}

void SemVer::set_rc(std::optional<PartsView> rc_) {
    // The kept list is a view into the old block, which is freed only after the new one is filled.
    lists = ListPair(rc_.value_or(PartsView{}), lists.second());
    // An empty list still sets its bit: `present` 2 becomes 3, while nullopt leaves 2.
    present = static_cast<std::uint8_t>((present & ~has_rc) | (rc_ ? has_rc : 0));
}

void SemVer::set_meta(std::optional<PartsView> meta_) {
    lists = ListPair(lists.first(), meta_.value_or(PartsView{}));
    present = static_cast<std::uint8_t>((present & ~has_meta) | (meta_ ? has_meta : 0));
}

int compare_pre_releases(const SemVer& a, const SemVer& b) noexcept {
    const bool a_rc = (a.present & SemVer::has_rc) != 0;
    const bool b_rc = (b.present & SemVer::has_rc) != 0;
    // Without a pre-release, 1.0.0 ranks above 1.0.0-rc (1) and ties with another plain 1.0.0 (0).
    if (!a_rc) return b_rc ? 1 : 0;
    if (!b_rc) return -1;
    return compare_lists(a.lists.first(), b.lists.first());
}

}  // namespace movra::version

// The semantic version value: three numbers, an optional pre-release list and an optional build
// list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/attributes.hpp"
#include "package/version/kind.hpp"
#include "package/version/lists.hpp"

namespace movra::version {

// A semantic version's two lists in one heap block of two lists (see the picture at the top of
// lists.hpp), none while both are empty.
class ListPair {
public:
    ListPair() noexcept = default;
    ListPair(PartsView first, PartsView second);
    // The items of two dotted lists (see Parts::from_dotted).
    static ListPair from_dotted(std::string_view first, std::string_view second);
    // The same when their shapes are known already.
    static ListPair from_dotted(std::string_view first, std::string_view second,
                                const list_layout::Shape& first_shape, const list_layout::Shape& second_shape);

    ListPair(const ListPair& other)
        : block_(other.block_ != nullptr ? list_block::copy(other.block_, lists) : nullptr) {}
    ListPair(ListPair&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
    ListPair& operator=(const ListPair& other);
    ListPair& operator=(ListPair&& other) noexcept;
    ~ListPair() {
        // Most semantic versions have neither list: no call for them.
        if (block_ != nullptr) std::free(block_);
    }

    MOVRA_ALWAYS_INLINE PartsView first() const noexcept { return view(0); }
    MOVRA_ALWAYS_INLINE PartsView second() const noexcept { return view(1); }

private:
    static constexpr std::size_t lists = 2;
    MOVRA_ALWAYS_INLINE PartsView view(std::size_t which) const noexcept {
        return block_ != nullptr ? list_block::view(block_, lists, which) : PartsView{};
    }
    // A block for two lists of these shapes, or none when both are empty.
    static unsigned char* allocate(const list_layout::Shape& first, const list_layout::Shape& second,
                                   list_block::Placement* at);

    unsigned char* block_ = nullptr;
};

// The first byte of every kind of value names the kind, so that a Version can tell which one it
// holds without a separate tag (see mod.hpp). Every data member is public, as that sharing needs.
struct SemVer {
    static constexpr Kind kind = semver_kind;
    std::uint8_t kind_tag = kind;
    std::uint8_t present = 0;  // has_rc | has_meta
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;
    ListPair lists;  // pre-release identifiers (after "-"), then build identifiers (after "+")

    static constexpr std::uint8_t has_rc = 1;
    static constexpr std::uint8_t has_meta = 2;

    SemVer() noexcept = default;
    SemVer(std::uint32_t major_, std::uint32_t minor_, std::uint32_t patch_,
           std::optional<PartsView> rc_ = std::nullopt, std::optional<PartsView> meta_ = std::nullopt);

    // Pre-release identifiers; ordered.
    MOVRA_ALWAYS_INLINE std::optional<PartsView> rc() const noexcept {
        if ((present & has_rc) == 0) return std::nullopt;
        return lists.first();
    }
    // Build identifiers; never ordered.
    MOVRA_ALWAYS_INLINE std::optional<PartsView> meta() const noexcept {
        if ((present & has_meta) == 0) return std::nullopt;
        return lists.second();
    }
    void set_rc(std::optional<PartsView> rc_);
    void set_meta(std::optional<PartsView> meta_);
};

// The source id names the class in the heading of a refused text's report; it is part of the
// interface and must not change.
inline constexpr std::string_view semver_source_id = "movra::package::version::semver::SemVer";

// The order of two values whose numbers are equal: a release above its pre-releases, then the
// pre-release lists. Out of line, so that the numbers' test stays small where it is inlined.
MOVRA_NOINLINE int compare_pre_releases(const SemVer& a, const SemVer& b) noexcept;

// The order of the three numbers alone: -1, 0 or 1.
inline int compare_numbers(const SemVer& a, const SemVer& b) noexcept {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    return 0;
}

// Precedence: the numbers, then a release above its pre-releases, then the pre-release lists:
// -1, 0 or 1. Build identifiers take no part. Inline, as sorting calls little else.
inline int compare(const SemVer& a, const SemVer& b) noexcept {
    if (const int r = compare_numbers(a, b); r != 0) return r;
    return compare_pre_releases(a, b);
}

inline bool equal(const SemVer& a, const SemVer& b) noexcept {
    if (a.major != b.major || a.minor != b.minor || a.patch != b.patch) return false;
    const bool a_rc = (a.present & SemVer::has_rc) != 0;
    if (a_rc != ((b.present & SemVer::has_rc) != 0)) return false;
    return !a_rc || equal_lists(a.lists.first(), b.lists.first());
}

}  // namespace movra::version

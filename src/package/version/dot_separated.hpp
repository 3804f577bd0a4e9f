// The dot-separated list value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/attributes.hpp"
#include "package/version/kind.hpp"
#include "package/version/lists.hpp"

namespace movra::version {

struct DotSeparated {
    static constexpr Kind kind = dot_separated_kind;
    std::uint8_t kind_tag = kind;  // shared first byte, see SemVer
    Parts parts;

    DotSeparated() noexcept = default;
    explicit DotSeparated(Parts parts_) noexcept : parts(std::move(parts_)) {}
};

// The source id names the class in the heading of a refused text's report; it is part of the
// interface and must not change.
inline constexpr std::string_view dot_separated_source_id =
    "movra::package::version::dot_separated::DotSeparated";

// -1, 0 or 1.
MOVRA_ALWAYS_INLINE inline int compare(const DotSeparated& a, const DotSeparated& b) noexcept {
    return compare_lists(a.parts, b.parts);
}
inline bool equal(const DotSeparated& a, const DotSeparated& b) noexcept {
    return equal_lists(a.parts, b.parts);
}

}  // namespace movra::version

// The single-identifier value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "package/version/kind.hpp"
#include "package/version/lists.hpp"

namespace movra::version {

struct Other {
    static constexpr Kind kind = other_kind;
    std::uint8_t kind_tag = kind;  // shared first byte, see SemVer
    // Exactly one item, the value: a list, so that a short value lives in the slot unallocated.
    Parts text;

    Other() : text(Parts::single({})) {}
    explicit Other(std::string_view value_) : text(Parts::single(value_)) {}

    // A moved-from value reads as empty.
    std::string_view value() const noexcept { return text.empty() ? std::string_view{} : text[0]; }
};

// The source id names the class in the heading of a refused text's report; it is part of the
// interface and must not change.
inline constexpr std::string_view other_source_id = "movra::package::version::other::Other";

// -1, 0 or 1.
inline int compare(const Other& a, const Other& b) noexcept { return compare_text(a.value(), b.value()); }
inline bool equal(const Other& a, const Other& b) noexcept { return equal_text(a.value(), b.value()); }

}  // namespace movra::version

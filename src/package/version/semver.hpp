// The semantic version value: three numbers, an optional pre-release list and an optional build list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "package/version/text.hpp"

namespace movra::version {

struct SemVer {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;
    std::optional<Parts> rc;    // pre-release identifiers, after "-"
    std::optional<Parts> meta;  // build identifiers, after "+"; never ordered
};

inline constexpr std::string_view semver_source_id = "movra::package::version::semver::SemVer";

void append_display(std::string& out, const SemVer& v);
void append_debug(std::string& out, const SemVer& v);

// Numbers first; then a release ranks above its pre-releases; meta takes no part.
int compare(const SemVer& a, const SemVer& b) noexcept;
bool equal(const SemVer& a, const SemVer& b) noexcept;

// The whole text as a semantic version, or the parse-failure message.
std::variant<SemVer, std::string> parse_semver(std::string_view text);

}  // namespace movra::version

// Entry points of the grammar that only the tests call: the one-pass scans returning the value,
// held by the tests to the same results as the productions (settle_*, grammar.hpp).
#pragma once

#include <optional>
#include <string_view>

#include "package/version/grammar.hpp"

namespace movra::version {

// A semantic version or a dotted list, or nullopt for any other text.
std::optional<Version> scan_version(std::string_view text);
// The same for each kind alone: the value when the text matches, nullopt otherwise.
std::optional<SemVer> scan_semver(std::string_view text);
std::optional<DotSeparated> scan_dot_separated(std::string_view text);
std::optional<Other> scan_other(std::string_view text);

}  // namespace movra::version

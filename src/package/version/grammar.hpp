// The matchers of the four version grammars; a failed match reports a ParseError.
#pragma once

#include <optional>
#include <string_view>
#include <variant>

#include "package/version/mod.hpp"
#include "parse/parse_error.hpp"

namespace movra::version {

using parse::ExpectedItem;
using parse::ParseError;

template <class T>
using Match = std::variant<T, ParseError>;

// Each matcher is anchored at both ends of `text`.
Match<SemVer> match_semver(std::string_view text);
Match<DotSeparated> match_dot_separated(std::string_view text);
Match<Other> match_other(std::string_view text);
Match<Version> match_version(std::string_view text);

// The common case of match_version in one pass: a semantic version or a dotted list, or nullopt
// for any other text (which match_version then settles).
std::optional<Version> scan_version(std::string_view text);
// The same for each kind alone: the value when the text matches, nullopt otherwise.
std::optional<SemVer> scan_semver(std::string_view text);
std::optional<DotSeparated> scan_dot_separated(std::string_view text);
std::optional<Other> scan_other(std::string_view text);

// The same, constructing the value in the raw storage given (of the value's size and alignment)
// when the text matches; nothing is constructed when it returns false.
bool scan_into(std::string_view text, Version* storage);
bool scan_into(std::string_view text, SemVer* storage);
bool scan_into(std::string_view text, DotSeparated* storage);
bool scan_into(std::string_view text, Other* storage);

// The same match made by the grammar's productions alone, without the one-pass scan that serves
// accepted texts first; tests hold the two to the same results.
Match<Version> match_version_by_productions(std::string_view text);

}  // namespace movra::version

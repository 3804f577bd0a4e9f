// The four version grammars as a constructor runs them: the one-pass scan into the new value,
// then, for a text it turned down, the productions, which report a ParseError. Each is anchored
// at both ends of the text. (The tests' entry points are in grammar_testing.hpp.)
#pragma once

#include <string_view>
#include <variant>

#include "package/version/mod.hpp"
#include "parse/parse_error.hpp"

namespace movra::version {

using parse::ExpectedItem;
using parse::ParseError;

template <class T>
using Match = std::variant<T, ParseError>;

// The one-pass scan, constructing the value in the raw storage given (of the value's size and
// alignment) when the text matches; nothing is constructed when it returns false. It serves the
// common case, an accepted text (for Version also a single identifier).
bool scan_into(std::string_view text, Version* storage);
bool scan_into(std::string_view text, SemVer* storage);
bool scan_into(std::string_view text, DotSeparated* storage);
bool scan_into(std::string_view text, Other* storage);

// What becomes of a text that scan_into turned down: the grammar's productions alone settle it,
// reporting where it fails (or, as they are the rule, accepting it after all). A caller that has
// scanned comes here, so that no text is scanned twice.
Match<SemVer> settle_semver(std::string_view text);
Match<DotSeparated> settle_dot_separated(std::string_view text);
Match<Other> settle_other(std::string_view text);
Match<Version> settle_version(std::string_view text);

}  // namespace movra::version

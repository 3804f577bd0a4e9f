// The matchers of the four version grammars; a failed match reports a ParseError.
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

// Each matcher is anchored at both ends of `text`: the one-pass scan, then what settle_* does.
Match<SemVer> match_semver(std::string_view text);
Match<DotSeparated> match_dot_separated(std::string_view text);
Match<Other> match_other(std::string_view text);
Match<Version> match_version(std::string_view text);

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

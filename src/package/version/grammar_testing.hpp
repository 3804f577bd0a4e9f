// Entry points of the grammar that only the tests call, each built from the production family
// (grammar.hpp) exactly as a constructor runs it, so that the tests hold that family to its rule.
#pragma once

#include <new>
#include <optional>
#include <string_view>
#include <utility>

#include "package/version/grammar.hpp"

namespace movra::version {

// What scan_into builds for `text`, or nullopt when it turns the text down.
template <class V>
std::optional<V> scan_value(std::string_view text) {
    alignas(V) unsigned char raw[sizeof(V)];
    if (!scan_into(text, reinterpret_cast<V*>(raw))) return std::nullopt;
    V* const scanned = std::launder(reinterpret_cast<V*>(raw));
    std::optional<V> value(std::move(*scanned));
    scanned->~V();
    return value;
}

// A semantic version, a dotted list or an identifier, or nullopt for any other text.
inline std::optional<Version> scan_version(std::string_view text) { return scan_value<Version>(text); }
// The same for each kind alone: the value when the text matches, nullopt otherwise.
inline std::optional<SemVer> scan_semver(std::string_view text) { return scan_value<SemVer>(text); }
inline std::optional<DotSeparated> scan_dot_separated(std::string_view text) {
    return scan_value<DotSeparated>(text);
}
inline std::optional<Other> scan_other(std::string_view text) { return scan_value<Other>(text); }

// The whole match as a constructor makes it: the scan, then the productions for a text the scan
// turned down.
template <class V>
Match<V> match_with(std::string_view text, Match<V> (*settle)(std::string_view)) {
    if (auto scanned = scan_value<V>(text)) return std::move(*scanned);
    return settle(text);
}
inline Match<SemVer> match_semver(std::string_view text) { return match_with<SemVer>(text, settle_semver); }
inline Match<DotSeparated> match_dot_separated(std::string_view text) {
    return match_with<DotSeparated>(text, settle_dot_separated);
}
inline Match<Other> match_other(std::string_view text) { return match_with<Other>(text, settle_other); }
inline Match<Version> match_version(std::string_view text) { return match_with<Version>(text, settle_version); }

}  // namespace movra::version

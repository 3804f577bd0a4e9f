// The Version value: exactly one of the three kinds, in the kind order SemVer, DotSeparated, Other.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "package/version/dot_separated.hpp"
#include "package/version/other.hpp"
#include "package/version/semver.hpp"

namespace movra::version {

// The alternative index is the kind order: values of an earlier kind rank lower.
struct Version {
    std::variant<SemVer, DotSeparated, Other> value;
};

inline constexpr std::string_view version_source_id = "movra::package::version::Version";

void append_display(std::string& out, const Version& v);
void append_debug(std::string& out, const Version& v);

template <class T>
std::string display(const T& v) {
    std::string out;
    append_display(out, v);
    return out;
}

template <class T>
std::string debug(const T& v) {
    std::string out;
    append_debug(out, v);
    return out;
}

int compare(const Version& a, const Version& b) noexcept;
bool equal(const Version& a, const Version& b) noexcept;

// SemVer, then the dot-separated list, then Other; the first whole match decides the kind.
std::variant<Version, std::string> parse_version(std::string_view text);

}  // namespace movra::version

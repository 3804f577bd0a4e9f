// The Version value: forms and ordering of whichever kind it holds, and the combined parse.
#include "package/version/mod.hpp"

#include "diagnostics/report.hpp"
#include "package/version/display.hpp"
#include "package/version/grammar.hpp"

namespace movra::version {

void append_display(std::string& out, const Version& v) {
    append_measured(out, [&](auto& sink) { emit_display(sink, v); });
}

void append_debug(std::string& out, const Version& v) {
    append_measured(out, [&](auto& sink) { emit_debug(sink, v); });
}

int compare(const Version& a, const Version& b) noexcept {
    // Values of different kinds are ordered by kind alone.
    const auto ka = a.kind(), kb = b.kind();
    if (ka != kb) return ka < kb ? -1 : 1;
    switch (ka) {
        case Version::semver_kind: return compare(*a.get_if<SemVer>(), *b.get_if<SemVer>());
        case Version::dot_separated_kind:
            return compare(*a.get_if<DotSeparated>(), *b.get_if<DotSeparated>());
        default: return compare(*a.get_if<Other>(), *b.get_if<Other>());
    }
}

bool equal(const Version& a, const Version& b) noexcept {
    const auto k = a.kind();
    if (k != b.kind()) return false;
    switch (k) {
        case Version::semver_kind: return equal(*a.get_if<SemVer>(), *b.get_if<SemVer>());
        case Version::dot_separated_kind: return equal(*a.get_if<DotSeparated>(), *b.get_if<DotSeparated>());
        default: return equal(*a.get_if<Other>(), *b.get_if<Other>());
    }
}

std::variant<Version, std::string> parse_version(std::string_view text) {
    auto m = match_version(text);
    if (auto* v = std::get_if<Version>(&m)) return std::move(*v);
    return diagnostics::parse_failure_message(text, std::get<ParseError>(m), version_source_id);
}

}  // namespace movra::version

// The semantic version: text forms, ordering and the parse operation.
#include "package/version/semver.hpp"

#include "diagnostics/report.hpp"
#include "package/version/display.hpp"
#include "package/version/grammar.hpp"

namespace movra::version {

void append_display(std::string& out, const SemVer& v) {
    append_measured(out, [&](auto& sink) { emit_display(sink, v); });
}

void append_debug(std::string& out, const SemVer& v) {
    append_measured(out, [&](auto& sink) { emit_debug(sink, v); });
}

namespace {

int compare_numbers(std::uint32_t a, std::uint32_t b) noexcept { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

int compare(const SemVer& a, const SemVer& b) noexcept {
    if (const int r = compare_numbers(a.major, b.major); r != 0) return r;
    if (const int r = compare_numbers(a.minor, b.minor); r != 0) return r;
    if (const int r = compare_numbers(a.patch, b.patch); r != 0) return r;
    // A release ranks above every one of its pre-releases.
    if (!a.rc) return b.rc ? 1 : 0;
    if (!b.rc) return -1;
    return compare_lists(*a.rc, *b.rc);
}

bool equal(const SemVer& a, const SemVer& b) noexcept {
    if (a.major != b.major || a.minor != b.minor || a.patch != b.patch) return false;
    if (a.rc.has_value() != b.rc.has_value()) return false;
    return !a.rc || equal_lists(*a.rc, *b.rc);
}

std::variant<SemVer, std::string> parse_semver(std::string_view text) {
    auto m = match_semver(text);
    if (auto* v = std::get_if<SemVer>(&m)) return std::move(*v);
    return diagnostics::parse_failure_message(text, std::get<ParseError>(m), semver_source_id);
}

}  // namespace movra::version

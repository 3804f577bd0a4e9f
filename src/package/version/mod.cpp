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
    const auto ka = a.value.index(), kb = b.value.index();
    if (ka != kb) return ka < kb ? -1 : 1;
    switch (ka) {
        case 0: return compare(*std::get_if<0>(&a.value), *std::get_if<0>(&b.value));
        case 1: return compare(*std::get_if<1>(&a.value), *std::get_if<1>(&b.value));
        default: return compare(*std::get_if<2>(&a.value), *std::get_if<2>(&b.value));
    }
}

bool equal(const Version& a, const Version& b) noexcept {
    const auto k = a.value.index();
    if (k != b.value.index()) return false;
    switch (k) {
        case 0: return equal(*std::get_if<0>(&a.value), *std::get_if<0>(&b.value));
        case 1: return equal(*std::get_if<1>(&a.value), *std::get_if<1>(&b.value));
        default: return equal(*std::get_if<2>(&a.value), *std::get_if<2>(&b.value));
    }
}

std::variant<Version, std::string> parse_version(std::string_view text) {
    auto m = match_version(text);
    if (auto* v = std::get_if<Version>(&m)) return std::move(*v);
    return diagnostics::parse_failure_message(text, std::get<ParseError>(m), version_source_id);
}

}  // namespace movra::version

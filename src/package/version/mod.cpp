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

std::variant<Version, std::string> parse_version(std::string_view text) {
    auto m = match_version(text);
    if (auto* v = std::get_if<Version>(&m)) return std::move(*v);
    return diagnostics::parse_failure_message(text, std::get<ParseError>(m), version_source_id);
}

}  // namespace movra::version

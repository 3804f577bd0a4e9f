// The dot-separated list: text forms, ordering and the parse operation.
#include "package/version/dot_separated.hpp"

#include "diagnostics/report.hpp"
#include "package/version/display.hpp"
#include "package/version/grammar.hpp"

namespace movra::version {

void append_display(std::string& out, const DotSeparated& v) {
    append_measured(out, [&](auto& sink) { emit_display(sink, v); });
}

void append_debug(std::string& out, const DotSeparated& v) {
    append_measured(out, [&](auto& sink) { emit_debug(sink, v); });
}

std::variant<DotSeparated, std::string> parse_dot_separated(std::string_view text) {
    auto m = match_dot_separated(text);
    if (auto* v = std::get_if<DotSeparated>(&m)) return std::move(*v);
    return diagnostics::parse_failure_message(text, std::get<ParseError>(m),
                                              dot_separated_source_id);
}

}  // namespace movra::version

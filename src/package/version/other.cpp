// The single identifier: text forms, ordering and the parse operation.
#include "package/version/other.hpp"

#include "diagnostics/report.hpp"
#include "package/version/display.hpp"
#include "package/version/grammar.hpp"

namespace movra::version {

void append_display(std::string& out, const Other& v) {
    append_measured(out, [&](auto& sink) { emit_display(sink, v); });
}

void append_debug(std::string& out, const Other& v) {
    append_measured(out, [&](auto& sink) { emit_debug(sink, v); });
}

std::variant<Other, std::string> parse_other(std::string_view text) {
    auto m = match_other(text);
    if (auto* v = std::get_if<Other>(&m)) return std::move(*v);
    return diagnostics::parse_failure_message(text, std::get<ParseError>(m), other_source_id);
}

}  // namespace movra::version

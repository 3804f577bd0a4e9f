// The caret diagnostic of a failed parse, and the message the constructors raise with it.
#pragma once

#include <string>
#include <string_view>

#include "parse/parse_error.hpp"

namespace movra::diagnostics {

// The multi-line report; every line ends with LF. Colour follows the process-wide decision.
std::string render_parse_error(std::string_view text, const parse::ParseError& error,
                               std::string_view source_id);

// Same, with colour given explicitly (for tests).
std::string render_parse_error(std::string_view text, const parse::ParseError& error,
                               std::string_view source_id, bool colour);

// The report, followed by "\n\nStack backtrace:\n" and a trace when MOVRA_BACKTRACE asks for one.
std::string parse_failure_message(std::string_view text, const parse::ParseError& error,
                                  std::string_view source_id);

}  // namespace movra::diagnostics

// The caret diagnostic of a failed parse, and the message the constructors raise with it.
#pragma once

#include <cstddef>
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

// The report, followed by "\n\nStack backtrace:\n" and a trace when MOVRA_BACKTRACE asks for one
// (backtrace_requested()), or the fallback text that takes its place.
std::string parse_failure_message(std::string_view text, const parse::ParseError& error,
                                  std::string_view source_id);

// Same, with colour and the trace given explicitly (for tests).
std::string parse_failure_message(std::string_view text, const parse::ParseError& error,
                                  std::string_view source_id, bool colour, bool backtrace);

// Where write_failure_message puts a message: as code points, into storage it asks for once it has
// measured the message, or, for a message it does not write so, as UTF-8 text.
class MessageSink {
public:
    // Storage for `length` characters, none above `max_char`: `data` holds `width` bytes a
    // character (1, 2 or 4, enough for `max_char`).
    struct Storage {
        void* data = nullptr;
        unsigned width = 0;
    };

    // The storage, or a null `data` when it could not be made (nothing is written then).
    virtual Storage reserve(std::size_t length, char32_t max_char) noexcept = 0;

    // The whole message as UTF-8: one that carries a stack backtrace, a fallback text, or a report
    // whose input is not well-formed UTF-8.
    virtual void take_utf8(std::string_view message) noexcept = 0;

protected:
    ~MessageSink() = default;
};

// The message parse_failure_message makes, handed to `sink`: the report is laid out once, measured
// (characters and largest character) and written straight into the storage the sink gives, with no
// UTF-8 in between. May throw std::bad_alloc when even the fallback text cannot be made.
void write_failure_message(std::string_view text, const parse::ParseError& error,
                           std::string_view source_id, MessageSink& sink);

// Same, with colour and the trace given explicitly (for tests).
void write_failure_message(std::string_view text, const parse::ParseError& error,
                           std::string_view source_id, bool colour, bool backtrace, MessageSink& sink);

}  // namespace movra::diagnostics

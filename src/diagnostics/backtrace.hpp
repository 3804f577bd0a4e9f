// The stack backtrace that MOVRA_BACKTRACE adds to the message of a refused text.
#pragma once

#include <string>

namespace movra::diagnostics {

// A value of MOVRA_BACKTRACE that asks for a trace: set (not null), and anything but "0".
bool backtrace_wanted(const char* value) noexcept;

// MOVRA_BACKTRACE asks for a trace. The variable is read once per process, at the first call;
// later changes to the environment are not seen.
bool backtrace_requested() noexcept;

// The calling thread's stack, one frame a line, innermost first, without trailing whitespace.
std::string capture_backtrace();

}  // namespace movra::diagnostics

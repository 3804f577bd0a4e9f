// The stack backtrace that MOVRA_BACKTRACE adds to the message of a refused text.
#pragma once

#include <string>

namespace movra::diagnostics {

// MOVRA_BACKTRACE is set to anything but "0".
bool backtrace_requested() noexcept;

// The calling thread's stack, one frame a line, innermost first, without trailing whitespace.
std::string capture_backtrace();

}  // namespace movra::diagnostics

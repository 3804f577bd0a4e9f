// Conversions of Python values into field values, shared by keyword constructors and setters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "binding/ref.hpp"

namespace movra::binding {

// int (or any object with __index__) in 0..4294967295; the interpreter's errors propagate.
std::uint32_t convert_u32(PyObject* value);

// A str, as its UTF-8 text.
std::string convert_string(PyObject* value);

// Any sequence (never a str) of str, in iteration order.
std::vector<std::string> convert_string_list(PyObject* value);

// Re-raises an exact TypeError from a setter's conversion as
// "argument '<name>': <message>", keeping the original's __cause__; leaves any other error as is.
void prefix_type_error(const char* argument_name) noexcept;

}  // namespace movra::binding

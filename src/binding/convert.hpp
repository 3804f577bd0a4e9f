// Conversions of Python values: a str to its UTF-8 text, and values into fields (shared by keyword
// constructors and setters).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/attributes.hpp"
#include "binding/ref.hpp"

namespace movra::binding {

// int (or any object with __index__) in 0..4294967295; the interpreter's errors propagate.
std::uint32_t convert_u32(PyObject* value);

// The UTF-8 text of a str object that is not all ASCII, cached by the interpreter in the object.
std::string_view utf8_view_encoded(PyObject* str);

// The UTF-8 text of a str object, borrowed from the object (valid while it lives). An ASCII str
// already is its own UTF-8 text. Always inline: it is a few loads on the constructors' hot path.
MOVRA_ALWAYS_INLINE inline std::string_view utf8_view(PyObject* str) {
#if PY_VERSION_HEX < 0x030C0000
    const bool ascii = PyUnicode_IS_READY(str) && PyUnicode_IS_ASCII(str);
#else
    const bool ascii = PyUnicode_IS_ASCII(str);
#endif
    if (ascii) {
        return {static_cast<const char*>(PyUnicode_DATA(str)), static_cast<std::size_t>(PyUnicode_GET_LENGTH(str))};
    }
    return utf8_view_encoded(str);
}

// A str, as its UTF-8 text.
std::string convert_string(PyObject* value);

// Any sequence (never a str) of str, in iteration order.
std::vector<std::string> convert_string_list(PyObject* value);

// Re-raises an exact TypeError from a setter's conversion as
// "argument '<name>': <message>", keeping the original's __cause__; leaves any other error as is.
void prefix_type_error(const char* argument_name) noexcept;

}  // namespace movra::binding

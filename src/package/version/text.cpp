// Shared pieces of the display and debug forms, and the byte order of strings and lists.
#include "package/version/text.hpp"

#include <charconv>

#include "package/version/display.hpp"

namespace movra::version {

void append_decimal(std::string& out, std::uint32_t n) {
    char buf[10];
    const auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, r.ptr);
}

void append_debug_string(std::string& out, std::string_view s) {
    StringSink sink{out};
    emit_debug_string(sink, s);
}

void append_debug_list(std::string& out, const Parts& items) {
    StringSink sink{out};
    emit_debug_list(sink, items);
}

void append_debug_optional(std::string& out, const std::optional<Parts>& items) {
    StringSink sink{out};
    emit_debug_optional(sink, items);
}

}  // namespace movra::version

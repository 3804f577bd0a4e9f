// The single identifier: text forms and ordering.
#include "package/version/other.hpp"

#include "package/version/display.hpp"

namespace movra::version {

void append_display(std::string& out, const Other& v) {
    append_form(out, [&](auto& sink) { emit_display(sink, v); });
}

void append_debug(std::string& out, const Other& v) {
    append_form(out, [&](auto& sink) { emit_debug(sink, v); });
}

}  // namespace movra::version

// The dot-separated list: text forms and ordering.
#include "package/version/dot_separated.hpp"

#include "package/version/display.hpp"

namespace movra::version {

void append_display(std::string& out, const DotSeparated& v) {
    append_form(out, [&](auto& sink) { emit_display(sink, v); });
}

void append_debug(std::string& out, const DotSeparated& v) {
    append_form(out, [&](auto& sink) { emit_debug(sink, v); });
}

}  // namespace movra::version

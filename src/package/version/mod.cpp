// The Version value: forms and ordering of whichever kind it holds.
#include "package/version/mod.hpp"

#include "package/version/display.hpp"

namespace movra::version {

void append_display(std::string& out, const Version& v) {
    append_form(out, [&](auto& sink) { emit_display(sink, v); });
}

void append_debug(std::string& out, const Version& v) {
    append_form(out, [&](auto& sink) { emit_debug(sink, v); });
}

}  // namespace movra::version

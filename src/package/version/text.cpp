// The debug form of one string, for callers holding a std::string.
#include "package/version/text.hpp"

#include "package/version/display.hpp"

namespace movra::version {

void append_debug_string(std::string& out, std::string_view s) {
    StringSink sink{out};
    emit_debug_string(sink, s);
}

}  // namespace movra::version

// The display and debug forms of each kind, appended to a string through the form buffer.
#include "package/version/forms.hpp"

namespace movra::version {

namespace {

// The whole form is made in the buffer before `out` is touched, so an allocation that fails on the
// way leaves `out` as it was.
template <class T>
void append_display_of(std::string& out, const T& v) {
    append_through_buffer(out, [&](FormBuffer& buffer) { display(buffer, v); });
}

template <class T>
void append_debug_of(std::string& out, const T& v) {
    // FormBuffer is not trivially copyable, so debug() writes a semantic version's lists into it
    // by reference, not through debug_lists_apart.
    append_through_buffer(out, [&](FormBuffer& buffer) { debug(buffer, v); });
}

}  // namespace

void append_display(std::string& out, const SemVer& v) { append_display_of(out, v); }
void append_display(std::string& out, const DotSeparated& v) { append_display_of(out, v); }
void append_display(std::string& out, const Other& v) { append_display_of(out, v); }
// The kind leaves no trace here: a held 1.2.3 appends just 1.2.3.
void append_display(std::string& out, const Version& v) { append_display_of(out, v); }

void append_debug(std::string& out, const SemVer& v) { append_debug_of(out, v); }
void append_debug(std::string& out, const DotSeparated& v) { append_debug_of(out, v); }
void append_debug(std::string& out, const Other& v) { append_debug_of(out, v); }
// Here the kind shows: a held list of 1 and 2 appends Version::DotSeparated { parts: ["1", "2"] }.
void append_debug(std::string& out, const Version& v) { append_debug_of(out, v); }

}  // namespace movra::version

// Shared pieces of the display and debug forms, and the byte order of strings and lists.
#include "package/version/text.hpp"

#include <charconv>

#include "unicode/tables.hpp"
#include "unicode/utf8.hpp"

namespace movra::version {

void append_decimal(std::string& out, std::uint32_t n) {
    char buf[10];
    const auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, r.ptr);
}

namespace {

void append_hex_escape(std::string& out, char32_t c) {
    char buf[8];
    const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<std::uint32_t>(c), 16);
    out += "\\u{";
    out.append(buf, r.ptr);
    out += '}';
}

}  // namespace

void append_debug_string(std::string& out, std::string_view s) {
    out.reserve(out.size() + s.size() + 2);
    out += '"';
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b >= 0x20 && b < 0x7F) {
            // Printable ASCII runs are copied whole; only the quote and backslash are escaped.
            std::size_t j = i;
            while (j < s.size()) {
                const auto c = static_cast<unsigned char>(s[j]);
                if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') break;
                ++j;
            }
            out.append(s.data() + i, j - i);
            if (j == i) {
                out += '\\';
                out += static_cast<char>(b);
                ++j;
            }
            i = j;
            continue;
        }
        const auto d = unicode::decode_utf8(s, i);
        switch (d.c) {
            case U'\0': out += "\\0"; break;
            case U'\t': out += "\\t"; break;
            case U'\r': out += "\\r"; break;
            case U'\n': out += "\\n"; break;
            default:
                if (unicode::needs_debug_escape(d.c)) {
                    append_hex_escape(out, d.c);
                } else if (d.c == 0xFFFD && d.size == 1) {
                    out += "\xEF\xBF\xBD";  // a malformed byte is shown as U+FFFD
                } else {
                    out.append(s.data() + i, d.size);
                }
        }
        i += d.size;
    }
    out += '"';
}

void append_debug_list(std::string& out, const Parts& items) {
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i != 0) out += ", ";
        append_debug_string(out, items[i]);
    }
    out += ']';
}

void append_debug_optional(std::string& out, const std::optional<Parts>& items) {
    if (!items) {
        out += "None";
        return;
    }
    out += "Some(";
    append_debug_list(out, *items);
    out += ')';
}

}  // namespace movra::version

// Shared pieces of the two text forms and of the ordering of strings and lists.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace movra::version {

using Parts = std::vector<std::string>;

// Appends `s` in double quotes with the debug escapes (\0 \t \r \n \\ \" and \u{hex}).
void append_debug_string(std::string& out, std::string_view s);

// Unsigned byte order over UTF-8: <0, 0 or >0. Version parts are short, so a plain loop beats a
// call to memcmp; long strings still go to memcmp.
inline int compare_text(std::string_view a, std::string_view b) noexcept {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    if (n <= 16) {
        for (std::size_t i = 0; i < n; ++i) {
            const auto x = static_cast<unsigned char>(a[i]);
            const auto y = static_cast<unsigned char>(b[i]);
            if (x != y) return x < y ? -1 : 1;
        }
    } else if (const int r = std::memcmp(a.data(), b.data(), n); r != 0) {
        return r < 0 ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// Item by item; a list that runs out first is less.
inline int compare_lists(const Parts& a, const Parts& b) noexcept {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (const int r = compare_text(a[i], b[i]); r != 0) return r;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// Lengths first, then contents.
inline bool equal_text(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

inline bool equal_lists(const Parts& a, const Parts& b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!equal_text(a[i], b[i])) return false;
    }
    return true;
}

}  // namespace movra::version

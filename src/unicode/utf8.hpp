// Decoding one UTF-8 character at a time, tolerant of malformed input.
#pragma once

#include <cstddef>
#include <string_view>

namespace movra::unicode {

struct Decoded {
    char32_t c;        // U+FFFD for a malformed sequence
    std::size_t size;  // bytes consumed, at least 1
};

// Decodes the character starting at `s[i]` (requires i < s.size()). A malformed or truncated
// sequence decodes as U+FFFD of one byte, so a loop over any byte string always advances.
inline Decoded decode_utf8(std::string_view s, std::size_t i) noexcept {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return {b0, 1};
    const std::size_t left = s.size() - i;
    auto cont = [&](std::size_t k) -> unsigned {
        return k < left ? static_cast<unsigned char>(s[i + k]) : 0u;
    };
    auto is_cont = [](unsigned b) { return (b & 0xC0u) == 0x80u; };
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        const unsigned b1 = cont(1);
        if (is_cont(b1)) return {static_cast<char32_t>(((b0 & 0x1Fu) << 6) | (b1 & 0x3Fu)), 2};
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        const unsigned b1 = cont(1), b2 = cont(2);
        if (is_cont(b1) && is_cont(b2)) {
            const char32_t c = ((b0 & 0x0Fu) << 12) | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
            if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) return {c, 3};
        }
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        const unsigned b1 = cont(1), b2 = cont(2), b3 = cont(3);
        if (is_cont(b1) && is_cont(b2) && is_cont(b3)) {
            const char32_t c = ((b0 & 0x07u) << 18) | ((b1 & 0x3Fu) << 12) | ((b2 & 0x3Fu) << 6) |
                               (b3 & 0x3Fu);
            if (c >= 0x10000 && c <= 0x10FFFF) return {c, 4};
        }
    }
    return {0xFFFD, 1};
}

}  // namespace movra::unicode

// UTF-8 for the whole tree: decoding one character at a time (tolerant of malformed input),
// encoding one code point, and finding the first malformed sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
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

// UTF-8 of one code point, written at `out` (room for four bytes); returns its size. A value that
// is no character gives bytes that fail validation.
inline std::size_t encode_utf8(char* out, char32_t c) noexcept {
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    if (c < 0x110000) {
        out[0] = static_cast<char>(0xF0 | (c >> 18));
        out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[3] = static_cast<char>(0x80 | (c & 0x3F));
        return 4;
    }
    out[0] = static_cast<char>(0xFF);
    return 1;
}

inline void append_utf8(std::string& out, char32_t c) {
    char bytes[4];
    out.append(bytes, encode_utf8(bytes, c));
}

// The byte offset of the first malformed UTF-8 sequence, if there is one.
inline std::optional<std::size_t> first_invalid_utf8(std::string_view bytes) noexcept {
    std::size_t b = 0;
    while (b < bytes.size()) {
        // ASCII runs eight bytes at a time.
        std::uint64_t word;
        if (bytes.size() - b >= 8 && (std::memcpy(&word, bytes.data() + b, 8), (word & 0x8080808080808080u) == 0)) {
            b += 8;
            continue;
        }
        if (static_cast<unsigned char>(bytes[b]) < 0x80) {
            ++b;
            continue;
        }
        const auto decoded = decode_utf8(bytes, b);
        if (decoded.c == 0xFFFD && decoded.size == 1) return b;
        b += decoded.size;
    }
    return std::nullopt;
}

}  // namespace movra::unicode

// Helpers shared by the fuzz targets: a failing check, and a UTF-8 reader kept independent of the library's.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzz {

// A broken invariant is a finding: report it and abort, so that libFuzzer keeps the input.
[[noreturn]] inline void fail(const char* file, int line, const char* what, std::string_view detail) {
    std::fprintf(stderr, "\n%s:%d: check failed: %s\n", file, line, what);
    if (!detail.empty()) {
        std::fprintf(stderr, "  detail: %.*s\n", static_cast<int>(detail.size()), detail.data());
    }
    std::abort();
}

#define FUZZ_CHECK(cond, detail) \
    do {                                                                   \
        if (!(cond)) ::fuzz::fail(__FILE__, __LINE__, #cond, (detail));    \
    } while (0)

// One step of a strict UTF-8 reader (the well-formed byte sequences of Unicode, table 3-7):
// a well-formed sequence gives its code point; anything else is one malformed byte.
struct Step {
    char32_t c;         // the code point, or U+FFFD for a malformed byte
    std::size_t size;   // bytes consumed, at least 1
    bool malformed;
};

inline Step utf8_step(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) -> unsigned {
        return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0x100u;
    };
    const auto in = [](unsigned b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; };
    const unsigned b0 = byte(0);
    if (b0 < 0x80) return {static_cast<char32_t>(b0), 1, false};
    const unsigned b1 = byte(1), b2 = byte(2), b3 = byte(3);
    if (in(b0, 0xC2, 0xDF) && in(b1, 0x80, 0xBF)) {
        return {static_cast<char32_t>(((b0 & 0x1F) << 6) | (b1 & 0x3F)), 2, false};
    }
    const bool three = (b0 == 0xE0 && in(b1, 0xA0, 0xBF)) ||
                       ((in(b0, 0xE1, 0xEC) || in(b0, 0xEE, 0xEF)) && in(b1, 0x80, 0xBF)) ||
                       (b0 == 0xED && in(b1, 0x80, 0x9F));
    if (three && in(b2, 0x80, 0xBF)) {
        return {static_cast<char32_t>(((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F)), 3,
                false};
    }
    const bool four = (b0 == 0xF0 && in(b1, 0x90, 0xBF)) ||
                      (in(b0, 0xF1, 0xF3) && in(b1, 0x80, 0xBF)) ||
                      (b0 == 0xF4 && in(b1, 0x80, 0x8F));
    if (four && in(b2, 0x80, 0xBF) && in(b3, 0x80, 0xBF)) {
        return {static_cast<char32_t>(((b0 & 0x07) << 18) | ((b1 & 0x3F) << 12) |
                                      ((b2 & 0x3F) << 6) | (b3 & 0x3F)),
                4, false};
    }
    return {0xFFFD, 1, true};
}

inline bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const Step st = utf8_step(s, i);
        if (st.malformed) return false;
        i += st.size;
    }
    return true;
}

// Number of characters, a malformed byte counting as one.
inline std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); i += utf8_step(s, i).size) ++n;
    return n;
}

inline void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The text with every malformed byte replaced by U+FFFD.
inline std::string lossy(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        const Step st = utf8_step(s, i);
        if (st.malformed) {
            append_utf8(out, 0xFFFD);
        } else {
            out.append(s.substr(i, st.size));
        }
        i += st.size;
    }
    return out;
}

// A short, printable rendering of arbitrary bytes for failure messages.
inline std::string escaped(std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (const char ch : s) {
        const auto b = static_cast<unsigned char>(ch);
        if (b >= 0x20 && b < 0x7F && b != '\\') {
            out += ch;
        } else {
            out += "\\x";
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    }
    return out;
}

}  // namespace fuzz

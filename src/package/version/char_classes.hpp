// The character classes of the version grammars, and the value of a number: shared by the
// productions and the one-pass scan (grammar.cpp and scan.hpp, the only files that include it).
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace movra::version {

// Internal to grammar.cpp, which this header is a part of.
namespace {

// The character classes. Digits and parts are ASCII;
// identifiers reach beyond it.
constexpr bool is_ascii_digit(unsigned char b) noexcept { return b >= '0' && b <= '9'; }
constexpr bool is_ascii_letter(unsigned char b) noexcept {
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}
// part-char: a letter, a digit or '-'.
constexpr bool is_part_byte(unsigned char b) noexcept {
    return is_ascii_letter(b) || is_ascii_digit(b) || b == '-';
}

// Digits to their unsigned 32-bit value, leading zeros ignored; nothing when the value does not
// fit (a number that large is not a number of a semantic version).
std::optional<std::uint32_t> number_value(std::string_view digits) noexcept {
    std::uint64_t value = 0;
    for (const char c : digits) {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace

}  // namespace movra::version

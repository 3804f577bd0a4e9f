// The character classes of the version grammars, and the value of a number: shared by the
// productions and the one-pass scan (grammar.cpp and scan.hpp, the only files that include it).
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace movra::version {

// Internal to grammar.cpp, which this header is a part of.
namespace {

// The classes of an ASCII byte, as bits of its entry in byte_classes; every other byte is in none.
namespace byte_class {
inline constexpr std::uint8_t digit = 1;
inline constexpr std::uint8_t letter = 2;
inline constexpr std::uint8_t dash = 4;
// part-char: a letter, a digit or '-'.
inline constexpr std::uint8_t part = digit | letter | dash;
}  // namespace byte_class

// One entry a byte: a class test is one load and one bit test, whichever class the byte is in.
constexpr std::array<std::uint8_t, 256> make_byte_classes() noexcept {
    std::array<std::uint8_t, 256> classes{};
    for (unsigned b = '0'; b <= '9'; ++b) classes[b] = byte_class::digit;
    for (unsigned b = 'a'; b <= 'z'; ++b) classes[b] = byte_class::letter;
    for (unsigned b = 'A'; b <= 'Z'; ++b) classes[b] = byte_class::letter;
    classes['-'] = byte_class::dash;
    return classes;
}
inline constexpr std::array<std::uint8_t, 256> byte_classes = make_byte_classes();

// The character classes. Digits and parts are ASCII;
// identifiers reach beyond it.
constexpr bool is_ascii_digit(unsigned char b) noexcept { return b >= '0' && b <= '9'; }
constexpr bool is_ascii_letter(unsigned char b) noexcept { return (byte_classes[b] & byte_class::letter) != 0; }
constexpr bool is_part_byte(unsigned char b) noexcept { return (byte_classes[b] & byte_class::part) != 0; }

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

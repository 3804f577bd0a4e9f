// What a refused text reports: where the match stopped, what was found there and what was
// expected. The grammar fills it in and the diagnostics draw it; it depends on neither.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace movra::parse {

struct ExpectedItem {
    enum class Kind : std::uint8_t { Literal, Label, EndOfInput };
    Kind kind = Kind::EndOfInput;
    char32_t literal = 0;          // Kind::Literal: 'v', '.', '-' or '+'
    std::string_view label;        // Kind::Label: "digit", "integer", ... (static storage)

    static ExpectedItem lit(char32_t c) noexcept { return {Kind::Literal, c, {}}; }
    static ExpectedItem named(std::string_view l) noexcept { return {Kind::Label, 0, l}; }
    static ExpectedItem end() noexcept { return {Kind::EndOfInput, 0, {}}; }
    friend bool operator==(const ExpectedItem& a, const ExpectedItem& b) noexcept {
        return a.kind == b.kind && a.literal == b.literal && a.label == b.label;
    }
};

// Byte offsets into the UTF-8 input. `found` is empty at the end of the text.
struct ParseError {
    std::size_t span_start = 0;
    std::size_t span_end = 0;
    std::size_t position = 0;
    std::optional<char32_t> found;
    std::vector<ExpectedItem> expected;
};

}  // namespace movra::parse

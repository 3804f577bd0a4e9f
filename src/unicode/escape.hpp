// The escape of one character, as the debug form writes it inside a string and the caret report
// writes a character it will not copy to a terminal: \0, \t, \r and \n, otherwise \u{hex} in
// lowercase without leading zeros.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace movra::unicode {

class Escape {
public:
    // The longest, \u{ffffffff}, takes 12 bytes.
    static constexpr std::size_t max_size = 12;

    explicit Escape(char32_t c) noexcept {
        text_[size_++] = '\\';
        switch (c) {
            case U'\0': text_[size_++] = '0'; return;
            case U'\t': text_[size_++] = 't'; return;
            case U'\r': text_[size_++] = 'r'; return;
            case U'\n': text_[size_++] = 'n'; return;
            default: break;
        }
        static constexpr char hex[] = "0123456789abcdef";
        text_[size_++] = 'u';
        text_[size_++] = '{';
        int shift = 28;
        while (shift > 0 && ((c >> shift) & 0xF) == 0) shift -= 4;
        for (; shift >= 0; shift -= 4) text_[size_++] = hex[(c >> shift) & 0xF];
        text_[size_++] = '}';
    }
    std::string_view view() const noexcept { return {text_.data(), size_}; }

private:
    std::array<char, max_size> text_{};
    std::size_t size_ = 0;
};

}  // namespace movra::unicode

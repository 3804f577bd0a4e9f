// Terminal colour of the parse error report: when it is on, and which colour the label gets.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

namespace movra::diagnostics {

// The environment as far as the colour decision reads it; a null pointer is an unset variable.
struct ColourEnvironment {
    const char* clicolor_force = nullptr;
    const char* clicolor = nullptr;
    const char* no_color = nullptr;
    const char* term = nullptr;
    bool stderr_is_terminal = false;
};

// Forced on by CLICOLOR_FORCE other than "0"; otherwise on only for a terminal on standard
// error when CLICOLOR is not "0", NO_COLOR is unset or empty and TERM is set and not "dumb". On
// Windows, whose consoles set no TERM, TERM may also be unset.
bool colour_wanted(const ColourEnvironment& env) noexcept;

// Reads the four variables and tests descriptor 2: on Windows, the standard error handle, which
// is a terminal when it is a console or the pipe of a Cygwin or MSYS2 terminal.
ColourEnvironment read_colour_environment() noexcept;

// The process-wide colour decision, made once. On Windows, a console on standard error is also
// asked to show colour sequences, and colour stays off if it cannot.
bool colour_enabled() noexcept;

// The sequence that hands out label colours: three 16-bit counters stepped by fixed amounts,
// each step mixed into a colour of the 256-colour palette in single-precision arithmetic.
class LabelColourSequence {
public:
    constexpr std::uint8_t next() noexcept {
        a_ = static_cast<std::uint16_t>(a_ + 24262);
        b_ = static_cast<std::uint16_t>(b_ - 10334);
        c_ = static_cast<std::uint16_t>(c_ + 20606);
        const float x0 = unit(a_);
        const float x1 = unit(b_);
        const float x2 = unit(c_);
        const float mixed = x2 * 5.0f + x1 * 30.0f + x0 * 180.0f;
        const int colour = 16 + static_cast<int>(mixed);
        return static_cast<std::uint8_t>(std::clamp(colour, 0, 255));
    }

private:
    static constexpr float unit(std::uint16_t counter) noexcept {
        return (static_cast<float>(counter) / 65535.0f) * 0.5f + 0.5f;
    }

    std::uint16_t a_ = 30000;
    std::uint16_t b_ = 15000;
    std::uint16_t c_ = 35000;
};

// A report has a single label, so it takes the first colour of a fresh sequence.
inline constexpr std::uint8_t label_colour = LabelColourSequence{}.next();

// The select-graphic-rendition code "38;5;" n of palette colour n, as constant text.
class PaletteCode {
public:
    constexpr explicit PaletteCode(std::uint8_t n) noexcept {
        constexpr std::string_view prefix = "38;5;";
        for (const char c : prefix) text_[size_++] = c;
        if (n >= 100) text_[size_++] = static_cast<char>('0' + n / 100);
        if (n >= 10) text_[size_++] = static_cast<char>('0' + n / 10 % 10);
        text_[size_++] = static_cast<char>('0' + n % 10);
    }
    constexpr std::string_view view() const noexcept { return {text_.data(), size_}; }

private:
    std::array<char, 8> text_{};
    std::size_t size_ = 0;
};

}  // namespace movra::diagnostics

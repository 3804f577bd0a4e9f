// Terminal colour of the parse error report: when it is on, and which colour the label gets.
#pragma once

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

// The label's colour: 201 of the 256-colour palette. It is the first colour a sequence of label
// colours hands out (three 16-bit counters from 30000, 15000 and 35000, stepped by +24262, -10334
// and +20606, each step mixed in single precision into 16 + the integer part of x2 * 5 + x1 * 30 + x0 * 180, with
// xi = counter / 65535 * 0.5 + 0.5); a report has a single label, so only that first one is used.
inline constexpr std::uint8_t label_colour = 201;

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

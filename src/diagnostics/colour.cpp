// The process-wide colour decision of the parse error report.
#include "diagnostics/colour.hpp"

#include "platform/windows.hpp"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace movra::diagnostics {

namespace {

bool is(const char* value, const char* text) noexcept {
    return value != nullptr && std::strcmp(value, text) == 0;
}

#ifdef _WIN32

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

// A Windows console sets no TERM, so there only TERM=dumb turns colour off.
constexpr bool term_required = false;

HANDLE standard_error() noexcept {
    HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
    return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

// The pipe through which a Cygwin or MSYS2 terminal (mintty) stands in for a console: its name
// reads like "\msys-1888ae32e00d56aa-pty0-to-master".
bool is_cygwin_terminal(HANDLE handle) noexcept {
    if (::GetFileType(handle) != FILE_TYPE_PIPE) return false;
    alignas(FILE_NAME_INFO) unsigned char buffer[sizeof(FILE_NAME_INFO) + MAX_PATH * sizeof(WCHAR)];
    if (!::GetFileInformationByHandleEx(handle, FileNameInfo, buffer, sizeof buffer)) return false;
    const auto* info = reinterpret_cast<const FILE_NAME_INFO*>(buffer);
    const std::wstring_view name(info->FileName, info->FileNameLength / sizeof(WCHAR));
    constexpr auto npos = std::wstring_view::npos;
    return (name.find(L"msys-") != npos || name.find(L"cygwin-") != npos) && name.find(L"-pty") != npos;
}

// A console, or a Cygwin terminal. (_isatty would also say yes for the NUL device.)
bool stderr_is_terminal() noexcept {
    HANDLE handle = standard_error();
    if (handle == nullptr) return false;
    DWORD mode = 0;
    return ::GetConsoleMode(handle, &mode) != 0 || is_cygwin_terminal(handle);
}

// A console shows colour sequences only with its virtual-terminal processing on (Windows 10 and
// later), which is switched on here; an older console, which would print them as text, says no.
// Anything but a console takes the sequences as bytes.
bool terminal_takes_sequences() noexcept {
    HANDLE handle = standard_error();
    DWORD mode = 0;
    if (handle == nullptr || !::GetConsoleMode(handle, &mode)) return true;
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           ::SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

#else

constexpr bool term_required = true;

bool stderr_is_terminal() noexcept { return ::isatty(2) == 1; }

constexpr bool terminal_takes_sequences() noexcept { return true; }

#endif

enum Decision : unsigned char { undecided, colour_off, colour_on };

// Written once, from `undecided`, by whichever thread decides first.
constinit std::atomic<unsigned char> decision{undecided};

}  // namespace

bool colour_wanted(const ColourEnvironment& env) noexcept {
    if (env.clicolor_force != nullptr && !is(env.clicolor_force, "0")) return true;
    if (is(env.clicolor, "0")) return false;
    if (env.no_color != nullptr && env.no_color[0] != '\0') return false;
    if ((term_required && env.term == nullptr) || is(env.term, "dumb")) return false;
    return env.stderr_is_terminal;
}

ColourEnvironment read_colour_environment() noexcept {
    ColourEnvironment env;
    env.clicolor_force = std::getenv("CLICOLOR_FORCE");
    env.clicolor = std::getenv("CLICOLOR");
    env.no_color = std::getenv("NO_COLOR");
    env.term = std::getenv("TERM");
    env.stderr_is_terminal = stderr_is_terminal();
    return env;
}

bool colour_enabled() noexcept {
    unsigned char current = decision.load(std::memory_order_acquire);
    if (current == undecided) {
        // Threads deciding at the same time compute the same answer; the first store wins.
        const bool on = colour_wanted(read_colour_environment()) && terminal_takes_sequences();
        const unsigned char mine = on ? colour_on : colour_off;
        if (decision.compare_exchange_strong(current, mine, std::memory_order_acq_rel,
                                             std::memory_order_acquire)) {
            current = mine;
        }
    }
    return current == colour_on;
}

}  // namespace movra::diagnostics

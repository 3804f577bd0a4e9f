// The process-wide colour decision of the parse error report.
#include "diagnostics/colour.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace movra::diagnostics {

namespace {

bool is(const char* value, const char* text) noexcept {
    return value != nullptr && std::strcmp(value, text) == 0;
}

enum Decision : unsigned char { undecided, colour_off, colour_on };

// Written once, from `undecided`, by whichever thread decides first.
constinit std::atomic<unsigned char> decision{undecided};

}  // namespace

bool colour_wanted(const ColourEnvironment& env) noexcept {
    if (env.clicolor_force != nullptr && !is(env.clicolor_force, "0")) return true;
    if (is(env.clicolor, "0")) return false;
    if (env.no_color != nullptr && env.no_color[0] != '\0') return false;
    if (env.term == nullptr || is(env.term, "dumb")) return false;
    return env.stderr_is_terminal;
}

ColourEnvironment read_colour_environment() noexcept {
    ColourEnvironment env;
    env.clicolor_force = std::getenv("CLICOLOR_FORCE");
    env.clicolor = std::getenv("CLICOLOR");
    env.no_color = std::getenv("NO_COLOR");
    env.term = std::getenv("TERM");
    env.stderr_is_terminal = ::isatty(2) == 1;
    return env;
}

bool colour_enabled() noexcept {
    unsigned char current = decision.load(std::memory_order_acquire);
    if (current == undecided) {
        // Threads deciding at the same time compute the same answer; the first store wins.
        const unsigned char mine =
            colour_wanted(read_colour_environment()) ? colour_on : colour_off;
        if (decision.compare_exchange_strong(current, mine, std::memory_order_acq_rel,
                                             std::memory_order_acquire)) {
            current = mine;
        }
    }
    return current == colour_on;
}

}  // namespace movra::diagnostics

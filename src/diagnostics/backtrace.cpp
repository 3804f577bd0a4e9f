// Stack capture through the C library's execinfo.h.
#include "diagnostics/backtrace.hpp"

#include <execinfo.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace movra::diagnostics {

bool backtrace_requested() noexcept {
    const char* value = std::getenv("MOVRA_BACKTRACE");
    return value != nullptr && std::strcmp(value, "0") != 0;
}

std::string capture_backtrace() {
    std::array<void*, 128> frames{};
    const int count = ::backtrace(frames.data(), static_cast<int>(frames.size()));
    char** symbols = count > 0 ? ::backtrace_symbols(frames.data(), count) : nullptr;
    std::string trace;
    for (int i = 0; i < count; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "%4d: ", i);
        trace.append(line);
        if (symbols != nullptr) {
            trace.append(symbols[i]);
        } else {
            std::snprintf(line, sizeof line, "%p", frames[static_cast<std::size_t>(i)]);
            trace.append(line);
        }
        trace.push_back('\n');
    }
    std::free(symbols);
    const auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!trace.empty() && is_space(trace.back())) trace.pop_back();
    return trace;
}

}  // namespace movra::diagnostics

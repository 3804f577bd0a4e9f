// Stack capture: the unwinder the module was linked with (unwind.h) and the C library's names for
// the frames (execinfo.h), or on Windows the system's stack walker.
#include "diagnostics/backtrace.hpp"

#include "platform/windows.hpp"

#ifndef _WIN32
#include <execinfo.h>
#include <unwind.h>
#endif

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace movra::diagnostics {

namespace {

constexpr std::size_t max_frames = 128;

// "   3: " and `describe(3)` for each of `count` frames, one a line, trailing whitespace removed.
template <class Describe>
std::string numbered_frames(int count, Describe describe) {
    std::string trace;
    for (int i = 0; i < count; ++i) {
        char number[32];
        std::snprintf(number, sizeof number, "%4d: ", i);
        trace.append(number);
        describe(trace, static_cast<std::size_t>(i));
        trace.push_back('\n');
    }
    const auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!trace.empty() && is_space(trace.back())) trace.pop_back();
    return trace;
}

void append_address(std::string& out, const void* address) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", address);
    out.append(text);
}

#ifdef _WIN32

// The path of the module (executable or DLL) that holds `address`, in UTF-8, and its base;
// empty when no module holds it.
std::string module_of(const void* address, std::uintptr_t& base) {
    HMODULE module = nullptr;
    const DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    if (!::GetModuleHandleExW(flags, static_cast<LPCWSTR>(address), &module)) return {};
    base = reinterpret_cast<std::uintptr_t>(module);
    std::array<wchar_t, 1024> wide{};
    const DWORD length = ::GetModuleFileNameW(module, wide.data(), static_cast<DWORD>(wide.size()));
    if (length == 0) return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(length), nullptr, 0,
                                           nullptr, nullptr);
    if (size <= 0) return {};
    std::string path(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(length), path.data(), size, nullptr, nullptr);
    return path;
}

#else

struct FrameList {
    std::array<void*, max_frames> at{};
    int count = 0;
};

_Unwind_Reason_Code collect_frame(_Unwind_Context* context, void* list_address) {
    auto& list = *static_cast<FrameList*>(list_address);
    const auto address = _Unwind_GetIP(context);
    if (address == 0 || list.count == static_cast<int>(list.at.size())) return _URC_END_OF_STACK;
    list.at[static_cast<std::size_t>(list.count++)] = reinterpret_cast<void*>(address);
    return _URC_NO_REASON;
}

#endif

}  // namespace

bool backtrace_wanted(const char* value) noexcept {
    return value != nullptr && std::strcmp(value, "0") != 0;
}

bool backtrace_requested() noexcept {
    // A function-local static is initialised once, by whichever thread comes first, the others
    // waiting for it; afterwards each call is one load.
    static const bool requested = backtrace_wanted(std::getenv("MOVRA_BACKTRACE"));
    return requested;
}

#ifdef _WIN32

// Without debugging symbols at hand a frame is named by its module and the offset into it, as
// "C:\path\movra.pyd(+0x1a2b) [00007FF812341A2B]", which a debugger resolves.
std::string capture_backtrace() {
    std::array<void*, max_frames> frames{};
    const USHORT count = ::RtlCaptureStackBackTrace(0, static_cast<DWORD>(frames.size()), frames.data(), nullptr);
    return numbered_frames(count, [&](std::string& out, std::size_t i) {
        const void* address = frames[i];
        std::uintptr_t base = 0;
        const std::string module = module_of(address, base);
        if (!module.empty()) {
            char offset[48];
            std::snprintf(offset, sizeof offset, "(+0x%llx) [",
                          static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(address) - base));
            out.append(module).append(offset);
            append_address(out, address);
            out.push_back(']');
        } else {
            append_address(out, address);
        }
    });
}

#else

// The walk goes through `_Unwind_Backtrace` of the unwinder linked into this module, not through
// the C library's `backtrace()`: that one loads the system's unwinder, and on 32-bit ARM the
// system's unwinder calls back into the personality routine of the runtime the module carries
// (zig's libc++abi in the wheels), each reading the other's frame state as its own: a crash.
std::string capture_backtrace() {
    FrameList frames;
    _Unwind_Backtrace(collect_frame, &frames);
    const int count = frames.count;
    // One block from malloc holds every name.
    const std::unique_ptr<char*, decltype(&std::free)> symbols(
        count > 0 ? ::backtrace_symbols(frames.at.data(), count) : nullptr, &std::free);
    return numbered_frames(count, [&](std::string& out, std::size_t i) {
        if (symbols != nullptr) {
            out.append(symbols.get()[i]);
        } else {
            append_address(out, frames.at[i]);
        }
    });
}

#endif

}  // namespace movra::diagnostics

// The process-wide standard-output writer: whole lines, under one re-entrant lock.
#include "platform/stdout_writer.hpp"

#include <algorithm>
#include <cerrno>
#include <new>

#include "platform/windows.hpp"

#ifndef _WIN32
#include <pthread.h>
#include <unistd.h>
#endif

namespace movra {

#ifdef _WIN32

namespace {

// The errno value nearest to the Windows error of a failed write.
int errno_of(DWORD error) noexcept {
    switch (error) {
        case ERROR_INVALID_HANDLE: return EBADF;
        case ERROR_ACCESS_DENIED: return EACCES;
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA: return EPIPE;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return ENOMEM;
        default: return EIO;
    }
}

int write_file(HANDLE file, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const auto size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), std::size_t{1} << 30));
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data(), size, &written, nullptr)) return errno_of(::GetLastError());
        // A file that accepts nothing would loop for ever.
        if (written == 0) return EIO;
        bytes.remove_prefix(written);
    }
    return 0;
}

// A console shows UTF-8 bytes in its own code page, so it is given the text in UTF-16, a piece at
// a time (bytes that are no UTF-8 become U+FFFD).
int write_console(HANDLE console, std::string_view bytes) noexcept {
    constexpr std::size_t piece = 4096;
    wchar_t wide[piece];
    const auto is_continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
    while (!bytes.empty()) {
        std::size_t take = std::min(bytes.size(), piece);
        // A character cut at the end of the piece waits for the next one.
        for (int i = 0; i < 3 && take < bytes.size() && take > 1 && is_continuation(bytes[take]); ++i) --take;
        const int units = ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(take), wide,
                                                static_cast<int>(piece));
        if (units <= 0) return errno_of(::GetLastError());
        const wchar_t* at = wide;
        auto left = static_cast<DWORD>(units);
        while (left > 0) {
            DWORD written = 0;
            if (!::WriteConsoleW(console, at, left, &written, nullptr)) return errno_of(::GetLastError());
            if (written == 0) return EIO;
            at += written;
            left -= written;
        }
        bytes.remove_prefix(take);
    }
    return 0;
}

}  // namespace

int LineWriter::write_all(std::string_view bytes, OnInterrupt) noexcept {
    if (bytes.empty()) return 0;
    // Looked up at every write: redirecting descriptor 1 (dup2) sets the standard output handle.
    HANDLE file = file_ != nullptr ? file_ : ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (file == nullptr || file == INVALID_HANDLE_VALUE) return EBADF;
    DWORD mode = 0;
    if (::GetConsoleMode(file, &mode)) return write_console(file, bytes);
    return write_file(file, bytes);
}

#else

int LineWriter::write_all(std::string_view bytes, OnInterrupt on_interrupt) noexcept {
    while (!bytes.empty()) {
        const ssize_t n = ::write(file_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno != EINTR) return errno;
            if (on_interrupt.interrupted != nullptr && on_interrupt.interrupted(on_interrupt.context)) return EINTR;
            continue;
        }
        // A descriptor that accepts nothing would loop for ever.
        if (n == 0) return EIO;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

#endif

int LineWriter::write(std::string_view text, OnInterrupt on_interrupt) noexcept {
    std::lock_guard hold(mutex_);
    // A write from a signal handler that an interrupted write ran: the interrupted one owns the
    // pending line, so this text goes out as it is, where the interrupted line stopped.
    if (writing_) return write_all(text, on_interrupt);
    const std::size_t last_lf = text.rfind('\n');
    if (last_lf == std::string_view::npos) {
        try {
            pending_.append(text);
        } catch (const std::bad_alloc&) {
            return ENOMEM;
        }
        return 0;
    }
    const std::string_view lines = text.substr(0, last_lf + 1);
    const std::string_view tail = text.substr(last_lf + 1);
    int err = 0;
    writing_ = true;
    if (pending_.empty()) {
        err = write_all(lines, on_interrupt);
    } else {
        // The pending start of a line goes out together with its end, in one piece.
        try {
            pending_.append(lines);
            err = write_all(pending_, on_interrupt);
        } catch (const std::bad_alloc&) {
            err = ENOMEM;
        }
        pending_.clear();
    }
    writing_ = false;
    try {
        pending_.assign(tail);
    } catch (const std::bad_alloc&) {
        if (err == 0) err = ENOMEM;
    }
    return err;
}

int LineWriter::flush(OnInterrupt on_interrupt) noexcept {
    std::lock_guard hold(mutex_);
    if (writing_) return 0;  // the interrupted write writes the pending line
    writing_ = true;
    const int err = write_all(pending_, on_interrupt);
    writing_ = false;
    pending_.clear();
    return err;
}

void LineWriter::reset_in_forked_child() noexcept {
    // A partial line another thread was changing may be torn: it is left behind (not freed, as
    // its state is unknown) and the writer starts with none.
    if (mutex_.reset_in_forked_child()) {
        new (&pending_) std::string();
        writing_ = false;
    }
}

LineWriter& stdout_writer() noexcept {
    // Built in static storage and never destroyed: threads may still write while the process
    // exits, after static destructors have run.
    alignas(LineWriter) static unsigned char storage[sizeof(LineWriter)];
#ifdef _WIN32
    static LineWriter* const writer = new (storage) LineWriter(nullptr);
#else
    static LineWriter* const writer = [] {
        auto* made = new (storage) LineWriter(STDOUT_FILENO);
        // A thread of the parent may be inside a write, holding the lock, when another forks.
        ::pthread_atfork(nullptr, nullptr, [] { stdout_writer().reset_in_forked_child(); });
        return made;
    }();
#endif
    return *writer;
}

}  // namespace movra

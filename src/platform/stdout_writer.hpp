// The process-wide standard-output writer: whole lines, under one re-entrant lock.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "platform/attributes.hpp"
#include "platform/owned_lock.hpp"

namespace movra {

// What the writer writes to: a file descriptor, or on Windows a file handle (a HANDLE), where the
// null handle stands for the standard output handle of the moment.
#ifdef _WIN32
using OutputFile = void*;
#else
using OutputFile = int;
#endif

// What a write interrupted by a signal (EINTR) does next. `interrupted(context)` runs with the
// writer's lock held; it returns true to give the write up, which then fails with EINTR, or false
// to go on writing. Without a callback the write goes on. On Windows no write is interrupted.
struct OnInterrupt {
    bool (*interrupted)(void* context) noexcept = nullptr;
    void* context = nullptr;
};

// Writes text to a file a line at a time. Every complete line goes out at once, in as few writes
// as the file allows, while the lock is held, so lines from concurrent writers never interleave.
// Text after the last line feed waits for the call that completes it. The bytes go out unchanged,
// except to a Windows console, which is given the text in UTF-16.
class LineWriter {
public:
    explicit LineWriter(OutputFile file) noexcept : file_(file) {}
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    // Holds the writer for a sequence of writes that must stay together. The lock is re-entrant,
    // so `write` may be called while it is held (by a signal handler that `on_interrupt` runs, too).
    std::unique_lock<OwnedLock> lock() { return std::unique_lock(mutex_); }

    // Appends `text` and writes out everything through its last line feed. Returns 0, or the errno
    // value of the failed write (a Windows error is translated to the nearest one), EINTR when
    // `on_interrupt` gave the write up; the lines that could not be written are dropped, not
    // retried later.
    int write(std::string_view text, OnInterrupt on_interrupt = {}) noexcept;

    // Writes out a pending partial line. Returns 0 or the errno, as `write`.
    int flush(OnInterrupt on_interrupt = {}) noexcept;

    // For the child of a fork: the writer is usable again whatever another thread of the parent
    // was doing with it; a partial line such a thread was changing is dropped.
    void reset_in_forked_child() noexcept;

private:
    MOVRA_NOINLINE int write_all(std::string_view bytes, OnInterrupt on_interrupt) noexcept;

    OutputFile file_;
    OwnedLock mutex_;
    std::string pending_;   // a partial line, guarded by mutex_
    bool writing_ = false;  // a write is under way (a signal handler may write meanwhile); mutex_
};

// The writer of standard output (file descriptor 1; on Windows the standard output handle, which
// follows descriptor 1 when it is redirected), shared by the whole process and never destroyed; a
// forked child gets it usable (reset_in_forked_child).
LineWriter& stdout_writer() noexcept;

}  // namespace movra

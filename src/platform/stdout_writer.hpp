// The process-wide standard-output writer: whole lines, under one re-entrant lock.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace movra {

// What the writer writes to: a file descriptor, or on Windows a file handle (a HANDLE), where the
// null handle stands for the standard output handle of the moment.
#ifdef _WIN32
using OutputFile = void*;
#else
using OutputFile = int;
#endif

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
    // so `write` may be called while it is held.
    std::unique_lock<std::recursive_mutex> lock() { return std::unique_lock(mutex_); }

    // Appends `text` and writes out everything through its last line feed. Returns 0, or the errno
    // value of the failed write (a Windows error is translated to the nearest one); the lines that
    // could not be written are dropped, not retried later.
    int write(std::string_view text) noexcept;

    // Writes out a pending partial line. Returns 0 or the errno, as `write`.
    int flush() noexcept;

private:
    int write_all(std::string_view bytes) noexcept;

    OutputFile file_;
    std::recursive_mutex mutex_;
    std::string pending_;  // a partial line, guarded by mutex_
};

// The writer of standard output (file descriptor 1; on Windows the standard output handle, which
// follows descriptor 1 when it is redirected), shared by the whole process and never destroyed.
LineWriter& stdout_writer() noexcept;

}  // namespace movra

// The process-wide standard-output writer: whole lines, under one re-entrant lock.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace movra {

// Writes text to a file descriptor a line at a time. Every complete line goes out at once, in as
// few write(2) calls as the descriptor allows, while the lock is held, so lines from concurrent
// writers never interleave. Text after the last line feed waits for the call that completes it.
class LineWriter {
public:
    explicit LineWriter(int fd) noexcept : fd_(fd) {}
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    // Holds the writer for a sequence of writes that must stay together. The lock is re-entrant,
    // so `write` may be called while it is held.
    std::unique_lock<std::recursive_mutex> lock() { return std::unique_lock(mutex_); }

    // Appends `text` and writes out everything through its last line feed. Returns 0, or the errno
    // of the failed write; the lines that could not be written are dropped, not retried later.
    int write(std::string_view text) noexcept;

    // Writes out a pending partial line. Returns 0 or the errno, as `write`.
    int flush() noexcept;

private:
    int write_all(std::string_view bytes) noexcept;

    int fd_;
    std::recursive_mutex mutex_;
    std::string pending_;  // a partial line, guarded by mutex_
};

// The writer of file descriptor 1, shared by the whole process and never destroyed.
LineWriter& stdout_writer() noexcept;

}  // namespace movra

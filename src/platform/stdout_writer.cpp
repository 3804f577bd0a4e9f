// The process-wide standard-output writer: whole lines, under one re-entrant lock.
#include "platform/stdout_writer.hpp"

#include <cerrno>
#include <new>

#include <unistd.h>

namespace movra {

int LineWriter::write_all(std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // A descriptor that accepts nothing would loop for ever.
        if (n == 0) return EIO;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

int LineWriter::write(std::string_view text) noexcept {
    std::lock_guard hold(mutex_);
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
    if (pending_.empty()) {
        err = write_all(lines);
    } else {
        // The pending start of a line goes out together with its end, in one piece.
        try {
            pending_.append(lines);
            err = write_all(pending_);
        } catch (const std::bad_alloc&) {
            err = ENOMEM;
        }
        pending_.clear();
    }
    try {
        pending_.assign(tail);
    } catch (const std::bad_alloc&) {
        if (err == 0) err = ENOMEM;
    }
    return err;
}

int LineWriter::flush() noexcept {
    std::lock_guard hold(mutex_);
    const int err = write_all(pending_);
    pending_.clear();
    return err;
}

LineWriter& stdout_writer() noexcept {
    // Built in static storage and never destroyed: threads may still write while the process
    // exits, after static destructors have run.
    alignas(LineWriter) static unsigned char storage[sizeof(LineWriter)];
    static LineWriter* const writer = new (storage) LineWriter(STDOUT_FILENO);
    return *writer;
}

}  // namespace movra

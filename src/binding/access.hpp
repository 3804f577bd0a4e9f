// The per-object access state: shared holds for readers, one exclusive hold for a writer.
// Nothing here touches the interpreter but the refusal, which access.cpp raises as RuntimeError,
// and, in a build for an interpreter without the GIL, the wait for another thread's hold.
#pragma once

// The interpreter's configuration says whether it runs without the GIL (Py_GIL_DISABLED); the
// C++ tests include this header without it, and compile the other variant by defining the macro.
#if __has_include(<Python.h>)
#include <Python.h>
#endif

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#if defined(Py_GIL_DISABLED)
#include <atomic>

#include "platform/attributes.hpp"
#endif

namespace movra::binding {

// The refusal texts are part of the interface: they must not change.
inline constexpr std::string_view already_mutably_borrowed = "Already mutably borrowed";
inline constexpr std::string_view already_borrowed = "Already borrowed";

// Raises RuntimeError with `message` (one of the two texts above); never returns.
[[noreturn]] void refuse_access(std::string_view message);

#if defined(Py_GIL_DISABLED)
// One round of waiting for another thread's hold to end, the `round`th in a row. The module
// lets a stop-the-world pause of the interpreter through while it waits (access.cpp).
void wait_for_other_thread(unsigned round) noexcept;
#endif

#if defined(Py_GIL_DISABLED)

// Without the GIL, threads really run at once, and the state is one atomic word: free (0), read by
// n readers (n > 0), or written by the thread whose mark (below) it holds. This thread's own write
// hold is refused as with the GIL: a read that meets it cannot take the object, nor can a second
// write. Another thread's hold is waited out: no hold spans Python code or anything else that
// could park its thread, so it ends after a few loads and stores of the value. A thread never asks
// to write while it reads (taking and giving back a hold is all one slot does around code that
// runs no Python), so the readers a writer meets are other threads'. Nothing waits while it holds.
class AccessState {
public:
    using Word = std::intptr_t;

    // Takes a read hold, waiting out another thread's writer; false when this thread writes.
    bool try_read() noexcept { return read_now() || read_waiting(); }
    void end_read() noexcept { word_.fetch_sub(1, std::memory_order_release); }
    // Takes the write hold, waiting out other threads' holds; false when this thread writes.
    bool try_write() noexcept {
        Word expected = 0;
        const Word mine = this_thread_mark();
        return word_.compare_exchange_strong(expected, mine, std::memory_order_acquire,
                                             std::memory_order_relaxed) ||
               write_waiting(mine);
    }
    void end_write() noexcept { word_.store(0, std::memory_order_release); }
    // True while this thread's writer holds the value.
    bool writing() const noexcept { return word_.load(std::memory_order_relaxed) == this_thread_mark(); }

    // A read hold taken at once, or false while any writer holds the value: nothing is waited for.
    bool read_now() noexcept {
        Word seen = word_.load(std::memory_order_relaxed);
        do {
            if (seen < 0) return false;
        } while (!word_.compare_exchange_weak(seen, seen + 1, std::memory_order_acquire,
                                              std::memory_order_relaxed));
        return true;
    }

    // This thread's mark: the negated address of a thread-local variable (unique among the
    // threads alive, and below zero), shifted so that it fits a signed word on any address.
    static Word this_thread_mark() noexcept {
        static thread_local int marker = 0;
        return -static_cast<Word>(reinterpret_cast<std::uintptr_t>(&marker) >> 2);
    }

private:
    MOVRA_NOINLINE bool read_waiting() noexcept {
        const Word mine = this_thread_mark();
        for (unsigned round = 0;; ++round) {
            if (read_now()) return true;
            if (word_.load(std::memory_order_relaxed) == mine) return false;
            wait_for_other_thread(round);
        }
    }
    MOVRA_NOINLINE bool write_waiting(Word mine) noexcept {
        for (unsigned round = 0;; ++round) {
            Word seen = word_.load(std::memory_order_relaxed);
            if (seen == mine) return false;
            if (seen == 0 && word_.compare_exchange_strong(seen, mine, std::memory_order_acquire,
                                                           std::memory_order_relaxed)) {
                return true;
            }
            wait_for_other_thread(round);
        }
    }

    std::atomic<Word> word_{0};
};

#else

// Free (0), read by n readers (n > 0) or written (-1). Conflicts are refused, never waited for.
// Every access happens with the GIL held, so a plain integer is enough.
class AccessState {
public:
    bool try_read() noexcept {
        if (count_ < 0) return false;
        ++count_;
        return true;
    }
    void end_read() noexcept { --count_; }
    bool try_write() noexcept {
        if (count_ != 0) return false;
        count_ = -1;
        return true;
    }
    void end_write() noexcept { count_ = 0; }
    // True while a writer holds the value.
    bool writing() const noexcept { return count_ < 0; }
    // True while a writer holds either value: one test for both.
    static bool either_writing(const AccessState& a, const AccessState& b) noexcept {
        return (a.count_ | b.count_) < 0;
    }

private:
    std::int32_t count_ = 0;  // readers, or -1 for the writer
};

#endif

// A shared hold, released when it goes out of scope.
class ReadHold {
public:
    // Raises RuntimeError "Already mutably borrowed" when a writer holds the object.
    explicit ReadHold(AccessState& state) : state_(&state) {
        if (!state.try_read()) refuse_access(already_mutably_borrowed);
    }
    // No hold (empty optional) when a writer holds the object; nothing raised.
    static std::optional<ReadHold> try_take(AccessState& state) noexcept {
        if (!state.try_read()) return std::nullopt;
        return std::optional<ReadHold>(std::in_place, state, Adopt{});
    }
    ReadHold(const ReadHold&) = delete;
    ReadHold& operator=(const ReadHold&) = delete;
    ReadHold(ReadHold&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
    ~ReadHold() {
        if (state_ != nullptr) state_->end_read();
    }

    struct Adopt {};
    ReadHold(AccessState& state, Adopt) noexcept : state_(&state) {}

private:
    AccessState* state_;
};

// The exclusive hold of a setter.
class WriteHold {
public:
    // Raises RuntimeError "Already borrowed" when the object is held in any way.
    explicit WriteHold(AccessState& state) : state_(&state) {
        if (!state.try_write()) refuse_access(already_borrowed);
    }
    WriteHold(const WriteHold&) = delete;
    WriteHold& operator=(const WriteHold&) = delete;
    ~WriteHold() { state_->end_write(); }

private:
    AccessState* state_;
};

}  // namespace movra::binding

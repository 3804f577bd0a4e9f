// The access state of a build for an interpreter without the GIL, on plain threads: readers that
// count at once lose no update, a writer is alone with the value, another thread's hold is waited
// out, and this thread's own write hold is still refused with its texts. Built as a program of
// its own (the rest of the C++ suite has the other variant), and run under ThreadSanitizer in CI.
#define Py_GIL_DISABLED 1

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "binding/access.hpp"

namespace movra::binding {

// In the module the refusal raises RuntimeError; here it throws the text so a test can read it.
struct Refused {
    std::string message;
};

void refuse_access(std::string_view message) { throw Refused{std::string(message)}; }

// The module also lets the interpreter's pauses through; here there is no interpreter.
void wait_for_other_thread(unsigned) noexcept { std::this_thread::yield(); }

}  // namespace movra::binding

namespace {

using movra::binding::AccessState;
using movra::binding::ReadHold;
using movra::binding::Refused;
using movra::binding::WriteHold;

constexpr int thread_count = 8;

template <class Hold>
std::optional<std::string> refusal(AccessState& state) {
    try {
        Hold hold(state);
    } catch (const Refused& r) {
        return r.message;
    }
    return std::nullopt;
}

// Runs body(i) on `count` threads that start together.
template <class Body>
void run_threads(int count, Body body) {
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            while (ready.load() < count) std::this_thread::yield();
            body(i);
        });
    }
    for (auto& t : threads) t.join();
}

// Readers alone: every hold taken is given back, none is lost, so a writer gets in afterwards.
TEST(AccessBetweenThreads, ReadersAloneLeaveTheObjectFree) {
    AccessState state;
    std::atomic<int> refused{0};
    run_threads(thread_count, [&](int) {
        for (int k = 0; k < 100000; ++k) {
            if (!state.try_read()) refused.fetch_add(1);
            else state.end_read();
            if (auto hold = ReadHold::try_take(state)) continue;
            refused.fetch_add(1);
        }
    });
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(refusal<WriteHold>(state), std::nullopt);
    EXPECT_EQ(refusal<ReadHold>(state), std::nullopt);
}

// A value of two plain fields that every writer sets equal: a reader that saw them differ, or
// two writers inside at once, would be a hold that let another thread in. ThreadSanitizer
// reports any access to the fields the holds do not order.
struct Pair {
    std::uint64_t first = 0;
    std::uint64_t second = 0;
};

TEST(AccessBetweenThreads, WritersAreAloneAndReadersSeeWholeValues) {
    AccessState state;
    Pair value;
    std::atomic<int> inside{0};
    std::atomic<int> torn{0};
    std::atomic<int> crowded{0};
    constexpr int writes = 20000;
    run_threads(thread_count, [&](int i) {
        for (int k = 0; k < writes; ++k) {
            if (i % 2 == 0) {
                WriteHold hold(state);  // never refused: the other holds are other threads'
                if (inside.fetch_add(1) != 0) crowded.fetch_add(1);
                value.first += 1;
                value.second = value.first;
                inside.fetch_sub(1);
            } else {
                ReadHold hold(state);
                if (value.first != value.second) torn.fetch_add(1);
            }
        }
    });
    EXPECT_EQ(crowded.load(), 0);
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(value.first, static_cast<std::uint64_t>(thread_count / 2) * writes);
    EXPECT_EQ(refusal<WriteHold>(state), std::nullopt);
}

// Taking a hold without waiting (the comparisons' hot path) fails only while a writer holds it,
// and takes nothing when it fails.
TEST(AccessBetweenThreads, ReadNowNeverWaitsAndLeavesNoTrace) {
    AccessState state;
    std::atomic<int> phase{0};
    std::thread writer([&] {
        WriteHold hold(state);
        phase.store(1);
        while (phase.load() != 2) std::this_thread::yield();
    });
    while (phase.load() != 1) std::this_thread::yield();
    for (int k = 0; k < 3; ++k) EXPECT_FALSE(state.read_now());
    EXPECT_FALSE(state.writing());  // another thread's write is not this thread's
    phase.store(2);
    writer.join();
    ASSERT_TRUE(state.read_now());
    state.end_read();
    EXPECT_EQ(refusal<WriteHold>(state), std::nullopt);
}

// Another thread's write hold is waited out, not refused: the reader sees what was written
// under it.
TEST(AccessBetweenThreads, AReaderWaitsOutAnotherThreadsWriter) {
    AccessState state;
    int value = 0;
    std::atomic<bool> held{false};
    std::thread writer([&] {
        WriteHold hold(state);
        held.store(true);
        for (int k = 0; k < 1000; ++k) std::this_thread::yield();
        value = 42;
    });
    while (!held.load()) std::this_thread::yield();
    {
        ReadHold hold(state);
        EXPECT_EQ(value, 42);
    }
    writer.join();
}

// Another thread's read hold is waited out by a writer.
TEST(AccessBetweenThreads, AWriterWaitsOutAnotherThreadsReader) {
    AccessState state;
    int seen = -1;
    int value = 1;
    std::atomic<bool> held{false};
    std::thread reader([&] {
        ReadHold hold(state);
        held.store(true);
        for (int k = 0; k < 1000; ++k) std::this_thread::yield();
        seen = value;
    });
    while (!held.load()) std::this_thread::yield();
    {
        WriteHold hold(state);
        value = 2;
    }
    reader.join();
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(value, 2);
}

// This thread's own write hold is refused as with the GIL, on every thread alike, and the
// refusals take nothing.
TEST(AccessBetweenThreads, AThreadsOwnWriteHoldIsRefused) {
    AccessState state;
    std::atomic<int> wrong{0};
    run_threads(thread_count, [&](int) {
        AccessState own;
        for (int k = 0; k < 2000; ++k) {
            WriteHold hold(own);
            if (!own.writing()) wrong.fetch_add(1);
            if (refusal<ReadHold>(own) != "Already mutably borrowed") wrong.fetch_add(1);
            if (refusal<WriteHold>(own) != "Already borrowed") wrong.fetch_add(1);
            if (ReadHold::try_take(own).has_value()) wrong.fetch_add(1);
            if (own.read_now()) wrong.fetch_add(1);
        }
        if (own.writing() || refusal<WriteHold>(own).has_value()) wrong.fetch_add(1);
        // The shared state between the threads' writes: each takes and gives back its own.
        for (int k = 0; k < 2000; ++k) {
            WriteHold hold(state);
            if (refusal<WriteHold>(state) != "Already borrowed") wrong.fetch_add(1);
        }
    });
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(refusal<ReadHold>(state), std::nullopt);
}

}  // namespace

// The replaced global operator new (every form) and the core's C-heap fault point: each counts
// the allocations of the operation under test and fails the chosen one, or every one from it on.
#include "fault_control.hpp"

#include <cstdlib>
#include <new>

#include "platform/alloc_faults.hpp"

namespace fault {

namespace {
// Routes C++ allocations and the core's own C-heap fault point through one counter, next_fails,
// which decides whether the current allocation fails. A test calls arm, runs the operation, calls
// disarm and then reads the counts through current. The state is shared without locks or atomics,
// so an armed operation must allocate from one thread at a time.
State state;
}  // namespace

const State& current() noexcept { return state; }

// Starting from a fresh State clears the counts of the previous run. With k = 2, allocations 0 and
// 1 succeed and 2 fails; 3 succeeds again unless `persistent` is set.
void arm(long k, bool persistent) noexcept {
    state = State{};
    state.armed = true;
    state.fail_at = k;
    state.persistent = persistent;
}

// Leaves the counts in place so they can be read after the run.
void disarm() noexcept { state.armed = false; }

// Counts one allocation; true when it is to fail.
bool next_fails() noexcept {
    // Allocations made while disarmed, such as the test's own, are neither counted nor failed.
    if (!state.armed) return false;
    const long index = state.calls++;
    if (index == state.fail_at || (state.persistent && index > state.fail_at)) {
        ++state.failed;
        return true;
    }
    return false;
}

}  // namespace fault

namespace movra::alloc_faults {
// Shares the counter with operator new, so k numbers both kinds of allocation in the order they
// happen.
bool fail_now() noexcept { return fault::next_fails(); }
}  // namespace movra::alloc_faults

namespace {

void* allocate(std::size_t size) {
    if (fault::next_fails()) throw std::bad_alloc();
    // malloc(0) may return null, which would pass for exhaustion, while operator new must give a
    // non-null pointer; one byte avoids that.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void* allocate_aligned(std::size_t size, std::align_val_t align) {
    if (fault::next_fails()) throw std::bad_alloc();
    const auto a = static_cast<std::size_t>(align);
    // C11's aligned_alloc asked for a size that is a multiple of the alignment, hence the rounding
    // up: 100 bytes at alignment 64 become 128.
    void* p = std::aligned_alloc(a, (size + a - 1) / a * a);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
// An injected failure arrives as an exception from allocate and must become null here, as letting
// it leave a noexcept function would terminate the process.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t align) { return allocate_aligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return allocate_aligned(size, align); }

// Memory from malloc and from aligned_alloc is released by free alike, so every form of delete can
// ignore its size and alignment.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

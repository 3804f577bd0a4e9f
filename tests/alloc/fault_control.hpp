// Control of the failing allocator: which allocation of an operation fails, and what happened.
#pragma once

namespace fault {

struct State {
    bool armed = false;
    bool persistent = false;  // fail every allocation from fail_at on, not just that one
    long fail_at = -1;
    long calls = 0;           // allocations counted since arm()
    long failed = 0;          // of which were failed
};

// Counts allocations from now on and fails the k-th (0-based), or every one from it on.
void arm(long k, bool persistent) noexcept;
void disarm() noexcept;
const State& current() noexcept;

}  // namespace fault

// The point where a test build makes a C-heap allocation fail, as its replaced operator new does
// for the C++ heap. In every other build it is a constant false that the compiler removes.
#pragma once

namespace movra::alloc_faults {

#ifdef MOVRA_ALLOC_FAULTS
// Defined by the allocation-failure tests: true when this allocation is to fail.
bool fail_now() noexcept;
#else
constexpr bool fail_now() noexcept { return false; }
#endif

}  // namespace movra::alloc_faults

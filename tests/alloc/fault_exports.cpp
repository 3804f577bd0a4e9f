// The failing allocator's controls as C functions, for a test build of the Python module that a
// script drives through ctypes.
#include "fault_control.hpp"

#define MOVRA_FAULT_EXPORT extern "C" __attribute__((visibility("default")))

MOVRA_FAULT_EXPORT void movra_fault_arm(long k, int persistent) { fault::arm(k, persistent != 0); }
MOVRA_FAULT_EXPORT void movra_fault_disarm() { fault::disarm(); }
MOVRA_FAULT_EXPORT long movra_fault_calls() { return fault::current().calls; }
MOVRA_FAULT_EXPORT long movra_fault_failed() { return fault::current().failed; }

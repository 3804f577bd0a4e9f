"""The module's own C++ allocations fail in turn, seen from Python.

Usage: python boundary_sweep.py [OPERATION...]     (with the MOVRA_ALLOC_FAULTS build of movra first
on the path; default: every operation of tests/python/nomemory_sweep.py)

The operations and their inputs are those of the interpreter-allocation sweep. Here the failing
allocation is the k-th operator new (or list block) the module makes, once or with every later
one too; k runs until an attempt makes no failing allocation. A failed allocation must reach
Python as MemoryError, or (for a refused text) as the RuntimeError whose message is the fallback
"Failed to write error to string: std::bad_alloc", or (for test_function) as the OSError of a
failed write; an attempt that hides the failure behind its usual result, or anything else, fails
the run. Objects an attempt touched are unchanged after a failure and as the operation leaves
them after a success; the module keeps working after every attempt.
"""

import ctypes
import os
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "python"))

import movra  # noqa: E402
import nomemory_sweep as n  # noqa: E402

LIB = ctypes.CDLL(movra.__file__)
try:
    arm, disarm, failed = LIB.movra_fault_arm, LIB.movra_fault_disarm, LIB.movra_fault_failed
except AttributeError:
    sys.exit(f"{movra.__file__} is not an allocation-failure build (MOVRA_ALLOC_FAULTS=ON)")
arm.argtypes, arm.restype = [ctypes.c_long, ctypes.c_int], None
disarm.argtypes, disarm.restype = [], None
failed.argtypes, failed.restype = [], ctypes.c_long

WRITE_FALLBACK = (RuntimeError, "Failed to write error to string: std::bad_alloc")
MAX_K = 100_000


class Failure(Exception):
    pass


def attempt(fn, k, persistent):
    arm(k, persistent)
    try:
        result = fn()
    except BaseException as exc:
        disarm()
        return False, exc
    disarm()
    return True, result


def allowed_failure(got, expected_ok, expected):
    if got[0] is MemoryError:
        return True
    if got == WRITE_FALLBACK and not expected_ok and expected[0] is RuntimeError:
        return True
    return got[0] is OSError and got[1].startswith("failed printing to stdout: ")


def sweep(operation, persistent):
    before, ok, expected, expected_touched = n.baseline(operation)
    counts = {"MemoryError": 0, "fallback": 0, "OSError": 0}
    for k in range(MAX_K):
        fn, touched = operation.setup()
        os.write(2, f"attempt {operation.name} {k} {'from k on' if persistent else 'once'}\n".encode())
        done, result = attempt(fn, k, persistent)
        fired = failed()
        got = n.snapshot(result)
        now = n.snapshot(touched)
        del fn, touched, result
        if not fired:
            if (done, got) != (ok, expected) or now != expected_touched:
                raise Failure(f"k={k}: ran without a failed allocation but gave {got!r}")
            n.module_works()
            return k, counts
        if done or not allowed_failure(got, ok, expected):
            raise Failure(f"k={k}: a failed allocation ended as {'result' if done else 'exception'} {got!r}")
        if now != before:
            raise Failure(f"k={k}: a failed allocation left a touched object changed: {str(now)[:300]}")
        counts["MemoryError" if got[0] is MemoryError else "fallback" if got[0] is RuntimeError else "OSError"] += 1
        n.module_works()
    raise Failure(f"no end to the allocations below k={MAX_K}")


def main(argv):
    names = argv or [name for name, op in n.OPS.items() if not op.once]
    status = 0
    for name in names:
        for persistent in (False, True):
            try:
                k, counts = sweep(n.OPS[name], persistent)
            except Failure as exc:
                print(f"FAIL {name} ({'from k on' if persistent else 'once'}): {exc}", file=sys.stderr)
                status = 1
                continue
            mode = "from k on" if persistent else "once"
            print(f"{name:<36} {mode:<9}  k up to {k:<5} " + " ".join(f"{c} {v}" for c, v in counts.items()),
                  flush=True)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

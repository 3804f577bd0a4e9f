"""Allocation-failure sweep: runs one public operation with the interpreter's allocators failing.

Usage: python nomemory_sweep.py OPERATION...      (or `all`; `--list` prints the names)

For k = 0, 1, 2, ... every allocation the interpreter serves (raw, mem and object domains) fails
from the k-th one on (`_testcapi.set_nomemory(k)`) while the operation runs once on freshly made
inputs; the hooks are removed straight after. The sweep stops at the first k where the operation
completes: it returns, or raises the exception it raises with memory to spare. Each attempt must

* return what the operation returns with memory to spare, or raise that same exception, or
  raise MemoryError;
* leave every object it touched as it was (on MemoryError) or as the operation leaves it;
* leave the module working (a parse, str and a comparison right after).

A leak on any failure path is found by counting what the process holds before and after more
sweeps: the first 1 + RELEAK sweeps warm every cache and free list up; then RELEAK more run and the
blocks of the interpreter's small-object allocator (sys.getallocatedblocks) and the bytes in
use in the C heap (glibc's mallinfo2, which sees the core's operator new) must not grow by more
than a few allocations in total. A leak of one block per sweep grows them by RELEAK blocks.

Every attempt names itself on standard error before it starts (`attempt OP k`), so a crash is
attributed to an operation and a k. The last line on standard output is a JSON object per
operation: the largest k, the attempts that raised MemoryError and the totals' growth.
"""

import ctypes
import gc
import json
import os
import sys

import _testcapi

import movra

V = movra.package.version

RELEAK = 20
# Growth allowed over the RELEAK sweeps together: a few blocks of interpreter bookkeeping that
# settles late (the frame stack, a free list topped up), far below RELEAK.
BLOCK_SLACK = 8
HEAP_SLACK = 4096
MAX_K = 100_000


class _MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in (
        "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks",
        "fordblks", "keepcost")]


def _heap_reader():
    process = ctypes.CDLL(None)
    # Under AddressSanitizer (preloaded, with PYTHONMALLOC=malloc) its allocator holds every block.
    asan = getattr(process, "__sanitizer_get_current_allocated_bytes", None)
    if asan is not None:
        asan.restype, asan.argtypes = ctypes.c_size_t, []
        return asan
    try:
        fn = process.mallinfo2
    except AttributeError:
        return lambda: 0
    fn.restype = _MallInfo2
    fn.argtypes = []
    return lambda: fn().uordblks + fn().hblkhd


heap_in_use = _heap_reader()


def fresh(text):
    """A new str object with the content of `text` (no cached UTF-8 form, never interned)."""
    return "".join(list(text))


LONG_PARTS = ["p%d" % i for i in range(300)]
LONG_TEXT = ".".join(LONG_PARTS)


def semver():
    return V.SemVer(major=1, minor=2, patch=3, rc=[fresh("rc"), fresh("1")], meta=[fresh("build"), fresh("5")])


class Op:
    """setup() -> (fn, touched): fn runs the operation; touched are the objects it may change."""

    def __init__(self, name, setup, once=False):
        self.name, self.setup, self.once = name, setup, once


def op(name, once=False):
    def register(setup):
        OPS[name] = Op(name, setup, once)
        return setup
    return register


OPS = {}

# --- constructors -------------------------------------------------------------------------------
TEXTS = {
    "semver": "v1.2.3-rc.1+build.5",
    "dotted": "1.2.3.4-x",
    "other": "nightly_2",
    "other-non-ascii": "\u00e9t\u00e9_2",
    "dotted-long": LONG_TEXT,
    "refused": "1.2.3 beta",
    "refused-non-ascii": "1.\u00e9.3?",
    "refused-long": LONG_TEXT + "..x",
}
for cls_name, kinds in {
    "Version": TEXTS,
    "SemVer": {"semver": TEXTS["semver"], "refused": "1.x.3"},
    "DotSeparated": {"dotted": TEXTS["dotted"], "dotted-long": LONG_TEXT, "refused": "1..2"},
    "Other": {"other": TEXTS["other"], "other-non-ascii": TEXTS["other-non-ascii"], "refused": "9x"},
}.items():
    for kind, text in kinds.items():
        def setup(cls=getattr(V, cls_name), text=text):
            t = fresh(text)
            return (lambda: cls(t)), [t]
        op(f"{cls_name}(text:{kind})")(setup)


@op("SemVer(keywords)")
def _():
    rc, meta = [fresh("alpha"), fresh("1")], [fresh("b"), fresh("7")]
    return (lambda: V.SemVer(major=1, minor=2, patch=3, rc=rc, meta=meta)), [rc, meta]


@op("SemVer(keywords:long)")
def _():
    rc = [fresh(p) for p in LONG_PARTS]
    return (lambda: V.SemVer(major=4294967295, minor=0, patch=7, rc=rc, meta=None)), [rc]


@op("SemVer(keywords:missing)")
def _():
    return (lambda: V.SemVer(major=1, minor=2)), []


@op("DotSeparated(keywords)")
def _():
    parts = [fresh(p) for p in LONG_PARTS]
    return (lambda: V.DotSeparated(parts=parts)), [parts]


@op("DotSeparated(keywords:unknown)")
def _():
    return (lambda: V.DotSeparated(parts=["1"], extra=1)), []


@op("Other(keywords)")
def _():
    value = fresh("\u00e9_value")
    return (lambda: V.Other(value=value)), [value]


def copy_ops():
    sources = {
        "SemVer": semver,
        "DotSeparated": lambda: V.DotSeparated(fresh(LONG_TEXT)),
        "Other": lambda: V.Other(fresh("\u00e9_other")),
    }
    for cls_name, make in sources.items():
        cls = getattr(V, cls_name)

        def same(cls=cls, make=make):
            src = make()
            return (lambda: cls(src)), [src]

        def from_version(cls=cls, make=make):
            src = V.Version(make())
            return (lambda: cls(src)), [src]

        def to_version(make=make):
            src = make()
            return (lambda: V.Version(src)), [src]

        op(f"{cls_name}(copy)")(same)
        op(f"{cls_name}(Version)")(from_version)
        op(f"Version({cls_name})")(to_version)

    @op("Version(copy)")
    def _():
        src = V.Version(fresh(TEXTS["semver"]))
        return (lambda: V.Version(src)), [src]

    @op("SemVer(Version:wrong-kind)")
    def _():
        src = V.Version(fresh("1.2"))
        return (lambda: V.SemVer(src)), [src]


copy_ops()

# --- text forms, comparisons, sorted --------------------------------------------------------------
FORM_VALUES = {
    "SemVer": semver,
    "DotSeparated": lambda: V.DotSeparated(fresh(LONG_TEXT)),
    "Other": lambda: V.Other(fresh("\u00e9t\u00e9\u0301_x")),
    "Version": lambda: V.Version(fresh(TEXTS["semver"])),
}
for cls_name, make in FORM_VALUES.items():
    for form in (str, repr):
        def setup(make=make, form=form):
            obj = make()
            return (lambda: form(obj)), [obj]
        op(f"{form.__name__}({cls_name})")(setup)

COMPARISONS = {
    "SemVer": lambda: (semver(), V.SemVer(fresh("1.2.3-rc.2"))),
    "DotSeparated": lambda: (V.DotSeparated(fresh(LONG_TEXT)), V.DotSeparated(fresh(LONG_TEXT + ".1"))),
    "Other": lambda: (V.Other(fresh("a_b")), V.Other(fresh("a_c"))),
    "Version": lambda: (V.Version(fresh("1.2.3")), V.Version(fresh("latest"))),
}
for cls_name, make in COMPARISONS.items():
    for symbol, fn in {"<": lambda a, b: a < b, "==": lambda a, b: a == b, ">=": lambda a, b: a >= b}.items():
        def setup(make=make, fn=fn):
            a, b = make()
            return (lambda: fn(a, b)), [a, b]
        op(f"{cls_name} {symbol} {cls_name}")(setup)


@op("Version < SemVer")
def _():
    a, b = V.Version(fresh("1.2.3")), semver()
    return (lambda: a < b), [a, b]


SORT_TEXTS = ["1.0.0", "1.0.0-rc.1", "2.0", "latest", "nightly_2", "1.0.0-rc.10", "0.9.12+build.7", "1.0"]


def sort_input():
    # Enough items that the sort merges runs through memory of its own.
    return [V.Version(fresh(t + "." + str(i) if "." in t and "+" not in t else t))
            for i in range(100) for t in SORT_TEXTS]


@op("sorted(Version)")
def _():
    # From an iterator: given a list or tuple, Python 3.11 and 3.12 leak the copy sorted() makes
    # when its item array cannot be allocated, whatever the items are.
    items = sort_input()
    return (lambda: sorted(iter(items))), [items]


@op("list.sort(Version)")
def _():
    # A sort stopped by an exception leaves the list in some order of the same items (the
    # interpreter's rule); the items themselves must be unchanged.
    items = sort_input()
    return (lambda: (items.sort(), items)[1]), [list(items)]


# --- properties -----------------------------------------------------------------------------------
GETTERS = {
    "SemVer": (semver, ["major", "minor", "patch", "rc", "meta"]),
    "DotSeparated": (lambda: V.DotSeparated(fresh(LONG_TEXT)), ["parts"]),
    "Other": (lambda: V.Other(fresh("\u00e9_value")), ["value"]),
}
for cls_name, (make, names) in GETTERS.items():
    for name in names:
        def setup(make=make, name=name):
            obj = make()
            return (lambda: getattr(obj, name)), [obj]
        op(f"{cls_name}.{name}")(setup)

SETTERS = {
    "SemVer.major": (semver, "major", lambda: 2**32 - 1),
    "SemVer.minor": (semver, "minor", lambda: 7),
    "SemVer.patch": (semver, "patch", lambda: 2**31),
    "SemVer.major=overflow": (semver, "major", lambda: 2**32),
    "SemVer.rc": (semver, "rc", lambda: [fresh(p) for p in LONG_PARTS]),
    "SemVer.rc=None": (semver, "rc", lambda: None),
    "SemVer.meta": (semver, "meta", lambda: (fresh("x"), fresh("\u00e9"))),
    "SemVer.rc=str": (semver, "rc", lambda: fresh("abc")),
    "DotSeparated.parts": (lambda: V.DotSeparated(fresh("1.2")), "parts", lambda: [fresh(p) for p in LONG_PARTS]),
    "Other.value": (lambda: V.Other(fresh("a")), "value", lambda: fresh("\u00e9_new_value")),
    "Other.value=int": (lambda: V.Other(fresh("a")), "value", lambda: 5),
}
for label, (make, name, new) in SETTERS.items():
    def setup(make=make, name=name, new=new):
        obj, value = make(), new()
        return (lambda: setattr(obj, name, value)), [obj, value]
    op(f"set {label}")(setup)


# --- module functions -----------------------------------------------------------------------------
@op("test_function")
def _():
    v = V.Version(fresh(TEXTS["other-non-ascii"]))
    return (lambda: movra.test_function(v)), [v]


@op("test_function(wrong type)")
def _():
    return (lambda: movra.test_function(5)), []


@op("init_tracing", once=True)
def _():
    return movra.init_tracing, []


# --- the sweep ------------------------------------------------------------------------------------
class Failure(Exception):
    pass


def snapshot(obj):
    """What an object holds, as comparable plain data."""
    if isinstance(obj, (V.SemVer, V.DotSeparated, V.Other, V.Version)):
        return (type(obj).__name__, repr(obj), str(obj))
    if isinstance(obj, list):
        return [snapshot(x) for x in obj]
    if isinstance(obj, BaseException):
        return (type(obj), str(obj))
    return obj


def attempt(fn, k):
    _testcapi.set_nomemory(k)
    try:
        result = fn()
    except BaseException as exc:
        _testcapi.remove_mem_hooks()
        return False, exc
    _testcapi.remove_mem_hooks()
    return True, result


def outcome(fn):
    try:
        return True, fn()
    except Exception as exc:
        return False, exc


def module_works():
    v = V.Version(fresh("1.2.3-rc.1"))
    if str(v) != "1.2.3-rc.1" or not v < V.Version(fresh("1.2.3")):
        raise Failure("the module no longer works after the attempt")


def baseline(operation):
    """What the operation does with memory to spare: (inputs before, returned?, result, inputs after)."""
    fn, touched = operation.setup()
    before = snapshot(touched)
    if operation.once:
        return before, True, None, before
    ok, result = outcome(fn)
    return before, ok, snapshot(result), snapshot(touched)


def sweep(operation, expected_run):
    """One sweep of k; returns (largest k, attempts that raised MemoryError)."""
    before, ok, expected, expected_touched = expected_run
    memory_errors = 0
    for k in range(MAX_K):
        fn, touched = operation.setup()
        os.write(2, f"attempt {operation.name} {k}\n".encode())
        done, result = attempt(fn, k)
        got = snapshot(result)
        now = snapshot(touched)
        del fn, touched, result
        if not done and got[0] is MemoryError:
            memory_errors += 1
            if now != before:
                raise Failure(f"k={k}: MemoryError left a touched object half-changed: {now!r} (was {before!r})")
            completed = False
        elif done == ok and got == expected:
            if now != expected_touched:
                raise Failure(f"k={k}: completed, but touched objects are {now!r}, expected {expected_touched!r}")
            completed = True
        else:
            raise Failure(f"k={k}: {'returned' if done else 'raised'} {got!r}; expected {expected!r} or MemoryError")
        module_works()
        if completed:
            return k, memory_errors
    raise Failure(f"no completion below k={MAX_K}")


def totals():
    gc.collect()
    return sys.getallocatedblocks(), heap_in_use()


def run(operation):
    expected_run = baseline(operation)
    max_k, memory_errors = sweep(operation, expected_run)
    result = {"op": operation.name, "memory_errors": memory_errors}
    if not operation.once:
        samples = []
        for _ in range(2):
            samples.append(totals())
            for _ in range(RELEAK):
                # The count of allocations may differ from sweep to sweep as caches fill up.
                max_k = max(max_k, sweep(operation, expected_run)[0])
        (blocks0, heap0), (blocks1, heap1) = samples[1], totals()
        result.update(blocks_growth=blocks1 - blocks0, heap_growth=heap1 - heap0)
        if blocks1 - blocks0 > BLOCK_SLACK or heap1 - heap0 > HEAP_SLACK:
            raise Failure(f"leak over {RELEAK} sweeps: {result}")
    else:
        try:
            movra.init_tracing()
        except RuntimeError as exc:
            if str(exc) != "a global default trace dispatcher has already been set":
                raise
        else:
            raise Failure("a second init_tracing() succeeded: the first sweep left nothing installed")
    result["max_k"] = max_k
    result["completed"] = 1 if operation.once else 1 + 2 * RELEAK
    return result


def main(argv):
    if argv == ["--list"]:
        print("\n".join(OPS))
        return 0
    names = list(OPS) if argv == ["all"] else argv
    for name in names:
        try:
            result = run(OPS[name])
        except Failure as exc:
            text = str(exc)
            print(f"FAIL {name}: {text[:2000]}{' ...' if len(text) > 2000 else ''}", file=sys.stderr)
            return 1
        # test_function writes its line only when it completes: the caller counts the lines
        # against the completions reported here (plus the one run with memory to spare).
        print(json.dumps(result), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

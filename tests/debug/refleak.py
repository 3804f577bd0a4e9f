"""Reference and memory-block accounting of every public operation, on a debug interpreter.

Each operation runs in a loop: after warm-up rounds, the interpreter's total reference count
(sys.gettotalrefcount) and its count of allocated memory blocks (sys.getallocatedblocks) are read
around each of several measured rounds. An operation leaks when every measured round raises a
count, as in CPython's own reference-leak runs (regrtest -R 3:3). The deltas of each operation are
printed. Then, where the interpreter's test module has the reference-tracer printer (CPython 3.14),
every object of the four classes that refused texts and accepted ones create must be destroyed.

Usage: python3.X-dbg tests/debug/refleak.py [--rounds WARMUP:MEASURED] [--loops N]
Exit status 1 on a leak, 2 when the interpreter or the module is not a debug build.
"""

import argparse
import gc
import os
import subprocess
import sys
import time

import movra

V = movra.package.version


def expect(exc, operation):
    """An operation that must raise `exc`."""

    def run():
        try:
            operation()
        except exc:
            return
        raise AssertionError(f"{operation} did not raise {exc.__name__}")

    return run


def operations():
    semver = V.SemVer("1.2.3-rc.1+b.2")
    dotted = V.DotSeparated("1.2.x")
    other = V.Other("abc")
    versions = [V.Version(t) for t in ("1.2.3", "1.2.3-rc.1", "1.2", "2.0.0+b", "abc", "1.2.x")]
    v = versions[0]

    def set_semver():
        semver.major = 4
        semver.minor = 5
        semver.patch = 6
        semver.rc = ["rc", "2"]
        semver.meta = ["m"]
        semver.rc = None

    def set_dotted():
        dotted.parts = ["1", "2", "y"]

    def set_other():
        other.value = "def"

    def compare_all():
        for a in versions:
            for b in versions:
                a < b, a <= b, a == b, a != b, a > b, a >= b

    ops = {
        # constructors, each form
        "Version(text), semantic": lambda: V.Version("1.2.3-rc.1+b.2"),
        "Version(text), dotted": lambda: V.Version("1.2.x"),
        "Version(text), other": lambda: V.Version("abc"),
        "Version(SemVer)": lambda: V.Version(semver),
        "Version(DotSeparated)": lambda: V.Version(dotted),
        "Version(Other)": lambda: V.Version(other),
        "Version(Version)": lambda: V.Version(v),
        "SemVer(text)": lambda: V.SemVer("1.2.3-rc.1+b.2"),
        "SemVer(keywords)": lambda: V.SemVer(major=1, minor=2, patch=3, rc=["rc", "1"], meta=["b"]),
        "SemVer(SemVer)": lambda: V.SemVer(semver),
        "SemVer(Version)": lambda: V.SemVer(v),
        "DotSeparated(text)": lambda: V.DotSeparated("1.2.x"),
        "DotSeparated(parts=)": lambda: V.DotSeparated(parts=["1", "2"]),
        "DotSeparated(DotSeparated)": lambda: V.DotSeparated(dotted),
        "Other(text)": lambda: V.Other("abc"),
        "Other(value=)": lambda: V.Other(value="abc"),
        "Other(Other)": lambda: V.Other(other),
        # refusals
        "Version refused text": expect(RuntimeError, lambda: V.Version("1.2.3 ")),
        "SemVer refused text": expect(RuntimeError, lambda: V.SemVer("1.2")),
        "DotSeparated refused text": expect(RuntimeError, lambda: V.DotSeparated("a b")),
        "Other refused text": expect(RuntimeError, lambda: V.Other("1.2")),
        "Version() no argument": expect(ValueError, lambda: V.Version()),
        "Version unexpected keyword": expect(TypeError, lambda: V.Version("1", x=1)),
        "Version(int)": expect(TypeError, lambda: V.Version(3)),
        "Version lone surrogate": expect(UnicodeEncodeError, lambda: V.Version("1.\udc80")),
        "SemVer missing keyword": expect(TypeError, lambda: V.SemVer(major=1)),
        "SemVer two arguments": expect(NotImplementedError, lambda: V.SemVer("1", "2")),
        "SemVer(Version of another kind)": expect(TypeError, lambda: V.SemVer(versions[2])),
        "DotSeparated(parts=[1])": expect(TypeError, lambda: V.DotSeparated(parts=[1])),
        "Other(value=3)": expect(TypeError, lambda: V.Other(value=3)),
        # getters, setters and their errors, deletion
        "SemVer getters": lambda: (semver.major, semver.minor, semver.patch, semver.rc, semver.meta),
        "DotSeparated getter": lambda: dotted.parts,
        "Other getter": lambda: other.value,
        "SemVer setters": set_semver,
        "DotSeparated setter": set_dotted,
        "Other setter": set_other,
        "setter wrong type": expect(TypeError, lambda: setattr(semver, "major", "x")),
        "setter negative": expect(OverflowError, lambda: setattr(semver, "minor", -1)),
        "setter wrong list": expect(TypeError, lambda: setattr(semver, "rc", 5)),
        "deletion": expect(AttributeError, lambda: delattr(semver, "patch")),
        "unknown attribute": expect(AttributeError, lambda: setattr(semver, "nope", 1)),
        # text forms
        "str": lambda: [str(x) for x in versions] + [str(semver), str(dotted), str(other)],
        "repr": lambda: [repr(x) for x in versions] + [repr(semver), repr(dotted), repr(other)],
        "format": lambda: [format(x, "") for x in versions] + [format(semver, ""), format(other, "")],
        # comparisons
        "comparisons": compare_all,
        "comparison with int": expect(TypeError, lambda: semver < 3),
        "sorted": lambda: sorted(versions),
        "hash refused": expect(TypeError, lambda: hash(v)),
        # the module functions
        "test_function": lambda: movra.test_function(v),
        "test_function(version=)": lambda: movra.test_function(version=v),
        "test_function(int)": expect(TypeError, lambda: movra.test_function(3)),
        "test_function unexpected keyword": expect(TypeError, lambda: movra.test_function(v, x=1)),
        "init_tracing again": expect(RuntimeError, movra.init_tracing),
    }
    return ops


def measure(operation, warmup, rounds, loops):
    """(reference deltas, block deltas), one of each per measured round."""
    refs, blocks = [], []
    for i in range(warmup + rounds):
        gc.collect()
        r0, b0 = sys.gettotalrefcount(), sys.getallocatedblocks()
        for _ in range(loops):
            operation()
        gc.collect()
        r1, b1 = sys.gettotalrefcount(), sys.getallocatedblocks()
        if i >= warmup:
            refs.append(r1 - r0)
            blocks.append(b1 - b0)
    return refs, blocks


def leaks(deltas):
    return all(d >= 1 for d in deltas)


TRACER_SCRIPT = r"""
import _testcapi, movra
V = movra.package.version
cases = [(V.Version, "1.2.3 "), (V.SemVer, "1.2"), (V.DotSeparated, "a b"), (V.Other, "1.2"),
         (V.Version, "1.2.3"), (V.SemVer, "1.2.3"), (V.DotSeparated, "1.2"), (V.Other, "abc")]
def run():
    for cls, text in cases:
        try:
            cls(text)
        except RuntimeError:
            pass
run()
_testcapi.toggle_reftrace_printer(True)
for _ in range(10):
    run()
_testcapi.toggle_reftrace_printer(False)
"""


def tracer_check():
    """Every object of the four classes the tracer saw created it saw destroyed; None when the
    interpreter has no reference-tracer printer."""
    try:
        import _testcapi
    except ImportError:
        return None
    if not hasattr(_testcapi, "toggle_reftrace_printer"):
        return None
    out = subprocess.run(
        [sys.executable, "-c", TRACER_SCRIPT], capture_output=True, timeout=300, check=True
    ).stdout.decode()
    counts = {}
    for line in out.splitlines():
        event, _, name = line.partition(" ")
        if name in ("builtins.Version", "builtins.SemVer", "builtins.DotSeparated", "builtins.Other"):
            created, destroyed = counts.get(name, (0, 0))
            counts[name] = (created + (event == "CREATE"), destroyed + (event == "DESTROY"))
    return counts


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", default="3:3", help="warm-up rounds:measured rounds")
    parser.add_argument("--loops", type=int, default=100, help="calls of an operation per round")
    args = parser.parse_args()
    warmup, rounds = (int(x) for x in args.rounds.split(":"))

    if not hasattr(sys, "gettotalrefcount"):
        print("not a debug interpreter (no sys.gettotalrefcount)")
        return 2
    print(f"{sys.version}; movra from {movra.__file__}")
    start = time.monotonic()
    # test_function writes to descriptor 1: its lines go to the null device meanwhile.
    sys.stdout.flush()
    saved = os.dup(1)
    null = os.open(os.devnull, os.O_WRONLY)
    ops = operations()
    try:
        movra.init_tracing()
    except RuntimeError:
        pass
    results = {}
    os.dup2(null, 1)
    try:
        for name, op in ops.items():
            results[name] = measure(op, warmup, rounds, args.loops)
    finally:
        os.dup2(saved, 1)
    failed = []
    print(f"{'operation':36} {'reference deltas':>20} {'block deltas':>20}  ({args.loops} calls a round, rounds {args.rounds})")
    for name, (refs, blocks) in results.items():
        bad = leaks(refs) or leaks(blocks)
        if bad:
            failed.append(name)
        print(f"{name:36} {str(refs):>20} {str(blocks):>20}{'  LEAK' if bad else ''}")
    counts = tracer_check()
    if counts is None:
        print("reference tracer: the interpreter's _testcapi has no toggle_reftrace_printer; not checked")
    else:
        for name, (created, destroyed) in sorted(counts.items()):
            bad = created != destroyed
            if bad:
                failed.append(f"tracer {name}")
            print(f"reference tracer: {name}: {created} created, {destroyed} destroyed{'  UNBALANCED' if bad else ''}")
        if not counts:
            print("reference tracer: no object of the four classes created")
    print(f"{len(ops)} operations in {time.monotonic() - start:.1f} s")
    if failed:
        print("leaks: " + ", ".join(failed))
        return 1
    print("no leaks")
    return 0


if __name__ == "__main__":
    sys.exit(main())

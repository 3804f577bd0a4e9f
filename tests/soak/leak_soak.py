"""Leak soak: repeats every operation a user can perform on movra and checks that memory stays flat.

Usage: python tests/soak/leak_soak.py [CYCLES] [--warmup N] [--limit-kb KB]

One cycle constructs objects from every kind of input, walks every refusal path (parse failures,
wrong types and kinds, keyword errors, conversion and
setter errors, deletion, binding errors of test_function, a failing standard output, a second
init_tracing), reads and sets every property, runs the six comparisons, str and repr, and calls
test_function. Standard output (descriptor 1) points at /dev/null while the cycles run; the report
goes to standard error.

The stack-trace switch (MOVRA_BACKTRACE) is read once per process, so the failure messages that
carry a stack trace are soaked in a second process, with the switch on from its start and a
quarter of the cycles (--traced runs that process alone).

Resident memory (from /proc/self/statm) is read after the warm-up cycles and again at the end;
the script exits with status 1 when it grew by more than the limit (1 MB by default). The count
of blocks the interpreter's allocator holds (sys.getallocatedblocks) is reported alongside: a
missing reference drop inside the module shows there first.
"""

import argparse
import gc
import os
import subprocess
import sys
import time

import movra

V = movra.package.version

PAGE_SIZE = os.sysconf("SC_PAGE_SIZE")


def resident_bytes() -> int:
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * PAGE_SIZE


class Index:
    """An integer by way of __index__."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class RaisingIndex:
    def __index__(self):
        raise KeyError("index")


class ChainedTypeError:
    """__index__ raising a TypeError with a cause: the setter re-raises it with a prefix."""

    def __index__(self):
        try:
            raise ValueError("root")
        except ValueError as exc:
            raise TypeError("inner") from exc


class FailingSeq:
    """A sequence whose length lies and whose iteration fails midway."""

    def __len__(self):
        return 1 << 30

    def __getitem__(self, i):
        if i == 2:
            raise LookupError("midway")
        return "p%d" % i


class Text(str):
    pass


def refuse(exc, fn, *args, **kwargs):
    """Calls fn and insists that it raises exactly `exc` (or a subclass)."""
    try:
        # Keywords passed only when there are some, as a caller writes the call.
        if kwargs:
            fn(*args, **kwargs)
        else:
            fn(*args)
    except exc:
        return
    raise AssertionError(f"{fn!r}{args!r}{kwargs!r} did not raise {exc.__name__}")


def refuse_set(exc, obj, name, value):
    try:
        setattr(obj, name, value)
    except exc:
        return
    raise AssertionError(f"setting {name} to {value!r} did not raise {exc.__name__}")


def refuse_delete(obj, name):
    try:
        delattr(obj, name)
    except AttributeError:
        return
    raise AssertionError(f"deleting {name} did not raise")


def compare_all(a, b):
    return (a < b, a <= b, a == b, a != b, a > b, a >= b)


def make_cycle(full_fd, null_fd):
    """Builds the body of one cycle; `i` varies the values so that nothing is served from a cache."""
    SemVer, DotSeparated, Other, Version = V.SemVer, V.DotSeparated, V.Other, V.Version
    test_function = movra.test_function
    surrogate = "1.2.\udc80"

    def cycle(i):
        n = i & 0xFFFF
        tag = "t%d" % (i % 1000)

        # Construction from text of every kind, and from str subclasses.
        s = SemVer("1.2.%d-rc.%d+build.%s" % (n, n, tag))
        d = DotSeparated("a.%s.%d" % (tag, n))
        o = Other("id_%s" % tag)
        vs = Version("%d.0.0-alpha" % n)
        vd = Version("1.%s" % tag)
        vo = Version("x_%s" % tag)
        Version(Text("1.2.3"))
        SemVer(Text("1.0.0"))

        # Copies from each class, and from a Version of the matching kind.
        s2 = SemVer(s)
        DotSeparated(d)
        Other(o)
        SemVer(vs)
        DotSeparated(vd)
        Other(vo)
        Version(s)
        Version(d)
        Version(o)
        Version(vs)

        # Keyword forms.
        k = SemVer(major=n, minor=Index(2), patch=True, rc=[tag, "1"], meta=(tag,))
        SemVer(major=1, minor=2, patch=3, rc=None, meta=[])
        kd = DotSeparated(parts=[tag, "b c", ""])
        ko = Other(value=tag + " any text")

        # Parse failures of each class (the diagnostic is rendered each time).
        refuse(RuntimeError, SemVer, "1.x.%d" % n)
        refuse(RuntimeError, DotSeparated, "a..%s" % tag)
        refuse(RuntimeError, Other, "a.%s" % tag)
        refuse(RuntimeError, Version, "1.2.3 %s" % tag)
        refuse(UnicodeEncodeError, Version, surrogate)
        refuse(RuntimeError, Other, "1.%s" % tag)
        refuse(UnicodeEncodeError, SemVer, surrogate)

        # Wrong argument counts, types and kinds.
        refuse(ValueError, SemVer)
        refuse(ValueError, DotSeparated)
        refuse(ValueError, Other)
        refuse(ValueError, Version)
        refuse(ValueError, Version, "1", "2")
        refuse(NotImplementedError, SemVer, "1.2.3", "x")
        refuse(TypeError, SemVer, n)
        refuse(TypeError, DotSeparated, s)
        refuse(TypeError, Other, None)
        refuse(TypeError, Version, b"1.2.3")
        refuse(TypeError, DotSeparated, vs)
        refuse(TypeError, SemVer, vo)
        refuse(TypeError, Other, vd)

        # Keyword errors.
        refuse(TypeError, SemVer, "1.2.3", major=1)
        refuse(TypeError, SemVer, major=1, minor=2)
        refuse(TypeError, SemVer, minor=2, foo=1)
        refuse(ValueError, SemVer, major=1, minor=2, patch=3, foo=1, bar=2)
        refuse(ValueError, DotSeparated, foo=1)
        refuse(ValueError, DotSeparated, parts=[], foo=1)
        refuse(ValueError, Other, parts=[])
        refuse(ValueError, Other, value="x", parts=[])
        refuse(TypeError, Version, value=tag)

        # Conversion errors inside the keyword form.
        refuse(OverflowError, SemVer, major=-1, minor=0, patch=0)
        refuse(OverflowError, SemVer, major=1 << 64, minor=0, patch=0)
        refuse(OverflowError, SemVer, major=1 << 32, minor=0, patch=0)
        refuse(TypeError, SemVer, major=1.5, minor=0, patch=0)
        refuse(KeyError, SemVer, major=RaisingIndex(), minor=0, patch=0)
        refuse(TypeError, SemVer, major=1, minor=2, patch=3, rc="ab")
        refuse(TypeError, SemVer, major=1, minor=2, patch=3, rc={"a"})
        refuse(TypeError, SemVer, major=1, minor=2, patch=3, meta=[tag, 1])
        refuse(LookupError, DotSeparated, parts=FailingSeq())
        refuse(UnicodeEncodeError, DotSeparated, parts=["ok", "\ud800"])
        refuse(TypeError, Other, value=n)

        # Getters.
        s.major, s.minor, s.patch, s.rc, s.meta
        k.rc, k.meta, d.parts, kd.parts, o.value, ko.value

        # Setters, successful ...
        s2.major = n
        s2.minor = Index(n)
        s2.patch = False
        s2.rc = [tag]
        s2.rc = None
        s2.meta = (tag, "2")
        s2.meta = []
        d.parts = [tag, "x"]
        o.value = tag

        # ... refused, and deletion.
        refuse_set(TypeError, s2, "major", "1")
        refuse_set(TypeError, s2, "minor", ChainedTypeError())
        refuse_set(OverflowError, s2, "patch", 1 << 32)
        refuse_set(OverflowError, s2, "patch", -1)
        refuse_set(KeyError, s2, "major", RaisingIndex())
        refuse_set(TypeError, s2, "rc", tag)
        refuse_set(TypeError, s2, "rc", d)
        refuse_set(TypeError, s2, "meta", [n])
        refuse_set(UnicodeEncodeError, s2, "meta", ["\udc80"])
        refuse_set(LookupError, d, "parts", FailingSeq())
        refuse_set(TypeError, d, "parts", None)
        refuse_set(TypeError, o, "value", n)
        refuse_set(UnicodeEncodeError, o, "value", "\udfff")
        refuse_delete(s2, "major")
        refuse_delete(s2, "rc")
        refuse_delete(d, "parts")
        refuse_delete(o, "value")

        # The six comparisons within each class and across kinds, and foreign operands.
        compare_all(s, s2)
        compare_all(s, k)
        compare_all(d, kd)
        compare_all(o, ko)
        compare_all(vs, vd)
        compare_all(vd, vo)
        compare_all(vs, vs)
        s == n  # noqa: B015
        vs != d  # noqa: B015
        refuse(TypeError, lambda: s < n)
        refuse(TypeError, lambda: vo >= o)

        # Text forms.
        str(s), repr(s), str(k), repr(k), str(d), repr(d), str(kd), repr(kd)
        str(o), repr(o), str(vs), repr(vs), str(vd), repr(vd), str(vo), repr(vo)

        # The module functions.
        test_function(vs)
        test_function(version=vd)
        refuse(TypeError, test_function)
        refuse(TypeError, test_function, vs, vd)
        refuse(TypeError, test_function, vs, version=vd)
        refuse(TypeError, test_function, vs, x=1)
        refuse(TypeError, test_function, s)
        refuse(RuntimeError, movra.init_tracing)
        os.dup2(full_fd, 1)
        try:
            refuse(OSError, test_function, vo)
        finally:
            os.dup2(null_fd, 1)

    return cycle


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("cycles", nargs="?", type=int, default=200_000)
    parser.add_argument("--warmup", type=int, default=None, help="cycles before the first reading")
    parser.add_argument("--limit-kb", type=int, default=1024, help="allowed growth after warm-up")
    parser.add_argument("--traced", action="store_true",
                        help="this process alone, with every failure message carrying a stack trace")
    args = parser.parse_args()
    warmup = args.warmup if args.warmup is not None else max(1, min(20_000, args.cycles // 10))
    if args.cycles <= warmup:
        parser.error("cycles must exceed the warm-up cycles")
    if not args.traced:
        status = soak(args.cycles, warmup, args.limit_kb)
        # The traced soak: a fresh process, the switch on before its first refused text.
        cycles = max(args.cycles // 4, 2)
        traced = subprocess.run(
            [sys.executable, __file__, str(cycles), "--limit-kb", str(args.limit_kb), "--traced"],
            env=dict(os.environ, MOVRA_BACKTRACE="1"),
        )
        return status or traced.returncode
    if os.environ.get("MOVRA_BACKTRACE", "0") == "0":
        parser.error("--traced needs MOVRA_BACKTRACE set (and not 0)")
    return soak(args.cycles, warmup, args.limit_kb)


def soak(cycles: int, warmup: int, limit_kb: int) -> int:
    """Runs the cycles in this process; 0 when memory stayed flat, 1 otherwise."""
    args = argparse.Namespace(cycles=cycles, limit_kb=limit_kb)

    def report(text):
        print(f"[soak] {text}", file=sys.stderr, flush=True)

    sys.stdout.flush()
    saved_stdout = os.dup(1)
    null_fd = os.open(os.devnull, os.O_WRONLY)
    full_fd = os.open("/dev/full", os.O_WRONLY)
    os.dup2(null_fd, 1)
    movra.init_tracing()  # installed once; every cycle then meets the refusal
    cycle = make_cycle(full_fd, null_fd)
    start = time.perf_counter()
    try:
        for i in range(warmup):
            cycle(i)
        gc.collect()
        rss_warm, blocks_warm = resident_bytes(), sys.getallocatedblocks()
        report(f"after {warmup} warm-up cycles: RSS {rss_warm / 1024:.0f} KiB, {blocks_warm} blocks")
        for i in range(warmup, args.cycles):
            cycle(i)
        gc.collect()
        rss_end, blocks_end = resident_bytes(), sys.getallocatedblocks()
    finally:
        os.dup2(saved_stdout, 1)
        for fd in (saved_stdout, null_fd, full_fd):
            os.close(fd)
    elapsed = time.perf_counter() - start
    growth = rss_end - rss_warm
    report(f"after {args.cycles} cycles: RSS {rss_end / 1024:.0f} KiB, {blocks_end} blocks")
    report(
        f"cycles {args.cycles} ({args.cycles - warmup} measured) in {elapsed:.1f} s; "
        f"RSS growth {growth / 1024:+.0f} KiB (limit {args.limit_kb} KiB); "
        f"allocated blocks {blocks_end - blocks_warm:+d}"
    )
    if growth > args.limit_kb * 1024:
        report("FAILED: resident memory grew beyond the limit")
        return 1
    report("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""Cost per input byte of one parse, from 1 KB to 10 MB, for success and for failure.

Usage: python bench/scale.py
Prints nanoseconds per byte for each size; a linear parser keeps them roughly flat.
"""

import statistics
import time

import movra

V = movra.package.version

SIZES = [1_000, 10_000, 100_000, 1_000_000, 10_000_000]


def inputs(size):
    parts = "1." * (size // 2)
    dotted = parts[:-1] if parts else "1"
    yield "dotted list, accepted (Version)", V.Version, dotted, True
    yield "dotted list, bad last char (Version)", V.Version, dotted[:-1] + "!", False
    yield "long identifier, accepted (Other)", V.Other, "a" * size, True
    yield "long identifier, bad last char (Other)", V.Other, "a" * (size - 1) + "-", False
    yield "long rc list, accepted (SemVer)", V.SemVer, "1.2.3-" + dotted, True
    yield "long number (SemVer), refused at end", V.SemVer, "1.2." + "9" * size + "!", False


def measure(cls, text, ok, repeats):
    # Small inputs are parsed many times per sample (about 2 MB of input), so that the clock's
    # own cost and resolution do not count.
    calls = max(1, 2_000_000 // len(text))
    times = []
    for _ in range(repeats):
        start = time.perf_counter_ns()
        for _ in range(calls):
            try:
                cls(text)
                accepted = True
            except RuntimeError:
                accepted = False
        times.append((time.perf_counter_ns() - start) / calls)
        assert accepted == ok, (cls, len(text))
    return statistics.median(times)


def main():
    rows = {}
    for size in SIZES:
        repeats = 5 if size >= 1_000_000 else 15
        for name, cls, text, ok in inputs(size):
            rows.setdefault(name, []).append(measure(cls, text, ok, repeats) / len(text.encode()))
    header = "case".ljust(42) + "".join(f"{s:>12,}" for s in SIZES) + "   max/min"
    print(header)
    print("-" * len(header))
    for name, values in rows.items():
        ratio = max(values) / min(values)
        print(name.ljust(42) + "".join(f"{v:>12.2f}" for v in values) + f"   {ratio:8.2f}")
    print("(nanoseconds per input byte, median)")


if __name__ == "__main__":
    main()

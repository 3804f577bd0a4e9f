"""movra against the libraries a Python user would pick instead, in one process, on one data set.

Prints nanoseconds per item, the ratios, and a verdict per target. Run through bench/run.sh,
which installs the peers (packaging, semver) next to movra.

Options: --sample N (distinct corpus strings, default 200000 or all there are),
         --repeat N (repetitions, median quoted; default 7), --corpus PATH, --quick
"""

import argparse
import gc
import os
import pathlib
import platform
import random
import statistics
import struct
import subprocess
import sys
import time

import movra

V = movra.package.version

try:
    import packaging
    import packaging.version as pv
    import semver
except ImportError as exc:  # pragma: no cover - run.sh installs them
    sys.exit(f"peer library missing ({exc}); run bench/run.sh")

HERE = pathlib.Path(__file__).resolve().parent


def default_corpus():
    return HERE.parent / "tests" / "data" / "registry-versions.txt"


def load_sample(path, size, seed=20261215):
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        distinct = sorted({line.rstrip("\n") for line in f})
    rng = random.Random(seed)
    if len(distinct) > size:
        distinct = rng.sample(distinct, size)
    rng.shuffle(distinct)
    return distinct


def per_item(fn, data, repeat):
    """Median nanoseconds per item of `fn(data)`, which loops over `data` itself."""
    times = []
    for _ in range(repeat):
        start = time.perf_counter_ns()
        fn(data)
        times.append((time.perf_counter_ns() - start) / len(data))
    return statistics.median(times)


# The loops are written out, all in the same shape, so that only the call differs.
def loop_movra_version(data):
    Version = V.Version
    for t in data:
        try:
            Version(t)
        except (RuntimeError, UnicodeEncodeError):
            pass


def loop_movra_semver(data):
    SemVer = V.SemVer
    for t in data:
        try:
            SemVer(t)
        except (RuntimeError, UnicodeEncodeError):
            pass


def loop_int(data):
    for t in data:
        try:
            int(t)
        except (ValueError, UnicodeEncodeError):
            pass


def loop_packaging(data):
    Version, Invalid = pv.Version, pv.InvalidVersion
    for t in data:
        try:
            Version(t)
        except Invalid:
            pass


def loop_semver(data):
    parse = semver.Version.parse
    for t in data:
        try:
            parse(t)
        except (ValueError, TypeError):
            pass


def loop_str(data):
    for v in data:
        str(v)


def loop_repr(data):
    for v in data:
        repr(v)


def accepted(cls, data):
    out = []
    for t in data:
        try:
            cls(t)
        except Exception:
            continue
        out.append(t)
    return out


MEMORY_CODE = r"""
import gc, sys
def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * __import__("os").sysconf("SC_PAGE_SIZE")
texts = [line.rstrip("\n") for line in open(sys.argv[2], encoding="utf-8")]
n = int(sys.argv[3])
if sys.argv[1] == "movra":
    import movra
    make = movra.package.version.Version
else:
    import packaging.version
    make = packaging.version.Version
texts = (texts * (n // len(texts) + 1))[:n]
# The list that keeps the objects is made first, so that only the objects are counted.
kept = [None] * n
gc.collect()
before = rss()
for i, t in enumerate(texts):
    kept[i] = make(t)
gc.collect()
after = rss()
print((after - before) / n)
"""


def memory_per_object(which, texts_file, n):
    out = subprocess.run(
        [sys.executable, "-c", MEMORY_CODE, which, texts_file, str(n)],
        capture_output=True, text=True, check=True,
    )
    return float(out.stdout.strip())


def scale_rows(repeat):
    """ns per byte from 1 KB to 10 MB, for one accepted and one refused input shape."""
    sizes = [1_000, 10_000, 100_000, 1_000_000, 10_000_000]
    shapes = {
        "success (dotted list, Version)": lambda n: ("1." * (n // 2))[:-1],
        "failure (bad last char, Version)": lambda n: ("1." * (n // 2))[:-2] + "!",
        "success (identifier, Other)": lambda n: "a" * n,
        "failure (bad last char, Other)": lambda n: "a" * (n - 1) + "-",
    }
    rows = []
    for name, make in shapes.items():
        cls = V.Other if "Other" in name else V.Version
        texts = [make(size) for size in sizes]
        # Small inputs are parsed many times per sample, so that the clock's own cost and
        # resolution do not count: about 2 MB of input per sample. The sizes take turns within
        # each repetition, so that a slow spell of the machine does not fall on one size alone.
        samples = [[] for _ in sizes]
        for _ in range(max(3, repeat)):
            for i, text in enumerate(texts):
                calls = max(1, 2_000_000 // len(text))
                start = time.perf_counter_ns()
                for _ in range(calls):
                    try:
                        cls(text)
                    except RuntimeError:
                        pass
                samples[i].append((time.perf_counter_ns() - start) / calls)
        rows.append((name, [statistics.median(t) / len(text) for t, text in zip(samples, texts)]))
    return sizes, rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sample", type=int, default=200_000)
    ap.add_argument("--repeat", type=int, default=7)
    ap.add_argument("--corpus", default=str(default_corpus()))
    ap.add_argument("--memory-objects", type=int, default=1_000_000)
    ap.add_argument("--quick", action="store_true", help="fewer repetitions, smaller memory run")
    args = ap.parse_args()
    if args.quick:
        args.repeat, args.memory_objects = 3, 200_000

    sample = load_sample(args.corpus, args.sample)
    print(f"movra bench: Python {platform.python_version()} ({struct.calcsize('P') * 8}-bit, "
          f"{platform.machine()}), packaging {packaging.__version__}, semver {semver.__version__}")
    print(f"data: {len(sample):,} distinct strings from {args.corpus} (fixed seed); "
          f"median of {args.repeat} runs; gc {'on' if gc.isenabled() else 'off'}")

    digits = [str(i % 100000) for i in range(len(sample))]  # short digit strings
    strict = accepted(V.SemVer, sample)
    movra_ok = set(accepted(V.Version, sample))
    refused = [t for t in sample if t not in movra_ok]
    r = args.repeat

    versions = [V.Version(t) for t in accepted(V.Version, sample)]
    texts = [str(v) for v in versions]
    pk_versions = [pv.Version(t) for t in accepted(pv.Version, sample)]
    refused_reps = refused * max(1, 2000 // max(1, len(refused)))

    # Every repetition times each row once, in turn, so that a slow spell of the machine falls on
    # all rows alike instead of on whichever row happened to run then.
    rows = {
        "int": (loop_int, digits),
        "version": (loop_movra_version, sample),
        "packaging": (loop_packaging, sample),
        "semver": (loop_semver, sample),
        "semver_cls": (loop_movra_semver, strict),
        "int_strict": (loop_int, digits[: len(strict)]),
        "sort": (sorted, versions),
        "sort_str": (sorted, texts),
        "sort_pk": (sorted, pk_versions),
        "str": (loop_str, versions),
        "repr": (loop_repr, versions),
        "str_pk": (loop_str, pk_versions),
        "refused": (loop_movra_version, refused_reps),
        "refused_pk": (loop_packaging, refused_reps),
    }
    samples = {name: [] for name in rows}
    for _ in range(r):
        for name, (fn, data) in rows.items():
            samples[name].append(per_item(fn, data, 1))
    t = {name: statistics.median(values) for name, values in samples.items()}
    t_int, t_version, t_packaging, t_semver = t["int"], t["version"], t["packaging"], t["semver"]
    t_semver_cls, t_int_strict = t["semver_cls"], t["int_strict"]
    t_sort, t_sort_str, t_sort_pk = t["sort"], t["sort_str"], t["sort_pk"]
    t_str, t_repr, t_str_pk = t["str"], t["repr"], t["str_pk"]
    t_refused, t_refused_pk = t["refused"], t["refused_pk"]

    texts_file = pathlib.Path(os.environ.get("TMPDIR", "/tmp")) / f"movra-bench-{os.getpid()}.txt"
    # the same texts for both libraries: those both of them accept
    both = [t for t in accepted(pv.Version, sample) if t in movra_ok and t.isascii()]
    texts_file.write_text("\n".join(both) + "\n", encoding="utf-8")
    try:
        mem_movra = memory_per_object("movra", str(texts_file), args.memory_objects)
        mem_pk = memory_per_object("packaging", str(texts_file), args.memory_objects)
    finally:
        texts_file.unlink()

    sizes, scale = scale_rows(r)

    rows = [
        ("Version(text), sample", t_version, None, ""),
        ("  packaging.version.Version(text)", t_packaging, t_packaging / t_version, ">= 40x faster"),
        ("  semver.Version.parse(text)", t_semver, t_semver / t_version, ">= 10x faster"),
        ("  int(text) floor, short digits", t_int, t_version / t_int, "<= 1.5x floor"),
        (f"SemVer(text), {len(strict):,} strict semvers", t_semver_cls, t_semver_cls / t_int_strict,
         "<= 1.5x floor"),
        ("sorted() of Versions", t_sort, t_sort / t_sort_str, "<= 1.5x sorted(str)"),
        ("  sorted() of str", t_sort_str, None, ""),
        ("  sorted() of packaging Versions", t_sort_pk, t_sort_pk / t_sort, ">= 5x faster"),
        ("str(Version)", t_str, t_str_pk / t_str, ">= 10x faster than packaging str()"),
        ("repr(Version)", t_repr, t_str_pk / t_repr, ">= 10x faster than packaging str()"),
        ("  str(packaging Version)", t_str_pk, None, ""),
        (f"refused text, {len(refused)} distinct", t_refused, t_refused / t_refused_pk,
         "<= 3x packaging InvalidVersion"),
        ("  packaging InvalidVersion path", t_refused_pk, None, ""),
    ]
    print()
    print(f"{'row':<44}{'ns/item':>12}{'ratio':>10}   target")
    print("-" * 100)
    for name, ns, ratio, target in rows:
        ratio_s = f"{ratio:9.2f}x" if ratio is not None else ""
        print(f"{name:<44}{ns:>12.1f}{ratio_s:>10}   {target}")
    mem_ratio = mem_movra / mem_pk
    print(f"{'memory per retained Version (bytes)':<44}{mem_movra:>12.1f}{mem_ratio:>9.2f}x   "
          f"<= 0.25x packaging ({mem_pk:.1f} bytes), {args.memory_objects:,} objects")
    print()
    print("scale: ns per input byte")
    print(f"{'shape':<36}" + "".join(f"{s:>12,}" for s in sizes) + "   max/min")
    scale_ratios = []
    for name, values in scale:
        ratio = max(values) / min(values)
        scale_ratios.append(ratio)
        print(f"{name:<36}" + "".join(f"{v:>12.2f}" for v in values) + f"   {ratio:7.2f}")

    verdicts = [
        ("Version vs packaging", t_packaging / t_version >= 40, f"{t_packaging / t_version:.1f}x faster"),
        ("Version vs semver", t_semver / t_version >= 10, f"{t_semver / t_version:.1f}x faster"),
        ("Version vs int floor", t_version / t_int <= 1.5, f"{t_version / t_int:.2f}x floor"),
        ("SemVer vs int floor", t_semver_cls / t_int_strict <= 1.5, f"{t_semver_cls / t_int_strict:.2f}x floor"),
        ("sorted vs sorted(str)", t_sort / t_sort_str <= 1.5, f"{t_sort / t_sort_str:.2f}x"),
        ("sorted vs packaging", t_sort_pk / t_sort >= 5, f"{t_sort_pk / t_sort:.1f}x faster"),
        ("str vs packaging str", t_str_pk / t_str >= 10, f"{t_str_pk / t_str:.1f}x faster"),
        ("repr vs packaging str", t_str_pk / t_repr >= 10, f"{t_str_pk / t_repr:.1f}x faster"),
        ("refused vs packaging", t_refused / t_refused_pk <= 3, f"{t_refused / t_refused_pk:.2f}x"),
        ("memory vs packaging", mem_ratio <= 0.25, f"{mem_ratio:.2f}x"),
        ("scale 1 KB..10 MB", max(scale_ratios) <= 2, f"worst max/min {max(scale_ratios):.2f}"),
    ]
    print()
    for name, ok, figure in verdicts:
        print(f"{'met' if ok else 'NOT MET':>8}  {name}: {figure}")


if __name__ == "__main__":
    main()

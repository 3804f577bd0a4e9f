"""movra against the libraries a Python user would pick instead, in one process, on one data set.

Prints nanoseconds per item and the ratios for each row; with --instructions it also counts the
instructions each row costs per item under valgrind's callgrind, a figure that does not move with
the machine's load, and prints those ratios beside the time ratios. Run through bench/run.sh,
which installs the peers (packaging, semver) next to movra.

Options: --sample N (distinct corpus strings, default 200000 or all there are),
         --repeat N (repetitions, median quoted; default 7), --corpus PATH, --quick,
         --instructions (add callgrind instruction counts; needs valgrind),
         --count ROW,ROW (only count those rows' instructions, for steering a change)
"""

import argparse
import gc
import os
import pathlib
import platform
import random
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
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
SEED = 20261215


def default_corpus():
    return HERE.parent / "tests" / "data" / "registry-versions.txt"


def load_sample(path, size, seed=SEED):
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        distinct = sorted({line.rstrip("\n") for line in f})
    rng = random.Random(seed)
    if len(distinct) > size:
        distinct = rng.sample(distinct, size)
    rng.shuffle(distinct)
    return distinct


def digits_like(texts, seed=SEED):
    """Digit strings with the same length distribution as `texts`: the floor that int() sets.

    Lengths stop at the interpreter's limit for decimal conversion, past which int() refuses.
    """
    rng = random.Random(seed)
    limit = getattr(sys, "get_int_max_str_digits", lambda: 4300)() or 4300
    out = []
    for t in texts:
        n = max(1, min(len(t), limit))
        out.append(str(rng.randint(1, 9)) + "".join(rng.choice("0123456789") for _ in range(n - 1)))
    return out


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


def sort_by_version(lines):
    sorted(lines, key=V.Version)


def sort_by_packaging(lines):
    sorted(lines, key=pv.Version)


def accepted(cls, data):
    out = []
    for t in data:
        try:
            cls(t)
        except Exception:
            continue
        out.append(t)
    return out


class Data:
    """The inputs of every row, each made on first use (a counted run makes only its own)."""

    def __init__(self, sample):
        self.sample = sample
        self._memo = {}

    def _get(self, name, make):
        if name not in self._memo:
            self._memo[name] = make()
        return self._memo[name]

    @property
    def movra_ok(self):
        return self._get("movra_ok", lambda: accepted(V.Version, self.sample))

    @property
    def packaging_ok(self):
        return self._get("packaging_ok", lambda: accepted(pv.Version, self.sample))

    @property
    def strict(self):
        return self._get("strict", lambda: accepted(V.SemVer, self.sample))

    @property
    def refused(self):
        def make():
            ok = set(self.movra_ok)
            refused = [t for t in self.sample if t not in ok]
            return refused * max(1, 2000 // max(1, len(refused)))
        return self._get("refused", make)

    @property
    def versions(self):
        return self._get("versions", lambda: [V.Version(t) for t in self.movra_ok])

    @property
    def texts(self):
        return self._get("texts", lambda: [str(v) for v in self.versions])

    @property
    def pk_versions(self):
        return self._get("pk_versions", lambda: [pv.Version(t) for t in self.packaging_ok])


# name -> (loop, the data it runs over). Every row's loop runs over a list, so that its cost per
# item is its time (or instruction count) over the list's length.
ROWS = {
    "int": (loop_int, lambda d: digits_like(d.sample)),
    "version": (loop_movra_version, lambda d: d.sample),
    "packaging": (loop_packaging, lambda d: d.sample),
    "semver": (loop_semver, lambda d: d.sample),
    "semver_cls": (loop_movra_semver, lambda d: d.strict),
    "int_strict": (loop_int, lambda d: digits_like(d.strict)),
    "sort": (sorted, lambda d: d.versions),
    "sort_str": (sorted, lambda d: d.texts),
    "sort_pk": (sorted, lambda d: d.pk_versions),
    "str": (loop_str, lambda d: d.versions),
    "repr": (loop_repr, lambda d: d.versions),
    "str_pk": (loop_str, lambda d: d.pk_versions),
    "refused": (loop_movra_version, lambda d: d.refused),
    "refused_pk": (loop_packaging, lambda d: d.refused),
    "key_sort": (sort_by_version, lambda d: d.movra_ok),
    "key_sort_pk": (sort_by_packaging, lambda d: d.packaging_ok),
    "key_sort_str": (sorted, lambda d: d.movra_ok),
}


def per_item(fn, data, repeat):
    """Median nanoseconds per item of `fn(data)`, which loops over `data` itself."""
    if not data:  # a small sample may hold no text for a row
        return float("nan")
    times = []
    for _ in range(repeat):
        start = time.perf_counter_ns()
        fn(data)
        times.append((time.perf_counter_ns() - start) / len(data))
    return statistics.median(times)


# --- instruction counts -------------------------------------------------------------------------
# A row is counted in two runs of a fresh interpreter under callgrind that do the same set-up, one
# of which then runs the row's loop once: the difference is the loop's own count, free of start-up,
# imports and data building. Hash randomisation is fixed so that both runs build the same tables.

def count_row_main(name, reps, sample_file):
    """Entry point of a counted run: set up, then run the row `reps` times (0 or 1)."""
    fn, make = ROWS[name]
    with open(sample_file, encoding="utf-8", errors="surrogateescape") as f:
        sample = f.read().split("\n")[:-1]
    data = make(Data(sample))
    gc.collect()
    for _ in range(reps):
        fn(data)
    print(len(data))


def callgrind_total(args):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "callgrind.out")
        cmd = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", "--dump-line=no",
               sys.executable, str(pathlib.Path(__file__).resolve()), *args]
        env = dict(os.environ, PYTHONHASHSEED="0")
        proc = subprocess.run(cmd, capture_output=True, text=True, env=env)
        if proc.returncode != 0:
            raise RuntimeError(f"callgrind run failed: {' '.join(args)}\n{proc.stderr[-2000:]}")
        with open(out) as f:
            for line in f:
                if line.startswith("totals:") or line.startswith("summary:"):
                    return int(line.split()[1]), int(proc.stdout.strip().splitlines()[-1])
    raise RuntimeError("callgrind wrote no totals")


def instructions_per_item(names, sample):
    counts = {}
    with tempfile.TemporaryDirectory() as tmp:
        # The counted runs read the sample as it is, in its order, instead of drawing it again.
        sample_file = os.path.join(tmp, "sample.txt")
        with open(sample_file, "w", encoding="utf-8", errors="surrogateescape") as f:
            f.write("".join(t + "\n" for t in sample))
        for name in names:
            base, _ = callgrind_total(["--count-row", name, "0", "--count-sample", sample_file])
            full, n = callgrind_total(["--count-row", name, "1", "--count-sample", sample_file])
            counts[name] = (full - base) / n if n else float("nan")
            print(f"  counted {name}: {counts[name]:,.0f} instructions per item", file=sys.stderr)
    return counts


# --- memory and scale ---------------------------------------------------------------------------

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


# --- report -------------------------------------------------------------------------------------

# (label, the row whose cost is shown, the ratio as (numerator row, denominator row) or None,
#  the target: ("<=", x) the ratio is at most x, (">=", x) at least x, or None; a target marked
#  "+instr" holds for the instruction ratio too, when it is counted)
REPORT = [
    ("Version(text), sample", "version", None, None),
    ("  packaging.version.Version(text)", "packaging", ("packaging", "version"), (">=", 10)),
    ("  semver.Version.parse(text)", "semver", ("semver", "version"), (">=", 10)),
    ("  int(text) floor, digits of the same lengths", "int", ("version", "int"), ("<=", 1.3, "+instr")),
    ("SemVer(text), strict semvers", "semver_cls", ("semver_cls", "int_strict"), ("<=", 1.3, "+instr")),
    ("  int(text) floor, digits of the same lengths", "int_strict", None, None),
    ("sorted() of Versions", "sort", ("sort", "sort_str"), ("<=", 1.4)),
    ("  sorted() of their str", "sort_str", None, None),
    ("  sorted() of packaging Versions", "sort_pk", ("sort_pk", "sort"), (">=", 5)),
    ("str(Version)", "str", ("str_pk", "str"), (">=", 10)),
    ("repr(Version)", "repr", ("str_pk", "repr"), (">=", 10)),
    ("  str(packaging Version)", "str_pk", None, None),
    ("refused text (diagnostic drawn)", "refused", ("refused", "refused_pk"), ("<=", 3)),
    ("  packaging InvalidVersion path", "refused_pk", None, None),
    ("sorted(lines, key=Version)", "key_sort", None, None),
    ("  key=packaging Version (lines it accepts)", "key_sort_pk", ("key_sort_pk", "key_sort"), (">=", 10)),
    ("  sorted(lines), the same lines as str", "key_sort_str", ("key_sort", "key_sort_str"), None),
]


def ratio_of(values, pair):
    return None if pair is None else values[pair[0]] / values[pair[1]]


def meets(ratio, target):
    op, x = target[:2]
    return ratio >= x if op == ">=" else ratio <= x


def fmt_ratio(ratio):
    return f"{ratio:8.2f}x" if ratio is not None else ""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sample", type=int, default=200_000)
    ap.add_argument("--repeat", type=int, default=7)
    ap.add_argument("--corpus", default=str(default_corpus()))
    ap.add_argument("--memory-objects", type=int, default=1_000_000)
    ap.add_argument("--quick", action="store_true", help="fewer repetitions, smaller memory run")
    ap.add_argument("--instructions", action="store_true",
                    help="also count instructions per item under valgrind's callgrind")
    ap.add_argument("--count", metavar="ROW,ROW", help="only count instructions of these rows "
                    f"(of {', '.join(ROWS)}) and print them")
    ap.add_argument("--count-row", nargs=2, metavar=("ROW", "REPS"), help=argparse.SUPPRESS)
    ap.add_argument("--count-sample", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.count_row:
        count_row_main(args.count_row[0], int(args.count_row[1]), args.count_sample)
        return
    if args.quick:
        args.repeat, args.memory_objects = 3, 200_000
    if (args.instructions or args.count) and not shutil.which("valgrind"):
        sys.exit("--instructions needs valgrind on PATH")

    sample = load_sample(args.corpus, args.sample)
    if args.count:
        names = args.count.split(",")
        unknown = [n for n in names if n not in ROWS]
        if unknown:
            sys.exit(f"unknown rows: {', '.join(unknown)}")
        for name, n in instructions_per_item(names, sample).items():
            print(f"{name:<14}{n:>12,.0f} instructions per item")
        return
    print(f"movra bench: Python {platform.python_version()} ({struct.calcsize('P') * 8}-bit, "
          f"{platform.machine()}), packaging {packaging.__version__}, semver {semver.__version__}")
    print(f"data: {len(sample):,} distinct strings from {args.corpus} (fixed seed); "
          f"median of {args.repeat} runs; gc {'on' if gc.isenabled() else 'off'}")

    data = Data(sample)
    inputs = {name: make(data) for name, (fn, make) in ROWS.items()}
    # Every repetition times each row once, in turn, so that a slow spell of the machine falls on
    # all rows alike instead of on whichever row happened to run then.
    samples = {name: [] for name in ROWS}
    for _ in range(args.repeat):
        for name, (fn, _) in ROWS.items():
            samples[name].append(per_item(fn, inputs[name], 1))
    t = {name: statistics.median(values) for name, values in samples.items()}

    texts_file = pathlib.Path(os.environ.get("TMPDIR", "/tmp")) / f"movra-bench-{os.getpid()}.txt"
    # the same texts for both libraries: those both of them accept
    movra_ok = set(data.movra_ok)
    both = [s for s in data.packaging_ok if s in movra_ok and s.isascii()]
    texts_file.write_text("\n".join(both) + "\n", encoding="utf-8")
    try:
        mem_movra = memory_per_object("movra", str(texts_file), args.memory_objects)
        mem_pk = memory_per_object("packaging", str(texts_file), args.memory_objects)
    finally:
        texts_file.unlink()

    sizes, scale = scale_rows(args.repeat)

    instr = None
    if args.instructions:
        print("counting instructions under callgrind (two runs a row) ...", file=sys.stderr)
        instr = instructions_per_item(list(ROWS), sample)

    print()
    header = f"{'row':<48}{'ns/item':>10}{'ratio':>10}"
    if instr:
        header += f"{'instr/item':>12}{'ratio':>10}"
    print(header + "   target")
    print("-" * (len(header) + 30))
    verdicts = []
    for label, row, pair, target in REPORT:
        ratio = ratio_of(t, pair)
        line = f"{label:<48}{t[row]:>10.1f}{fmt_ratio(ratio):>10}"
        iratio = None
        if instr:
            iratio = ratio_of(instr, pair)
            line += f"{instr[row]:>12,.0f}{fmt_ratio(iratio):>10}"
        if target is not None:
            verdicts.append((label.strip(), ratio, iratio, target))
        print(f"{line}   {target[0] + ' ' + str(target[1]) + 'x' if target else ''}"
              f"{' (time and instructions)' if target and '+instr' in target else ''}")
    mem_ratio = mem_movra / mem_pk
    print(f"{'memory per retained Version (bytes)':<48}{mem_movra:>10.1f}{fmt_ratio(mem_ratio):>10}"
          f"   packaging {mem_pk:.1f} bytes, {args.memory_objects:,} objects (no target)")
    print()
    print("scale: ns per input byte")
    print(f"{'shape':<36}" + "".join(f"{s:>12,}" for s in sizes) + "   max/min")
    scale_ratios = []
    for name, values in scale:
        ratio = max(values) / min(values)
        scale_ratios.append(ratio)
        print(f"{name:<36}" + "".join(f"{v:>12.2f}" for v in values) + f"   {ratio:7.2f}")
    verdicts.append(("scale 1 KB..10 MB (worst max/min)", max(scale_ratios), None, ("<=", 2)))

    print()
    for label, ratio, iratio, target in verdicts:
        gated = iratio is not None and "+instr" in target
        ok = meets(ratio, target) and (not gated or meets(iratio, target))
        figure = f"time {ratio:.2f}x" + (f", instructions {iratio:.2f}x" if iratio is not None else "")
        print(f"{'met' if ok else 'NOT MET':>8}  {label}: {figure} (target {target[0]} {target[1]}x"
              f"{' in time and instructions' if gated else ' in time'})")


if __name__ == "__main__":
    main()

"""movra against the libraries a Python user would pick instead, in one process, on one data set.

Prints nanoseconds per item and the ratios for each row (the rows are in rows.py); with
--instructions it also counts the instructions each row costs per item under valgrind's callgrind
(instructions.py), a figure that does not move with the machine's load, and prints those ratios
beside the time ratios. The memory a retained Version takes is measured by memory.py. Run through
bench/run.sh, which installs the peers (packaging, semver, and where the package index has them for
the interpreter semantic-version, pep440_rs, libversion and univers) next to movra. The refusal
rows put movra's refusals beside each peer's own (the texts of the sample each refuses) and
movra's long refused texts per byte beside the same texts accepted.

Options: --sample N (distinct corpus strings, default 200000 or all there are),
         --repeat N (repetitions, median quoted; default 7), --corpus PATH, --quick,
         --instructions (add callgrind instruction counts; needs valgrind),
         --count ROW,ROW (only count those rows' instructions, for steering a change),
         --memory (only measure the memory per retained Version)
"""

import argparse
import gc
import importlib.metadata
import os
import pathlib
import platform
import shutil
import statistics
import struct
import sys
import time

import instructions
import memory
from rows import LONG_SIZES, PEERS, ROW_BYTES, ROWS, V, Data, default_corpus, load_sample, packaging, semver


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


# --- scale --------------------------------------------------------------------------------------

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
#  "+instr" holds for the instruction ratio too, when it is counted; one marked "instr" is on the
#  instruction ratio alone, a figure of the work done rather than of where its data lay)
REPORT = [
    ("Version(text), sample", "version", None, None),
    ("  packaging.version.Version(text)", "packaging", ("packaging", "version"), (">=", 10)),
    ("  semver.Version.parse(text)", "semver", ("semver", "version"), (">=", 10)),
    ("  int(text) floor, digits of the same lengths", "int", ("version", "int"), ("<=", 1.3, "+instr")),
    ("  tuple((text,)) floor, the cheapest call", "call_floor", ("version", "call_floor"), ("<=", 1.8, "instr")),
    ("SemVer(text), strict semvers", "semver_cls", ("semver_cls", "int_strict"), ("<=", 1.3, "+instr")),
    ("  int(text) floor, digits of the same lengths", "int_strict", None, None),
    ("  Version(text), the same strict semvers", "version_strict", ("semver_cls", "version_strict"),
     ("<=", 1.05, "+instr")),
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


def peer_version(name, module):
    """The installed version of a peer, from its distribution's metadata where it has no __version__."""
    try:
        return importlib.metadata.version(name)
    except importlib.metadata.PackageNotFoundError:
        return getattr(module, "__version__", "?")


def refusal_rows(t, instr):
    """movra's refusals beside each installed peer's own, and movra's long refused texts per byte
    beside the same texts accepted; returns the verdicts."""
    verdicts = []
    print()
    print("refusals: each library over the texts of the sample it refuses itself")
    header = f"{'library':<48}{'ns/item':>10}{'movra/it':>10}"
    if instr:
        header += f"{'instr/item':>12}{'movra/it':>10}"
    print(header + "   target")
    print("-" * (len(header) + 30))
    print(f"{'movra Version(text)':<48}{t['refused']:>10.1f}{'':>10}" +
          (f"{instr['refused']:>12,.0f}{'':>10}" if instr else ""))
    for peer, (module, _, _) in PEERS.items():
        row = "refused_own_" + peer
        if module is None:
            print(f"  {peer}: not installed for this interpreter, left out")
            continue
        if t[row] != t[row]:  # nan: it refuses none of the sample
            print(f"  {peer}: refuses none of the sample, left out")
            continue
        ratio = t["refused"] / t[row]
        line = f"{'  ' + peer:<48}{t[row]:>10.1f}{fmt_ratio(ratio):>10}"
        iratio = None
        if instr:
            iratio = instr["refused"] / instr[row]
            line += f"{instr[row]:>12,.0f}{fmt_ratio(iratio):>10}"
        print(line + "   <= 1x")
        verdicts.append((f"refusal below {peer}'s own", ratio, iratio, ("<=", 1, "+instr")))
    print()
    print("long refused texts (Version, a dotted list refused by its last byte): per byte, beside the")
    print("same texts accepted without it")
    header = f"{'size':<12}{'refused ns/B':>14}{'accepted ns/B':>15}{'ratio':>9}"
    if instr:
        header += f"{'refused i/B':>13}{'accepted i/B':>14}{'ratio':>9}"
    print(header + "   target")
    print("-" * (len(header) + 12))
    for name, size in LONG_SIZES.items():
        refused, accepted = t["refused_" + name] / size, t["accepted_" + name] / size
        line = f"{size:<12,}{refused:>14.2f}{accepted:>15.2f}{fmt_ratio(refused / accepted):>9}"
        iratio = None
        if instr:
            ir, ia = instr["refused_" + name] / size, instr["accepted_" + name] / size
            iratio = ir / ia
            line += f"{ir:>13.1f}{ia:>14.1f}{fmt_ratio(iratio):>9}"
        print(line + "   <= 3x")
        verdicts.append((f"long refused text, {size:,} bytes, per byte against accepting it",
                         refused / accepted, iratio, ("<=", 3, "+instr")))
    return verdicts


def ratio_of(values, pair):
    return None if pair is None else values[pair[0]] / values[pair[1]]


def meets(ratio, target):
    op, x = target[:2]
    return ratio >= x if op == ">=" else ratio <= x


def fmt_ratio(ratio):
    return f"{ratio:8.2f}x" if ratio is not None else ""


def memory_per_version(data, n):
    """Bytes per retained object, movra's Version and packaging's, over the texts both accept."""
    texts_file = pathlib.Path(os.environ.get("TMPDIR", "/tmp")) / f"movra-bench-{os.getpid()}.txt"
    movra_ok = set(data.movra_ok)
    both = [s for s in data.packaging_ok if s in movra_ok and s.isascii()]
    texts_file.write_text("\n".join(both) + "\n", encoding="utf-8")
    try:
        return memory.per_object("movra", str(texts_file), n), memory.per_object("packaging", str(texts_file), n)
    finally:
        texts_file.unlink()


def memory_line(mem_movra, mem_pk, n):
    return (f"{'memory per retained Version (bytes)':<48}{mem_movra:>10.1f}{fmt_ratio(mem_movra / mem_pk):>10}"
            f"   packaging {mem_pk:.1f} bytes, {n:,} objects (no target)")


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
    ap.add_argument("--memory", action="store_true",
                    help="only measure the memory per retained Version and print it")
    args = ap.parse_args()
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
        width = max(14, *(len(name) + 2 for name in names))
        for name, n in instructions.per_item(names, sample).items():
            per_byte = f" ({n / ROW_BYTES[name]:,.1f} per byte)" if name in ROW_BYTES else ""
            print(f"{name:<{width}}{n:>12,.0f} instructions per item{per_byte}")
        return
    data = Data(sample)
    if args.memory:
        print(memory_line(*memory_per_version(data, args.memory_objects), args.memory_objects))
        return
    peers = ", ".join(f"{name} {peer_version(name, module)}" for name, (module, _, _) in PEERS.items()
                      if module is not None and name not in ("packaging", "semver"))
    print(f"movra bench: Python {platform.python_version()} ({struct.calcsize('P') * 8}-bit, "
          f"{platform.machine()}), packaging {packaging.__version__}, semver {semver.__version__}"
          f"{', ' + peers if peers else ''}")
    print(f"data: {len(sample):,} distinct strings from {args.corpus} (fixed seed); "
          f"median of {args.repeat} runs; gc {'on' if gc.isenabled() else 'off'}")

    inputs = {name: make(data) for name, (fn, make) in ROWS.items()}
    # Every repetition times each row once, in turn, so that a slow spell of the machine falls on
    # all rows alike instead of on whichever row happened to run then.
    samples = {name: [] for name in ROWS}
    for _ in range(args.repeat):
        for name, (fn, _) in ROWS.items():
            samples[name].append(per_item(fn, inputs[name], 1))
    t = {name: statistics.median(values) for name, values in samples.items()}

    mem_movra, mem_pk = memory_per_version(data, args.memory_objects)
    sizes, scale = scale_rows(args.repeat)

    instr = None
    if args.instructions:
        print("counting instructions under callgrind (two runs a row) ...", file=sys.stderr)
        instr = instructions.per_item(list(ROWS), sample)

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
              f"{' (time and instructions)' if target and '+instr' in target else ''}"
              f"{' (instructions)' if target and 'instr' in target else ''}")
    print(memory_line(mem_movra, mem_pk, args.memory_objects))
    verdicts += refusal_rows(t, instr)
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
        figure = f"time {ratio:.2f}x" + (f", instructions {iratio:.2f}x" if iratio is not None else "")
        if "instr" in target:
            verdict = "-" if iratio is None else "met" if meets(iratio, target) else "NOT MET"
            print(f"{verdict:>8}  {label}: {figure} (target {target[0]} {target[1]}x in instructions"
                  f"{', counted with --instructions' if iratio is None else ''})")
            continue
        gated = iratio is not None and "+instr" in target
        ok = meets(ratio, target) and (not gated or meets(iratio, target))
        print(f"{'met' if ok else 'NOT MET':>8}  {label}: {figure} (target {target[0]} {target[1]}x"
              f"{' in time and instructions' if gated else ' in time'})")


if __name__ == "__main__":
    main()

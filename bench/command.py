#!/usr/bin/env python3
"""The `movra` command beside GNU `sort -V`: both sort the same 1.1 million version strings.

Usage: python bench/command.py [--runs N] [--committed] [--command PATH]

The input is the full real-world list, ../shared/corpus/registry-versions.txt beside the
repository, when it is there; otherwise the committed sample, tests/data/registry-versions.txt,
repeated to the same number of lines (also with --committed). Each run starts `movra --quiet FILE` and `sort -V FILE`
in turn (their output to /dev/null) and takes each one's wall time and peak resident memory from
the kernel's account of the finished process. Prints every run, the median of each, and the
ratio of the medians. `--command` names the movra command to run (default: the one installed
beside this interpreter).
"""

from __future__ import annotations

import argparse
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import sysconfig
import tempfile
import time

REPO = pathlib.Path(__file__).resolve().parents[1]
FULL_LIST = REPO.parent / "shared" / "corpus" / "registry-versions.txt"
SAMPLE = REPO / "tests" / "data" / "registry-versions.txt"
FULL_LINES = 1_113_317


def corpus(work: pathlib.Path, committed: bool) -> tuple[pathlib.Path, str]:
    if FULL_LIST.is_file() and not committed:
        return FULL_LIST, f"{FULL_LIST} (the full list)"
    why = "asked for" if committed else "the full list is not beside the repository"
    lines = SAMPLE.read_bytes().splitlines(keepends=True)
    target = work / "registry-versions-repeated.txt"
    with open(target, "wb") as out:
        written = 0
        while written < FULL_LINES:
            chunk = lines[: FULL_LINES - written]
            out.writelines(chunk)
            written += len(chunk)
    return target, f"{SAMPLE} repeated to {FULL_LINES:,} lines ({why})"


def timed(argv: list[str]) -> tuple[float, int]:
    """Wall seconds and peak resident kilobytes of one run of `argv`, output to /dev/null."""
    with open(os.devnull, "wb") as null:
        start = time.perf_counter()
        process = subprocess.Popen(argv, stdout=null, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(process.pid, 0)
        wall = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        sys.exit(f"{argv[0]} exited with {process.returncode}")
    return wall, usage.ru_maxrss


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--committed", action="store_true", help="the committed sample repeated, even where the full list is")
    ap.add_argument("--command", default=str(pathlib.Path(sysconfig.get_path("scripts")) / "movra"))
    args = ap.parse_args()
    sort = shutil.which("sort")
    if not pathlib.Path(args.command).is_file() or sort is None:
        sys.exit(f"needs the movra command ({args.command}) and sort")

    with tempfile.TemporaryDirectory() as tmp:
        path, described = corpus(pathlib.Path(tmp), args.committed)
        lines = path.read_bytes().count(b"\n")
        print(f"input: {described}: {lines:,} lines, {path.stat().st_size:,} bytes")
        print(f"movra: {args.command}; sort: {sort} ({subprocess.run([sort, '--version'], capture_output=True, text=True).stdout.splitlines()[0]})")
        runs = {"movra": [], "sort -V": []}
        commands = {"movra": [args.command, "--quiet", str(path)], "sort -V": [sort, "-V", str(path)]}
        for n in range(1, args.runs + 1):
            row = []
            for name, argv in commands.items():
                wall, peak = timed(argv)
                runs[name].append((wall, peak))
                row.append(f"{name} {wall:.2f} s, {peak / 1024:.0f} MB")
            print(f"run {n}: " + "; ".join(row) + f"; ratio {runs['movra'][-1][0] / runs['sort -V'][-1][0]:.2f}")
    medians = {name: statistics.median(w for w, _ in r) for name, r in runs.items()}
    peaks = {name: max(p for _, p in r) for name, r in runs.items()}
    for name in runs:
        print(f"{name:8} median {medians[name]:.2f} s, peak {peaks[name] / 1024:.0f} MB")
    print(f"movra / sort -V wall time (medians): {medians['movra'] / medians['sort -V']:.2f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())

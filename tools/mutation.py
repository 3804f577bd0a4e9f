#!/usr/bin/env python3
"""Mutation testing: plant one fault at a time in src/ and see whether the suites notice.

    python3 tools/mutation.py [--sample 300] [--seed 1] [--out build/mutation]

Mutants come from universalmutator (installed, with pytest and hypothesis, into a tool venv
outside the repository the first time: $MOVRA_MUTATION_VENV, default
/var/cache/movra/mutation-venv). They are grouped into five areas (grammar, diagnostic,
comparisons, text forms, binding) and a seeded random sample is drawn, an equal share per area.
The sample for a larger --sample begins with the sample for a smaller one under the same seed,
so a short run is the first part of a longer one.

Each mutant is written into a scratch copy of the sources (the work tree is never touched; the
scratch file is restored even on Ctrl-C), the scratch build is brought up to date (one
persistent CMake build with the module and the GoogleTest binary), and then the C++ suite and the
Python suite (pytest -x, against the built module) run, each with a timeout. The verdict is
  invalid   the mutant does not compile;
  killed    a suite fails, crashes or runs past its timeout;
  survived  both suites pass.

Verdicts are appended to OUT/results.jsonl as they are reached, so an interrupted run resumes
where it stopped. OUT/report.md holds the table per area (first verdicts, and latest verdicts
when --recheck ran survivors again after new tests) and OUT/survivors.md every survivor with its
diff. Survivors judged equivalent are listed, one id and a one-line reason a line, in
tools/mutation-equivalent.txt and counted apart.
"""

from __future__ import annotations

import argparse
import collections
import difflib
import filecmp
import hashlib
import json
import os
import pathlib
import random
import re
import shutil
import signal
import subprocess
import sys
import time

REPO = pathlib.Path(__file__).resolve().parents[1]
VENV = pathlib.Path(os.environ.get("MOVRA_MUTATION_VENV", "/var/cache/movra/mutation-venv"))
TOOLS = ["universalmutator==1.14.1", "pytest", "hypothesis"]
EQUIVALENT = REPO / "tools" / "mutation-equivalent.txt"
AREAS = ["grammar", "diagnostic", "comparisons", "text forms", "binding"]
# What the scratch build reads: the sources, the suites, and the files CMake and pip read.
COPIED = ["src", "tests", "examples", "CMakeLists.txt", "VERSION", "movra.pyi", "pyproject.toml",
          "tools/unicode_version.py"]

V = "src/package/version/"
# Comparison functions, which belong to an area other than their file's, by the name that opens them.
COMPARE_FN = re.compile(r"^\s*inline\s+(int|bool)\s+(compare\w*|equal\w*|operator==)\s*\(")


def log(msg: str) -> None:
    print(f"[mutation] {msg}", flush=True)


# --- areas --------------------------------------------------------------------------------------

def function_spans(lines: list[str], opener: re.Pattern) -> list[tuple[int, int]]:
    """1-based inclusive line spans of the functions whose first line matches `opener`."""
    spans = []
    for i, line in enumerate(lines):
        if not opener.match(line) or (";" in line and "{" not in line):
            continue  # not an opener, or a declaration without a body
        depth, seen, j = 0, False, i
        while j < len(lines):
            depth += lines[j].count("{") - lines[j].count("}")
            seen = seen or "{" in lines[j]
            if seen and depth <= 0:
                break
            j += 1
        spans.append((i + 1, j + 1))
    return spans


def area_map() -> dict[str, dict[int, str] | str]:
    """For each mutated file, its area (a whole file) or a map line -> area (parts of a file)."""
    files: dict[str, dict[int, str] | str] = {}
    for p in sorted((REPO / "src" / "diagnostics").iterdir()):
        files[f"src/diagnostics/{p.name}"] = "diagnostic"
    for p in sorted((REPO / "src" / "binding").iterdir()):
        files[f"src/binding/{p.name}"] = "binding"
    for name in ["forms.hpp", "forms.cpp"]:
        files[V + name] = "text forms"
    for name in ["grammar.cpp", "grammar.hpp", "lists.cpp", "lists.hpp"]:
        files[V + name] = "grammar"
    for name in ["semver.hpp", "lists.hpp", "mod.hpp", "dot_separated.hpp", "other.hpp",
                 "semver.cpp", "lists.cpp"]:
        lines = (REPO / V / name).read_text(encoding="utf-8").splitlines()
        whole = files.get(V + name)
        by_line: dict[int, str] = {}
        if whole is not None:
            by_line = {n: whole for n in range(1, len(lines) + 1)}
        for a, b in function_spans(lines, COMPARE_FN):
            for n in range(a, b + 1):
                by_line[n] = "comparisons"
        if by_line:
            files[V + name] = by_line
    return files


# --- tool venv ----------------------------------------------------------------------------------

def ensure_venv() -> pathlib.Path:
    py = VENV / "bin" / "python"
    want = "%d.%d" % sys.version_info[:2]
    if not (VENV / "bin" / "mutate").exists() or subprocess.run(
            [py, "-c", f"import sys, pytest, hypothesis; assert '%d.%d' % sys.version_info[:2] == '{want}'"],
            capture_output=True).returncode != 0:
        log(f"installing {' '.join(TOOLS)} into {VENV} for Python {want}")
        shutil.rmtree(VENV, ignore_errors=True)
        subprocess.run([sys.executable, "-m", "venv", VENV], check=True)
        subprocess.run([py, "-m", "pip", "install", "-q", *TOOLS], check=True)
    return py


# --- mutants ------------------------------------------------------------------------------------

def generate(rel: str, out: pathlib.Path) -> list[dict]:
    """All mutants of one file, each changing one line, with an id that survives edits elsewhere."""
    src = (REPO / rel).read_text(encoding="utf-8")
    digest = hashlib.sha256(src.encode()).hexdigest()[:16]
    cache = out / "mutants" / (rel.replace("/", "__") + "." + digest)
    if not (cache / "done").exists():
        shutil.rmtree(cache, ignore_errors=True)
        cache.mkdir(parents=True)
        shutil.copy(REPO / rel, cache / pathlib.Path(rel).name)
        subprocess.run([VENV / "bin" / "mutate", pathlib.Path(rel).name, "cpp", "--noCheck",
                        "--mutantDir", "m"], cwd=cache, check=True, capture_output=True)
        (cache / "done").write_text("")
    orig = src.splitlines(keepends=True)
    seen: collections.Counter[str] = collections.Counter()
    mutants = []
    for path in sorted((cache / "m").glob("*"), key=lambda p: int(p.name.split(".")[-2])):
        text = path.read_text(encoding="utf-8")
        new = text.splitlines(keepends=True)
        if len(new) != len(orig):
            continue
        changed = [i for i, (a, b) in enumerate(zip(orig, new)) if a != b]
        if len(changed) != 1:
            continue
        n = changed[0]
        key = hashlib.sha1(f"{rel}\0{orig[n]}\0{new[n]}".encode()).hexdigest()[:10]
        seen[key] += 1
        mid = f"{rel}@{key}" + (f".{seen[key]}" if seen[key] > 1 else "")
        mutants.append({"id": mid, "file": rel, "line": n + 1, "old": orig[n], "new": new[n],
                        "text": text})
    return mutants


def all_mutants(out: pathlib.Path) -> dict[str, list[dict]]:
    by_area: dict[str, list[dict]] = {a: [] for a in AREAS}
    for rel, where in area_map().items():
        for m in generate(rel, out):
            area = where if isinstance(where, str) else where.get(m["line"])
            if area is None:
                continue
            if m["old"].strip().startswith("//") or m["old"].strip().startswith("#include"):
                continue
            m["area"] = area
            by_area[area].append(m)
    return by_area


def shuffled(by_area: dict[str, list[dict]], seed: int) -> dict[str, list[dict]]:
    out = {}
    for area, ms in by_area.items():
        ms = sorted(ms, key=lambda m: m["id"])
        random.Random(f"{seed}:{area}").shuffle(ms)
        out[area] = ms
    return out


def draw(order: dict[str, list[dict]], n: int, latest: dict, live: bool) -> list[dict]:
    """An equal share per area (an area with fewer mutants gives its rest to the others), taken
    from the front of each area's shuffled list. With `live`, mutants found not to compile do not
    count towards the share, so the sample holds n mutants that compile."""
    quota = {a: 0 for a in AREAS}
    left = n
    while left > 0:
        open_areas = [a for a in AREAS if quota[a] < len(order[a])]
        if not open_areas:
            break
        for a in open_areas:
            if left == 0:
                break
            quota[a] += 1
            left -= 1
    sample = []
    for a in AREAS:
        taken = 0
        for m in order[a]:
            if taken == quota[a]:
                break
            sample.append(m)
            r = latest.get(m["id"])
            if not live or r is None or r["verdict"] != "invalid":
                taken += 1
    return sample


def diff_of(m: dict) -> str:
    return "".join(difflib.unified_diff([m["old"]], [m["new"]], f"a/{m['file']}", f"b/{m['file']}",
                                        n=0)).replace("@@ -1 +1 @@", f"@@ line {m['line']} @@")


# --- scratch copy and runs ----------------------------------------------------------------------

class Interrupted(Exception):
    pass


def on_signal(signum, frame):
    raise Interrupted(signal.Signals(signum).name)


def sync_scratch(scratch: pathlib.Path) -> None:
    """Brings the scratch copy to the work tree's contents, rewriting only files that differ."""
    for name in COPIED:
        src = REPO / name
        if src.is_file():
            if not (scratch / name).exists() or not filecmp.cmp(src, scratch / name, shallow=False):
                (scratch / name).parent.mkdir(parents=True, exist_ok=True)
                shutil.copy(src, scratch / name)
            continue
        for p in src.rglob("*"):
            if p.is_dir() or "__pycache__" in p.parts:
                continue
            dst = scratch / p.relative_to(REPO)
            if not dst.exists() or not filecmp.cmp(p, dst, shallow=False):
                dst.parent.mkdir(parents=True, exist_ok=True)
                shutil.copy(p, dst)


def run(cmd, timeout: float, **kw) -> tuple[str, str]:
    """("ok" | "fail" | "timeout", last lines of output); the whole process group is ended."""
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            start_new_session=True, **kw)
    try:
        out, _ = proc.communicate(timeout=timeout)
        status = "ok" if proc.returncode == 0 else "fail"
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        out, _ = proc.communicate()
        status = "timeout"
    except BaseException:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.communicate()
        raise
    tail = "\n".join(out.decode("utf-8", "replace").splitlines()[-15:])
    return status, tail


class Runner:
    def __init__(self, scratch: pathlib.Path, py: pathlib.Path, jobs: int):
        self.scratch, self.py, self.jobs = scratch, py, jobs
        self.build = scratch / "build"
        self.rundir = scratch / "run"
        self.rundir.mkdir(parents=True, exist_ok=True)

    def configure(self) -> None:
        if (self.build / "build.ninja").exists():
            return
        # Optimised as in a release, asserts off as in a release, no link-time optimisation (it
        # would relink everything for every mutant).
        subprocess.run(["cmake", "-S", self.scratch, "-B", self.build, "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=Mutation", "-DCMAKE_CXX_FLAGS_MUTATION=-O1 -DNDEBUG",
                        f"-DPython_EXECUTABLE={self.py}", "-DMOVRA_BUILD_MODULE=ON",
                        "-DMOVRA_BUILD_TESTS=ON"], check=True, capture_output=True)

    def compile(self, timeout: float) -> tuple[str, str]:
        return run(["cmake", "--build", self.build, "-j", str(self.jobs)], timeout)

    def cpp(self, timeout: float) -> tuple[str, str]:
        return run([self.build / "movra_cpp_tests", "--gtest_fail_fast", "--gtest_brief=1"],
                   timeout, cwd=self.rundir)

    def python(self, timeout: float) -> tuple[str, str]:
        env = dict(os.environ, PYTHONPATH=str(self.build), PYTHONDONTWRITEBYTECODE="1")
        env.pop("CLICOLOR_FORCE", None)
        return run([self.py, "-m", "pytest", "-x", "-q", "-p", "no:cacheprovider",
                    "-c", self.scratch / "pyproject.toml", "--rootdir", self.scratch,
                    self.scratch / "tests" / "python"], timeout, cwd=self.rundir, env=env)


def baseline(runner: Runner, out: pathlib.Path) -> dict:
    """The unmutated sources must build and pass; their test times set the timeouts."""
    log("baseline: building the unmutated scratch copy")
    status, tail = runner.compile(3600)
    if status != "ok":
        sys.exit(f"[mutation] the unmutated sources do not build:\n{tail}")
    times = {}
    for name in ["cpp", "python"]:
        t0 = time.monotonic()
        status, tail = getattr(runner, name)(3600)
        times[name] = time.monotonic() - t0
        if status != "ok":
            sys.exit(f"[mutation] the {name} suite fails on the unmutated sources:\n{tail}")
    log(f"baseline: C++ suite {times['cpp']:.1f} s, Python suite {times['python']:.1f} s")
    (out / "baseline.json").write_text(json.dumps(times))
    return times


def decide(m: dict, runner: Runner, timeouts: dict) -> dict:
    target = runner.scratch / m["file"]
    t0 = time.monotonic()
    target.write_text(m["text"], encoding="utf-8")
    status, tail = runner.compile(timeouts["build"])
    verdict, by = "survived", ""
    if status != "ok":
        verdict, by = "invalid", "timeout" if status == "timeout" else "compile"
    else:
        suites = ["cpp", "python"]
        for name in suites:
            status, tail = getattr(runner, name)(timeouts[name])
            if status != "ok":
                verdict, by = "killed", name + (" timeout" if status == "timeout" else "")
                break
    return {"id": m["id"], "area": m["area"], "file": m["file"], "line": m["line"],
            "verdict": verdict, "by": by, "seconds": round(time.monotonic() - t0, 1),
            "diff": diff_of(m), "tail": tail if verdict != "survived" else "",
            "when": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())}


# --- report -------------------------------------------------------------------------------------

def load_results(path: pathlib.Path) -> tuple[dict, dict]:
    first, latest = {}, {}
    if path.exists():
        for line in path.read_text(encoding="utf-8").splitlines():
            if line.strip():
                r = json.loads(line)
                first.setdefault(r["id"], r)
                latest[r["id"]] = r
    return first, latest


def load_equivalent() -> dict[str, str]:
    eq = {}
    if EQUIVALENT.exists():
        for line in EQUIVALENT.read_text(encoding="utf-8").splitlines():
            if line.strip() and not line.startswith("#"):
                mid, _, reason = line.partition(" ")
                eq[mid] = reason.strip()
    return eq


def table(results: dict, sample: list[dict], eq: dict) -> str:
    area_of = {m["id"]: m["area"] for m in sample}
    rows = ["| area | sampled | decided | invalid | killed | equivalent | survived | score |",
            "|---|---:|---:|---:|---:|---:|---:|---:|"]
    for area in AREAS + ["all"]:
        c = collections.Counter()
        for mid, r in results.items():
            if mid not in area_of or (area != "all" and area_of[mid] != area):
                continue
            c["decided"] += 1
            v = r["verdict"]
            c["equivalent" if v == "survived" and mid in eq else v] += 1
        sampled = sum(1 for a in area_of.values() if area in ("all", a))
        live = c["killed"] + c["survived"]
        score = f"{100 * c['killed'] / live:.0f}%" if live else "-"
        rows.append(f"| {area} | {sampled} | {c['decided']} | {c['invalid']} | {c['killed']} | "
                    f"{c['equivalent']} | {c['survived']} | {score} |")
    return "\n".join(rows) + "\n"


def write_report(out: pathlib.Path, sample: list[dict], seed: int) -> None:
    first, latest = load_results(out / "results.jsonl")
    eq = load_equivalent()
    ids = {m["id"] for m in sample}
    decided = [latest[i] for i in ids if i in latest]
    secs = [r["seconds"] for r in decided]
    lines = [f"# Mutation testing: {len(sample)} mutants, seed {seed}\n",
             "Score = killed / (killed + survived); equivalent survivors are counted apart.\n",
             "## Latest verdicts\n", table(latest, sample, eq)]
    if any(first[i]["verdict"] != latest[i]["verdict"] for i in ids if i in first):
        lines += ["## First verdicts (before the tests the survivors led to)\n", table(first, sample, eq)]
    if secs:
        mean = sum(secs) / len(secs)
        lines.append(f"\nWall time per decided mutant: mean {mean:.0f} s, median "
                     f"{sorted(secs)[len(secs) // 2]:.0f} s, max {max(secs):.0f} s; "
                     f"{len(ids) - len(decided)} left, about {mean * (len(ids) - len(decided)) / 3600:.1f} h.\n")
    (out / "report.md").write_text("\n".join(lines), encoding="utf-8")
    surv = ["# Survivors\n"]
    for r in sorted(decided, key=lambda r: (AREAS.index(r["area"]), r["id"])):
        if r["verdict"] == "survived":
            note = f" — equivalent: {eq[r['id']]}" if r["id"] in eq else ""
            surv.append(f"## {r['id']} ({r['area']}, {r['file']}:{r['line']}){note}\n\n"
                        f"```diff\n{r['diff']}```\n")
    (out / "survivors.md").write_text("\n".join(surv), encoding="utf-8")


# --- main ---------------------------------------------------------------------------------------

def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--sample", type=int, default=300, help="mutants to draw (default 300)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--out", type=pathlib.Path, default=REPO / "build" / "mutation")
    ap.add_argument("--scratch", type=pathlib.Path, help="scratch copy (default OUT/scratch)")
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--live", action="store_true",
                    help="replace mutants that do not compile until the sample holds N that do")
    ap.add_argument("--recheck", action="store_true", help="run the survivors of the sample again")
    ap.add_argument("--list", action="store_true", help="print the sample and stop")
    ap.add_argument("--report", action="store_true", help="rewrite the report only")
    args = ap.parse_args()

    out = args.out.resolve()
    out.mkdir(parents=True, exist_ok=True)
    py = ensure_venv()
    by_area = all_mutants(out)
    log("mutants per area: " + ", ".join(f"{a} {len(by_area[a])}" for a in AREAS))
    order = shuffled(by_area, args.seed)
    results_path = out / "results.jsonl"
    _, latest = load_results(results_path)
    sample = draw(order, args.sample, latest, args.live)
    if args.list:
        for m in sample:
            print(f"{m['area']:12} {m['id']:50} {m['file']}:{m['line']}: {m['new'].strip()}")
        return
    if args.report:
        write_report(out, sample, args.seed)
        print((out / "report.md").read_text())
        return

    scratch = (args.scratch or out / "scratch").resolve()
    sync_scratch(scratch)
    runner = Runner(scratch, py, args.jobs)
    runner.configure()
    times = baseline(runner, out)
    timeouts = {"build": 1800, "cpp": max(60.0, 5 * times["cpp"]),
                "python": max(300.0, 5 * times["python"])}
    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGHUP, on_signal)
    done: set[str] = set()
    try:
        while True:  # with --live, mutants that did not compile are replaced until none is left
            _, latest = load_results(results_path)
            sample = draw(order, args.sample, latest, args.live)
            todo = [m for m in sample if m["id"] not in latest or (
                args.recheck and m["id"] not in done and latest[m["id"]]["verdict"] == "survived")]
            log(f"{len(sample)} sampled, {len(sample) - len(todo)} already decided, {len(todo)} to run")
            if not todo:
                break
            run_batch(todo, runner, timeouts, results_path, done)
            if not args.live:
                break
    except (KeyboardInterrupt, Interrupted) as e:
        log(f"interrupted ({e or 'Ctrl-C'}); the verdicts so far are kept")
    finally:
        _, latest = load_results(results_path)
        write_report(out, draw(order, args.sample, latest, args.live), args.seed)
    print((out / "report.md").read_text())


def run_batch(todo: list[dict], runner: Runner, timeouts: dict, results_path: pathlib.Path,
              done: set[str]) -> None:
    todo = sorted(todo, key=lambda m: (m["file"], m["line"], m["id"]))  # restore one file at a time
    scratch, current = runner.scratch, None
    try:
        with open(results_path, "a", encoding="utf-8") as results:
            for k, m in enumerate(todo, 1):
                if current and current != m["file"]:
                    shutil.copy(REPO / current, scratch / current)
                current = m["file"]
                r = decide(m, runner, timeouts)
                results.write(json.dumps(r) + "\n")
                results.flush()
                os.fsync(results.fileno())
                done.add(m["id"])
                log(f"{k}/{len(todo)} {r['verdict']:8} {r['by']:14} {r['seconds']:6.0f} s  "
                    f"{m['area']:11} {m['file']}:{m['line']}: {m['new'].strip()[:60]}")
    finally:
        if current:
            shutil.copy(REPO / current, scratch / current)


if __name__ == "__main__":
    main()

"""Instructions per item of the benchmark's rows, counted under valgrind's callgrind: a figure that
does not move with the machine's load.

A row is counted in two runs of a fresh interpreter under callgrind that do the same set-up (rows.py
run as a program), one of which then runs the row's loop once: the difference is the loop's own
count, free of start-up, imports and data building. Hash randomisation is fixed so that both runs
build the same tables.
"""

import os
import pathlib
import subprocess
import sys
import tempfile

import rows

ROW_PROGRAM = pathlib.Path(rows.__file__).resolve()


def callgrind_total(row, reps, sample_file):
    """Instructions of one run of `rows.py ROW REPS SAMPLE_FILE`, and the items it went over."""
    args = [row, str(reps), sample_file]
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "callgrind.out")
        cmd = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", "--dump-line=no",
               sys.executable, str(ROW_PROGRAM), *args]
        env = dict(os.environ, PYTHONHASHSEED="0")
        proc = subprocess.run(cmd, capture_output=True, text=True, env=env)
        if proc.returncode != 0:
            raise RuntimeError(f"callgrind run failed: {' '.join(args)}\n{proc.stderr[-2000:]}")
        with open(out) as f:
            for line in f:
                if line.startswith("totals:") or line.startswith("summary:"):
                    return int(line.split()[1]), int(proc.stdout.strip().splitlines()[-1])
    raise RuntimeError("callgrind wrote no totals")


def per_item(names, sample):
    """{row: instructions per item} for the rows `names` over `sample`."""
    counts = {}
    with tempfile.TemporaryDirectory() as tmp:
        # The counted runs read the sample as it is, in its order, instead of drawing it again.
        sample_file = os.path.join(tmp, "sample.txt")
        rows.write_sample(sample_file, sample)
        for name in names:
            base, _ = callgrind_total(name, 0, sample_file)
            full, n = callgrind_total(name, 1, sample_file)
            counts[name] = (full - base) / n if n else float("nan")
            print(f"  counted {name}: {counts[name]:,.0f} instructions per item", file=sys.stderr)
    return counts

"""Memory per retained object: a fresh interpreter makes N objects of one library from a file of
texts (its lines, repeated as needed), keeps them all, and reports how far its resident set grew,
per object.

    python bench/memory.py movra|packaging TEXTS_FILE N     prints bytes per object

The figure moves by a few 4 KiB pages with whatever the measuring interpreter holds before it
starts, so the measuring run is the program below alone, given to a fresh interpreter with -c:
it imports only what it needs.
"""

import subprocess
import sys

MEASURE = r"""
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


def per_object(which, texts_file, n):
    """Bytes per retained object of `which` ("movra" or "packaging")."""
    out = subprocess.run(
        [sys.executable, "-c", MEASURE, which, texts_file, str(n)],
        capture_output=True, text=True, check=True,
    )
    return float(out.stdout.strip())


if __name__ == "__main__":
    if len(sys.argv) != 4 or sys.argv[1] not in ("movra", "packaging") or not sys.argv[3].isdigit():
        sys.exit(f"usage: python {sys.argv[0]} movra|packaging TEXTS_FILE N")
    print(per_object(sys.argv[1], sys.argv[2], int(sys.argv[3])))

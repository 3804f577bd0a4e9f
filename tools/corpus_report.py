"""Counts the kinds that Version() gives the real-world corpus of published version strings.

Usage: python tools/corpus_report.py [path/to/registry-versions.txt]
"""

import collections
import pathlib
import sys
import time

import movra

Version = movra.package.version.Version


def main() -> int:
    default = pathlib.Path(__file__).resolve().parents[1] / "tests" / "data" / "registry-versions.txt"
    path = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else default
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        texts = sorted({line.rstrip("\n") for line in f})
    counts = collections.Counter()
    examples = collections.defaultdict(list)
    start = time.perf_counter()
    for text in texts:
        try:
            kind = repr(Version(text))[len("Version::"):].split(" ", 1)[0]
        except RuntimeError:
            kind = "refused"
        except UnicodeEncodeError:
            kind = "refused (not encodable)"
        counts[kind] += 1
        if len(examples[kind]) < 5:
            examples[kind].append(text)
    elapsed = time.perf_counter() - start
    print(f"{len(texts)} distinct strings from {path}")
    for kind in ("SemVer", "DotSeparated", "Other", "refused", "refused (not encodable)"):
        print(f"  {kind:<24} {counts[kind]:>9}   e.g. {examples[kind][:5]!r}")
    print(f"  parsed in {elapsed:.2f} s ({elapsed / len(texts) * 1e9:.0f} ns per string)")
    return 0


if __name__ == "__main__":
    sys.exit(main())

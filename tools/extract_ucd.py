#!/usr/bin/env python3
"""Extracts from the Unicode Character Database the properties the Unicode table tests read.

Usage (from anywhere; paths are resolved against the repository root):

    python3 tools/extract_ucd.py [UCD_DIR] [--check]

UCD_DIR holds the JSON encoding of the UCD (UnicodeData.json, DerivedCoreProperties.json,
PropList.json, EastAsianWidth.json); it defaults to ../shared/ucd-<version> next to the
repository, the version being tools/unicode_version.py's. The result,
tests/data/ucd-<version>-properties.txt, lists the raw property values
as ranges of code points; it derives nothing. The tests work out what each table function
should answer from it with their own rules, so this script shares no logic with
tools/gen_unicode_tables.py and a fault in the generator cannot hide in the test data.
With --check nothing is written: the exit status is 1 when the committed file differs.

File format: a line "property NAME" opens a section; each following line is FIRST or
FIRST..LAST (hexadecimal, inclusive), followed by the value for properties that have one.
Ranges are sorted, disjoint, and adjacent ranges with the same value are merged. Code points
a section does not list have the default: Cn for General_Category, N for East_Asian_Width,
false for the binary properties.

Standard library only.
"""

from __future__ import annotations

import argparse
import json
import sys
from pathlib import Path

from unicode_version import UNICODE_VERSION

REPO_ROOT = Path(__file__).resolve().parent.parent
OUTPUT = REPO_ROOT / "tests" / "data" / f"ucd-{UNICODE_VERSION}-properties.txt"
DEFAULT_UCD_DIR = REPO_ROOT.parent / "shared" / f"ucd-{UNICODE_VERSION}"

# The binary properties the tests read, with the file that lists each.
BINARY_PROPERTIES = [
    ("Grapheme_Extend", "DerivedCoreProperties"),
    ("XID_Start", "DerivedCoreProperties"),
    ("XID_Continue", "DerivedCoreProperties"),
    ("White_Space", "PropList"),
]


def records(ucd_dir: Path, name: str) -> list[dict]:
    with (ucd_dir / f"{name}.json").open(encoding="utf-8") as f:
        return json.load(f)[name]


def bounds(record: dict) -> tuple[int, int]:
    r = record["range"]
    return int(r[0], 16), int(r[-1], 16)


def merged(ranges: list[tuple[int, int, str]]) -> list[tuple[int, int, str]]:
    """Sorted ranges with adjacent equal values joined; overlapping input is an error."""
    out: list[tuple[int, int, str]] = []
    for first, last, value in sorted(ranges):
        if out and first <= out[-1][1]:
            raise SystemExit(f"extract_ucd: overlapping ranges at {first:04X}")
        if out and first == out[-1][1] + 1 and value == out[-1][2]:
            out[-1] = (out[-1][0], last, value)
        else:
            out.append((first, last, value))
    return out


def general_category(ucd_dir: Path) -> list[tuple[int, int, str]]:
    ranges = []
    start = None
    for r in records(ucd_dir, "UnicodeData"):
        c = int(r["codepoint"], 16)
        if r["name"].endswith(", First>"):
            start = c
        elif r["name"].endswith(", Last>"):
            ranges.append((start, c, r["category"]))
            start = None
        else:
            ranges.append((c, c, r["category"]))
    return merged(ranges)


def render(ucd_dir: Path) -> str:
    lines = [
        f"# Unicode Character Database {UNICODE_VERSION}: the properties read by tests/cpp/test_unicode_tables.cpp.",
        "# Written by tools/extract_ucd.py; the format is described there. Licence: tests/data/README.md.",
    ]

    def section(name: str, ranges: list[tuple[int, int, str]]) -> None:
        lines.append(f"property {name}")
        for first, last, value in ranges:
            text = f"{first:04X}" if first == last else f"{first:04X}..{last:04X}"
            lines.append(f"{text} {value}" if value else text)

    section("General_Category", general_category(ucd_dir))
    for name, file in BINARY_PROPERTIES:
        section(name, merged([(*bounds(r), "") for r in records(ucd_dir, file) if r["property"] == name]))
    section("East_Asian_Width", merged([(*bounds(r), r["width"]) for r in records(ucd_dir, "EastAsianWidth")]))
    return "\n".join(lines) + "\n"


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("ucd_dir", nargs="?", type=Path, default=DEFAULT_UCD_DIR)
    parser.add_argument("--check", action="store_true", help="do not write; fail if the committed file differs")
    args = parser.parse_args(argv)
    if not (args.ucd_dir / "UnicodeData.json").is_file():
        print(f"extract_ucd: error: no UCD JSON files in {args.ucd_dir}", file=sys.stderr)
        return 2
    text = render(args.ucd_dir)
    if args.check:
        if not OUTPUT.is_file() or OUTPUT.read_text(encoding="utf-8") != text:
            print(f"extract_ucd: {OUTPUT.relative_to(REPO_ROOT)} is out of date", file=sys.stderr)
            return 1
        return 0
    OUTPUT.write_text(text, encoding="utf-8", newline="\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

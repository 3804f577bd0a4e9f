#!/usr/bin/env python3
"""Generates src/unicode/tables.cpp from the Unicode Character Database in its JSON encoding.

Usage (from anywhere; paths are resolved against the repository root):

    python3 tools/gen_unicode_tables.py [UCD_DIR] [--check]

UCD_DIR holds UnicodeData.json, DerivedCoreProperties.json, PropList.json and
EastAsianWidth.json; it defaults to ../shared/ucd-<version> next to the repository.
With --check nothing is written: the exit status is 1 when the file on disk differs
from what would be generated. Both need the inputs: without them the exit status is 2.

The tables are sorted, disjoint, maximal ranges of code points that are searched by
binary search, with a 128-bit mask answering ASCII without a search. Before writing,
the generated text is parsed back and every code point 0..0x10FFFF is looked up the
way the C++ code looks it up, and compared with what the data says.

Standard library only; the output depends on nothing but the input files.
"""

from __future__ import annotations

import argparse
import bisect
import json
import os
import re
import sys
from pathlib import Path

from unicode_version import UNICODE_VERSION

REPO_ROOT = Path(__file__).resolve().parent.parent
OUTPUT = REPO_ROOT / "src" / "unicode" / "tables.cpp"
DEFAULT_UCD_DIR = REPO_ROOT.parent / "shared" / f"ucd-{UNICODE_VERSION}"

CODE_POINTS = 0x110000
MAX_CODE_POINT = 0x10FFFF

GENERAL_CATEGORIES = frozenset(
    "Lu Ll Lt Lm Lo Mn Mc Me Nd Nl No Pc Pd Ps Pe Pi Pf Po Sm Sc Sk So "
    "Zs Zl Zp Cc Cf Cs Co Cn".split()
)
# Categories whose characters are written as \u{...} in the debug form (U+0020 excepted).
NOT_PRINTABLE = frozenset("Cc Cf Cs Co Cn Zl Zp Zs".split())
# Categories that take no terminal cell (U+00AD SOFT HYPHEN excepted).
ZERO_WIDTH_CATEGORIES = frozenset("Mn Me Cf Cc".split())
EAST_ASIAN_WIDTHS = frozenset("W F Na H A N".split())


class UcdError(Exception):
    """The input does not look like the expected UCD encoding."""


# ---------------------------------------------------------------------------
# Reading the data


def load_json(ucd_dir: Path, name: str) -> list[dict]:
    path = ucd_dir / f"{name}.json"
    try:
        with path.open(encoding="utf-8") as f:
            document = json.load(f)
    except OSError as e:
        raise UcdError(f"cannot read {path}: {e.strerror}") from e
    records = document.get(name) if isinstance(document, dict) else None
    if not isinstance(records, list) or not records:
        raise UcdError(f"{path}: expected an object with a non-empty list {name!r}")
    return records


def parse_code_point(text: object, where: str) -> int:
    if not isinstance(text, str) or not re.fullmatch(r"[0-9A-Fa-f]{4,6}", text):
        raise UcdError(f"{where}: bad code point {text!r}")
    value = int(text, 16)
    if value > MAX_CODE_POINT:
        raise UcdError(f"{where}: code point {text} out of range")
    return value


def parse_range(record: dict, where: str) -> tuple[int, int]:
    bounds = record.get("range")
    if not isinstance(bounds, list) or len(bounds) not in (1, 2):
        raise UcdError(f"{where}: bad range {bounds!r}")
    first = parse_code_point(bounds[0], where)
    last = parse_code_point(bounds[-1], where)
    if first > last:
        raise UcdError(f"{where}: empty range {bounds!r}")
    return first, last


def general_categories(ucd_dir: Path) -> list[str]:
    """General_Category of every code point; code points absent from UnicodeData are Cn."""
    categories = ["Cn"] * CODE_POINTS
    records = load_json(ucd_dir, "UnicodeData")
    previous = -1
    i = 0
    while i < len(records):
        record = records[i]
        where = f"UnicodeData record {i}"
        c = parse_code_point(record.get("codepoint"), where)
        category = record.get("category")
        name = record.get("name", "")
        if category not in GENERAL_CATEGORIES or category == "Cn":
            raise UcdError(f"{where}: bad category {category!r}")
        if c <= previous:
            raise UcdError(f"{where}: code point {c:04X} out of order")
        last = c
        if isinstance(name, str) and name.endswith(", First>"):
            # A range is a <..., First> record directly followed by its <..., Last> record.
            if i + 1 >= len(records):
                raise UcdError(f"{where}: {name} without its Last record")
            closing = records[i + 1]
            expected = name[: -len("First>")] + "Last>"
            if closing.get("name") != expected or closing.get("category") != category:
                raise UcdError(f"{where}: {name} followed by {closing.get('name')!r}")
            last = parse_code_point(closing.get("codepoint"), f"UnicodeData record {i + 1}")
            if last < c:
                raise UcdError(f"{where}: {name} range ends before it starts")
            i += 2
        elif isinstance(name, str) and name.endswith(", Last>"):
            raise UcdError(f"{where}: {name} without its First record")
        else:
            i += 1
        categories[c : last + 1] = [category] * (last - c + 1)
        previous = last
    return categories


def binary_property(ucd_dir: Path, file: str, prop: str) -> bytearray:
    """1 for each code point listed with `property` == prop in the file, else 0."""
    values = bytearray(CODE_POINTS)
    found = False
    for i, record in enumerate(load_json(ucd_dir, file)):
        if record.get("property") != prop:
            continue
        first, last = parse_range(record, f"{file} record {i}")
        values[first : last + 1] = b"\x01" * (last - first + 1)
        found = True
    if not found:
        raise UcdError(f"{file}: no records for {prop}")
    return values


def east_asian_widths(ucd_dir: Path) -> list[str]:
    """East_Asian_Width of every code point.

    The file lists every code point whose value is not the default N, the unassigned
    code points of the blocks that default to W included, so unlisted means N.
    """
    widths = ["N"] * CODE_POINTS
    seen = bytearray(CODE_POINTS)
    for i, record in enumerate(load_json(ucd_dir, "EastAsianWidth")):
        where = f"EastAsianWidth record {i}"
        first, last = parse_range(record, where)
        width = record.get("width")
        if width not in EAST_ASIAN_WIDTHS:
            raise UcdError(f"{where}: bad width {width!r}")
        if any(seen[first : last + 1]):
            raise UcdError(f"{where}: overlaps an earlier record")
        seen[first : last + 1] = b"\x01" * (last - first + 1)
        widths[first : last + 1] = [width] * (last - first + 1)
    return widths


def check_version(ucd_dir: Path) -> None:
    readme = ucd_dir / "README.md"
    if readme.is_file() and UNICODE_VERSION not in readme.read_text(encoding="utf-8"):
        raise UcdError(f"{readme} does not name Unicode {UNICODE_VERSION}")


# ---------------------------------------------------------------------------
# What each function answers, per code point


class Properties:
    """Expected answers of the five functions for every code point 0..0x10FFFF."""

    def __init__(self, ucd_dir: Path) -> None:
        check_version(ucd_dir)
        categories = general_categories(ucd_dir)
        grapheme_extend = binary_property(ucd_dir, "DerivedCoreProperties", "Grapheme_Extend")
        self.xid_start = bytes(binary_property(ucd_dir, "DerivedCoreProperties", "XID_Start"))
        self.xid_continue = bytes(binary_property(ucd_dir, "DerivedCoreProperties", "XID_Continue"))
        self.whitespace = bytes(binary_property(ucd_dir, "PropList", "White_Space"))
        eaw = east_asian_widths(ucd_dir)

        escape = bytearray(CODE_POINTS)
        width = bytearray(CODE_POINTS)
        for c in range(CODE_POINTS):
            category = categories[c]
            escape[c] = grapheme_extend[c] or (category in NOT_PRINTABLE and c != 0x20)
            width[c] = display_width_rule(c, category, eaw[c])
        self.debug_escape = bytes(escape)
        self.width = bytes(width)


def display_width_rule(c: int, category: str, east_asian_width: str) -> int:
    # Zero-width wins over East Asian Wide: a combining mark draws on the previous
    # character's cells whatever its East_Asian_Width (U+302A..U+302D, U+3099, U+309A).
    if c == 0xAD:
        return 1
    if category in ZERO_WIDTH_CATEGORIES or 0x1160 <= c <= 0x11FF or c == 0x200B:
        return 0
    if east_asian_width in ("W", "F"):
        return 2
    return 1


# ---------------------------------------------------------------------------
# Tables


def ranges_of(flags: bytes) -> list[tuple[int, int]]:
    """Maximal runs of nonzero bytes, as inclusive (first, last) pairs."""
    ones = flags.translate(bytes([0] + [1] * 255))
    result = []
    start = ones.find(1)
    while start != -1:
        end = ones.find(0, start)
        if end == -1:
            end = len(ones)
        result.append((start, end - 1))
        start = ones.find(1, end)
    return result


def ascii_mask(flags: bytes) -> tuple[int, int]:
    low = sum(1 << c for c in range(64) if flags[c])
    high = sum(1 << (c - 64) for c in range(64, 128) if flags[c])
    return low, high


def equal_to(values: bytes, wanted: int) -> bytes:
    return values.translate(bytes(1 if b == wanted else 0 for b in range(256)))


# Each table: C++ name, what it holds, the flags it encodes.
def table_specs(props: Properties) -> list[tuple[str, str, bytes]]:
    return [
        ("kDebugEscape", "Grapheme_Extend, or General_Category Cc Cf Cs Co Cn Zl Zp Zs but not U+0020",
         props.debug_escape),
        ("kXidStart", "XID_Start", props.xid_start),
        ("kXidContinue", "XID_Continue", props.xid_continue),
        ("kWhitespace", "White_Space", props.whitespace),
        ("kZeroWidth", "display width 0", equal_to(props.width, 0)),
        ("kWide", "display width 2", equal_to(props.width, 2)),
    ]


def render_ranges(name: str, description: str, flags: bytes) -> str:
    ranges = ranges_of(flags)
    lines = [f"// {description}: {len(ranges)} ranges.", f"constexpr Range {name}[] = {{"]
    per_line = 4
    for i in range(0, len(ranges), per_line):
        chunk = ranges[i : i + per_line]
        lines.append("    " + " ".join(f"{{0x{a:04X}, 0x{b:04X}}}," for a, b in chunk))
    lines.append("};")
    lines.append(f"static_assert(sorted_and_disjoint({name}));")
    return "\n".join(lines)


def render_mask(name: str, flags: bytes) -> str:
    low, high = ascii_mask(flags)
    return f"constexpr std::uint64_t {name}[2] = {{0x{low:016X}ULL, 0x{high:016X}ULL}};"


PRELUDE = """\
#include "unicode/tables.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace movra::unicode {
namespace {

// An inclusive range of code points.
struct Range {
    char32_t first;
    char32_t last;
};

constexpr char32_t kMaxCodePoint = 0x10FFFF;

// Binary search needs ranges in ascending order that neither overlap nor touch.
template <std::size_t N>
constexpr bool sorted_and_disjoint(const Range (&table)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
        if (table[i].first > table[i].last || table[i].last > kMaxCodePoint) {
            return false;
        }
        if (i > 0 && table[i - 1].last + 1 >= table[i].first) {
            return false;
        }
    }
    return true;
}
"""

FUNCTIONS = """\
// c is in one of the ranges of the table.
template <std::size_t N>
bool in_table(const Range (&table)[N], char32_t c) noexcept {
    // The first range that does not end before c is the only one that can hold it.
    const Range* it = std::lower_bound(std::begin(table), std::end(table), c,
                                       [](const Range& r, char32_t v) { return r.last < v; });
    return it != std::end(table) && it->first <= c;
}

// Bit c of a 128-bit set of ASCII characters; c < 0x80.
bool in_ascii(const std::uint64_t (&mask)[2], char32_t c) noexcept {
    return ((mask[c >> 6] >> (c & 63)) & 1u) != 0;
}

}  // namespace

bool needs_debug_escape(char32_t c) noexcept {
    if (c < 0x80) {
        return in_ascii(kDebugEscapeAscii, c);
    }
    if (c > kMaxCodePoint) {
        return true;  // not a code point: treated like an unassigned one
    }
    return in_table(kDebugEscape, c);
}

bool is_xid_start(char32_t c) noexcept {
    if (c < 0x80) {
        return in_ascii(kXidStartAscii, c);
    }
    return in_table(kXidStart, c);
}

bool is_xid_continue(char32_t c) noexcept {
    if (c < 0x80) {
        return in_ascii(kXidContinueAscii, c);
    }
    return in_table(kXidContinue, c);
}

bool is_whitespace(char32_t c) noexcept {
    if (c < 0x80) {
        return in_ascii(kWhitespaceAscii, c);
    }
    return in_table(kWhitespace, c);
}

int display_width(char32_t c) noexcept {
    if (c < 0x80) {
        return in_ascii(kZeroWidthAscii, c) ? 0 : 1;
    }
    if (in_table(kWide, c)) {
        return 2;
    }
    if (in_table(kZeroWidth, c)) {
        return 0;
    }
    return 1;
}

}  // namespace movra::unicode
"""


def command_line(ucd_dir: Path) -> str:
    try:
        shown = os.path.relpath(ucd_dir.resolve(), REPO_ROOT)
    except ValueError:  # another drive
        shown = str(ucd_dir.resolve())
    return f"python3 tools/gen_unicode_tables.py {Path(shown).as_posix()}"


def render(props: Properties, ucd_dir: Path) -> str:
    parts = [
        f"// DO NOT EDIT - generated by tools/gen_unicode_tables.py from the Unicode Character "
        f"Database {UNICODE_VERSION}",
        f"// Regenerate from the repository root with: {command_line(ucd_dir)}",
        "// Character property tables behind unicode/tables.hpp: sorted ranges searched by binary",
        "// search, with 128-bit masks that answer ASCII without a search.",
        "",
        PRELUDE,
    ]
    specs = table_specs(props)
    for name, description, flags in specs:
        parts.append(render_ranges(name, description, flags))
        parts.append("")
    parts.append("// The same sets restricted to ASCII: bit c of word c / 64.")
    for name, _, flags in specs:
        if name != "kWide":  # no ASCII character is wide
            parts.append(render_mask(name + "Ascii", flags))
    parts.append("")
    parts.append(FUNCTIONS)
    return "\n".join(parts)


# ---------------------------------------------------------------------------
# Verification of the generated text


class GeneratedTables:
    """The tables read back from the generated C++ text, looked up the way the C++ does."""

    def __init__(self, text: str) -> None:
        self.ranges: dict[str, tuple[list[int], list[int]]] = {}
        for match in re.finditer(r"constexpr Range (\w+)\[\] = \{(.*?)\};", text, re.S):
            pairs = re.findall(r"\{0x([0-9A-F]+), 0x([0-9A-F]+)\}", match.group(2))
            firsts = [int(a, 16) for a, _ in pairs]
            lasts = [int(b, 16) for _, b in pairs]
            for i in range(len(pairs)):
                if firsts[i] > lasts[i] or (i > 0 and lasts[i - 1] + 1 >= firsts[i]):
                    raise UcdError(f"generated table {match.group(1)} is not sorted and disjoint")
            self.ranges[match.group(1)] = (firsts, lasts)
        self.masks: dict[str, tuple[int, int]] = {}
        for match in re.finditer(
            r"constexpr std::uint64_t (\w+)\[2\] = \{0x([0-9A-F]+)ULL, 0x([0-9A-F]+)ULL\};", text
        ):
            self.masks[match.group(1)] = (int(match.group(2), 16), int(match.group(3), 16))

    def in_table(self, name: str, c: int) -> bool:
        firsts, lasts = self.ranges[name]
        i = bisect.bisect_left(lasts, c)  # std::lower_bound on `last < c`
        return i < len(lasts) and firsts[i] <= c

    def in_ascii(self, name: str, c: int) -> bool:
        return (self.masks[name][c >> 6] >> (c & 63)) & 1 == 1

    def needs_debug_escape(self, c: int) -> bool:
        if c < 0x80:
            return self.in_ascii("kDebugEscapeAscii", c)
        if c > MAX_CODE_POINT:
            return True
        return self.in_table("kDebugEscape", c)

    def flag(self, name: str, c: int) -> bool:
        if c < 0x80:
            return self.in_ascii(name + "Ascii", c)
        return self.in_table(name, c)

    def display_width(self, c: int) -> int:
        if c < 0x80:
            return 0 if self.in_ascii("kZeroWidthAscii", c) else 1
        if self.in_table("kWide", c):
            return 2
        if self.in_table("kZeroWidth", c):
            return 0
        return 1


def verify(text: str, props: Properties) -> None:
    tables = GeneratedTables(text)
    checks = [
        ("needs_debug_escape", tables.needs_debug_escape, props.debug_escape),
        ("is_xid_start", lambda c: tables.flag("kXidStart", c), props.xid_start),
        ("is_xid_continue", lambda c: tables.flag("kXidContinue", c), props.xid_continue),
        ("is_whitespace", lambda c: tables.flag("kWhitespace", c), props.whitespace),
        ("display_width", tables.display_width, props.width),
    ]
    for name, lookup, expected in checks:
        for c in range(CODE_POINTS):
            if int(lookup(c)) != expected[c]:
                raise UcdError(
                    f"generated {name}(U+{c:04X}) gives {int(lookup(c))}, the data says {expected[c]}"
                )
    if not tables.needs_debug_escape(MAX_CODE_POINT + 1) or tables.display_width(MAX_CODE_POINT + 1) != 1:
        raise UcdError("generated lookups above U+10FFFF are wrong")


# ---------------------------------------------------------------------------


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("ucd_dir", nargs="?", type=Path, default=DEFAULT_UCD_DIR,
                        help=f"directory of the UCD JSON files (default: {DEFAULT_UCD_DIR})")
    parser.add_argument("--check", action="store_true",
                        help="do not write; fail if the file on disk is not up to date")
    args = parser.parse_args(argv)

    # The inputs are not part of the repository; without them nothing can be generated or
    # compared, and a check that cannot look is reported as an error, never as a pass.
    if not (args.ucd_dir / "UnicodeData.json").is_file():
        print(f"gen_unicode_tables: error: the UCD {UNICODE_VERSION} JSON files are not in {args.ucd_dir}; "
              "generating or checking the tables needs them (the C++ tests check the committed "
              "tables against tests/data without them)", file=sys.stderr)
        return 2

    try:
        props = Properties(args.ucd_dir)
        text = render(props, args.ucd_dir)
        verify(text, props)
    except UcdError as e:
        print(f"gen_unicode_tables: error: {e}", file=sys.stderr)
        return 2

    if args.check:
        current = OUTPUT.read_text(encoding="utf-8") if OUTPUT.is_file() else None
        if current != text:
            print(f"gen_unicode_tables: {OUTPUT.relative_to(REPO_ROOT)} is out of date", file=sys.stderr)
            return 1
        return 0

    # Write through a temporary file so that a failed run never leaves half a table behind.
    temporary = OUTPUT.with_name(OUTPUT.name + ".tmp")
    with temporary.open("w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    os.replace(temporary, OUTPUT)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

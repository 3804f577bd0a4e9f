"""The `movra` command: sorts version texts in movra's order, picks the newest or oldest, checks
texts and compares two versions.

Installed beside the movra extension module, whose classes do all of the parsing and comparing;
this module only reads lines, reports the refused ones and writes the results.
"""

from __future__ import annotations

import argparse
import bisect
import itertools
import os
import signal
import sys
from collections.abc import Callable, Sequence
from typing import BinaryIO, NoReturn, TextIO

import movra

V = movra.package.version
Version = movra.package.version.Version

PROG = "movra"
COMMANDS = ("sort", "max", "min", "check", "compare")
KINDS = {"semver": "SemVer", "dotted": "DotSeparated", "other": "Other"}

# Exit statuses.
OK = 0
REFUSED = 1  # a line refused under --strict, a refused text given to check or compare, no version for max/min
USAGE = 2  # a usage error, an unreadable input or an unwritable output
LESS = 3  # compare: the first version ranks below the second
GREATER = 4  # compare: the first version ranks above the second

# Lines written to the output per write: the output goes out in blocks of about this many lines.
BLOCK_LINES = 65536

DESCRIPTION = """\
Sort version texts in movra's order (the default command), pick the newest or the oldest, check
texts, or compare two versions.

Each input line is one version text: only its line terminator ("\\n" or "\\r\\n") is removed, so
any other blank belongs to the text. A line that does not parse is reported on standard error
with its line number and movra's diagnostic, and left out of the output."""

EPILOG = """\
commands:
  sort [FILE...]      the accepted lines in ascending order (the default when no command is named)
  max [FILE...]       the newest version; min [FILE...] the oldest
  check TEXT...       parse each text; print the diagnostic of each refused one
  compare A B         print <, = or > as A ranks below, equal to or above B

Order: a SemVer ranks below every dot-separated list, which ranks below every identifier;
pre-release identifiers and dotted parts compare as text (1.0.0-rc.10 < 1.0.0-rc.9); build
metadata takes no part (1.0.0+a = 1.0.0+b). Versions that compare equal keep their input order.

exit status:
  0  success (refused lines are reported, not fatal, without --strict); compare: A = B
  1  a line refused under --strict; check or compare: a text refused; max/min: no version
  2  a usage error, an unreadable input or an unwritable output
  3  compare: A < B
  4  compare: A > B

examples:
  movra versions.txt                   sort a file
  git tag | movra -r -u --kind semver  the tags that are semantic versions, newest first, once each
  movra max --quiet versions.txt       the newest version; refused lines only counted
  movra --format json versions.txt     one JSON object per accepted line
  movra check 1.2.3 v2.0.0-rc.1        exit status 0: both parse
  movra compare 1.0.0-rc.9 1.0.0       prints <, exit status 3
  movra sort max                       sort a file that is named max
"""


class Refusal(Exception):
    """Ends the command with this exit status after its message was written."""

    def __init__(self, status: int) -> None:
        super().__init__(status)
        self.status = status


# Every SemVer ranks below every DotSeparated, which ranks below every Other, and within each
# kind the empty list (or the empty identifier) ranks first: these two versions bound the kinds.
FIRST_DOTTED = Version(V.DotSeparated(parts=[]))
FIRST_OTHER = Version(V.Other(value=""))


def kind_of(version: movra.package.version.Version) -> str:
    """The name of the class of the kind `version` holds."""
    if version < FIRST_DOTTED:
        return "SemVer"
    if version < FIRST_OTHER:
        return "DotSeparated"
    return "Other"


def as_json(text: str, version: movra.package.version.Version) -> str:
    import json

    kind = kind_of(version)
    fields: dict[str, object]
    if kind == "SemVer":
        s = V.SemVer(version)
        fields = {"major": s.major, "minor": s.minor, "patch": s.patch, "rc": s.rc, "meta": s.meta}
    elif kind == "DotSeparated":
        fields = {"parts": V.DotSeparated(version).parts}
    else:
        fields = {"value": V.Other(version).value}
    record = {"text": text, "kind": kind, "display": str(version), "fields": fields}
    return json.dumps(record, ensure_ascii=False)


class Reader:
    """Reads inputs into their lines and the version of each distinct text, reporting each
    refused line."""

    def __init__(self, quiet: bool) -> None:
        self.quiet = quiet
        # Every line of every input, in input order, refused ones included; the lines of one
        # text are one object.
        self.lines: list[str] = []
        self.texts: dict[str, str] = {}  # each distinct text, as the one object of its lines
        self.versions: dict[str, movra.package.version.Version] = {}  # each accepted text's, first occurrences first
        self.diagnostics: dict[str, str] = {}  # each refused text's
        self.count = 0
        self.refused = 0

    def add(self, name: str, data: bytes) -> None:
        # Bytes that are not UTF-8 become lone surrogates, which the Version constructor refuses
        # with UnicodeEncodeError: such a line is refused like any other, and no text is lost.
        lines = data.decode("utf-8", "surrogateescape").split("\n")
        if lines[-1] == "":
            lines.pop()  # a final line feed ends the last line
        if b"\r" in data:
            lines = [line[:-1] if line.endswith("\r") else line for line in lines]
        self.count += len(lines)

        # Lists of versions repeat most of their lines (the full list of published versions has
        # 1.1 million lines and 42,349 distinct texts), so each distinct text is parsed once, and
        # its first line stands for all of them: the sort and the output then visit one object
        # per text rather than per line.
        present = dict.fromkeys(lines)
        new = [text for text in present if text not in self.texts]
        self.texts.update(zip(new, new))
        versions: list[movra.package.version.Version] = []
        refused: list[str] = []
        # map() parses every text in one loop; a refused text stops it with the iterator just
        # past that text, and the loop goes on from there.
        remaining = iter(new)
        while True:
            try:
                versions.extend(map(Version, remaining))
            except RuntimeError as err:
                refused.append(new[len(versions) + len(refused)])
                self.diagnostics[refused[-1]] = str(err)
            except UnicodeEncodeError as err:
                refused.append(new[len(versions) + len(refused)])
                self.diagnostics[refused[-1]] = f"not valid UTF-8 (byte {err.start + 1} of the line)\n"
            else:
                break
        accepted = iter(versions)
        self.versions.update((text, next(accepted)) for text in new if text not in self.diagnostics)
        if any(text in self.diagnostics for text in present):
            numbers = list(itertools.compress(range(1, len(lines) + 1), map(self.diagnostics.__contains__, lines)))
            self.refused += len(numbers)
            for number in [] if self.quiet else numbers:
                # movra's diagnostic ends with a line feed and carries colour when standard
                # error takes it.
                message = self.diagnostics[lines[number - 1]]
                sys.stderr.write(f"{name}:{number}: refused\n{message}" + ("" if message.endswith("\n") else "\n"))
        self.lines += map(self.texts.__getitem__, lines)

    def keep_kind(self, kind: str) -> None:
        self.versions = {t: v for t, v in self.versions.items() if kind_of(v) == kind}

    def sorted_lines(self, reverse: bool) -> tuple[list[str], dict[str, int]]:
        """The lines of the accepted texts in movra's order (descending with `reverse`), lines of
        equal versions in input order, as a stable sort gives them; and each text's place."""
        # Each accepted text's place among the distinct versions, texts of equal versions sharing
        # one; the lines then sort by these integers, which compare faster than versions. Every
        # other line (refused, or of another kind) is placed first and cut off.
        places = dict.fromkeys(self.texts, -1)
        place = -1
        previous: movra.package.version.Version | None = None
        for text in sorted(self.versions, key=self.versions.__getitem__, reverse=reverse):
            version = self.versions[text]
            if previous is None or version != previous:
                place += 1
                previous = version
            places[text] = place
        lines = self.lines
        lines.sort(key=places.__getitem__)
        del lines[: bisect.bisect_left(lines, 0, key=places.__getitem__)]
        return lines, places


def read_inputs(files: Sequence[str], reader: Reader) -> None:
    for path in files or ["-"]:
        if path == "-":
            reader.add("<stdin>", sys.stdin.buffer.read())
            continue
        try:
            with open(path, "rb") as stream:
                data = stream.read()
        except OSError as err:
            fail(f"cannot read {path}: {err.strerror or err}")
        reader.add(path, data)


def fail(message: str) -> NoReturn:
    sys.stderr.write(f"{PROG}: {message}\n")
    raise Refusal(USAGE)


def write_lines(out: BinaryIO, lines: list[str]) -> None:
    """Writes each line followed by a line feed, in blocks of BLOCK_LINES lines."""
    for start in range(0, len(lines), BLOCK_LINES):
        out.write(("\n".join(lines[start : start + BLOCK_LINES]) + "\n").encode("utf-8"))


def open_output(path: str | None) -> BinaryIO:
    if path is None:
        return sys.stdout.buffer
    try:
        return open(path, "wb")
    except OSError as err:
        fail(f"cannot write {path}: {err.strerror or err}")


def end_of_input(reader: Reader, strict: bool) -> int:
    if reader.refused:
        sys.stderr.write(f"{PROG}: {reader.refused} of {reader.count} lines refused\n")
        if strict:
            return REFUSED
    return OK


def run_sort(args: argparse.Namespace) -> int:
    reader = Reader(args.quiet)
    read_inputs(args.files, reader)
    if args.kind:
        reader.keep_kind(KINDS[args.kind])
    lines, places = reader.sorted_lines(args.reverse)
    if args.unique:
        lines = [next(group) for _, group in itertools.groupby(lines, key=places.__getitem__)]
    if args.format == "json":
        records = {text: as_json(text, version) for text, version in reader.versions.items()}
        lines = list(map(records.__getitem__, lines))
    out = open_output(args.output)
    try:
        write_lines(out, lines)
        out.flush()
    finally:
        if out is not sys.stdout.buffer:
            out.close()
    return end_of_input(reader, args.strict)


def run_extreme(args: argparse.Namespace) -> int:
    reader = Reader(args.quiet)
    read_inputs(args.files, reader)
    if args.kind:
        reader.keep_kind(KINDS[args.kind])
    status = end_of_input(reader, args.strict)
    if not reader.versions:
        sys.stderr.write(f"{PROG}: no version to choose from\n")
        return REFUSED
    # The texts are in the order of their first lines, and max() and min() return the first of
    # equal versions: the first line of them, as the sort keeps it.
    pick = max if args.command == "max" else min
    line = pick(reader.versions, key=reader.versions.__getitem__)
    out = open_output(args.output)
    try:
        text = as_json(line, reader.versions[line]) if args.format == "json" else line
        out.write((text + "\n").encode("utf-8"))
        out.flush()
    finally:
        if out is not sys.stdout.buffer:
            out.close()
    return status


def parse_argument(number: int, text: str) -> movra.package.version.Version | None:
    """The version `text` holds, or None after its diagnostic went to standard error."""
    try:
        return Version(text)
    except RuntimeError as err:
        message = str(err)
    except UnicodeEncodeError:
        message = "not valid UTF-8\n"
    # The text itself is not echoed: the diagnostic draws it with its control characters escaped.
    sys.stderr.write(f"argument {number}: refused\n{message}")
    if not message.endswith("\n"):
        sys.stderr.write("\n")
    return None


def run_check(args: argparse.Namespace) -> int:
    parsed = [parse_argument(n, text) for n, text in enumerate(args.texts, start=1)]
    if args.format == "json":
        sys.stdout.write("".join(as_json(t, v) + "\n" for t, v in zip(args.texts, parsed) if v is not None))
        sys.stdout.flush()
    return REFUSED if any(v is None for v in parsed) else OK


def run_compare(args: argparse.Namespace) -> int:
    a, b = parse_argument(1, args.a), parse_argument(2, args.b)
    if a is None or b is None:
        return REFUSED
    sign, status = ("<", LESS) if a < b else (">", GREATER) if a > b else ("=", OK)
    sys.stdout.write(sign + "\n")
    sys.stdout.flush()
    return status


def build_parser() -> argparse.ArgumentParser:
    formatter = argparse.RawDescriptionHelpFormatter
    parser = argparse.ArgumentParser(
        prog=PROG, description=DESCRIPTION, epilog=EPILOG, formatter_class=formatter
    )
    parser.add_argument("--version", action=VersionAction, help="show the installed version of movra and exit")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND")

    reading = argparse.ArgumentParser(add_help=False)
    reading.add_argument("files", nargs="*", metavar="FILE", help='one version per line; "-" or none reads standard input')
    reading.add_argument("--kind", choices=sorted(KINDS), help="keep only the versions of this kind")
    reading.add_argument("--strict", action="store_true", help="exit with status 1 when a line is refused")
    reading.add_argument("-q", "--quiet", action="store_true", help="count refused lines instead of explaining each")
    reading.add_argument("-o", "--output", metavar="FILE", help="write to FILE instead of standard output")
    output_format = argparse.ArgumentParser(add_help=False)
    output_format.add_argument(
        "--format", choices=("text", "json"), default="text",
        help="text: the lines as given; json: one object per version (text, kind, display form, fields)",
    )

    sort = commands.add_parser(
        "sort", parents=[reading, output_format], help="sort the lines (the default)",
        description="Write the accepted lines in ascending order.",
    )
    sort.add_argument("-r", "--reverse", action="store_true", help="descending order")
    sort.add_argument("-u", "--unique", action="store_true", help="one line of each group of equal versions, the first")
    for name, what in (("max", "newest"), ("min", "oldest")):
        commands.add_parser(
            name, parents=[reading, output_format], help=f"the {what} version",
            description=f"Write the line of the {what} version (the first of equal ones).",
        )
    check = commands.add_parser(
        "check", parents=[output_format], help="parse each text",
        description="Exit status 0 when every text parses; else the diagnostic of each refused one and 1.",
    )
    check.add_argument("texts", nargs="+", metavar="TEXT")
    compare = commands.add_parser(
        "compare", help="compare two versions",
        description="Print <, = or > as A ranks below, equal to or above B (exit status 3, 0 or 4).",
    )
    compare.add_argument("a", metavar="A")
    compare.add_argument("b", metavar="B")
    return parser


class VersionAction(argparse.Action):
    """--version: the package metadata is read only when asked for (it takes longer to import
    than the rest of the command)."""

    def __init__(self, option_strings: Sequence[str], dest: str, help: str | None = None) -> None:
        super().__init__(option_strings, dest, nargs=0, help=help)

    def __call__(self, parser: argparse.ArgumentParser, *_: object) -> NoReturn:
        from importlib import metadata

        try:
            version = metadata.version("movra")
        except metadata.PackageNotFoundError:
            version = "(not installed)"
        sys.stdout.write(f"{PROG} {version}\n")
        parser.exit(0)


def main(argv: Sequence[str] | None = None) -> int:
    arguments = list(sys.argv[1:] if argv is None else argv)
    # sort is the command when none is named (also when the first argument is an option of sort).
    if not arguments or (arguments[0] not in COMMANDS and arguments[0] not in ("-h", "--help", "--version")):
        arguments.insert(0, "sort")
    args = build_parser().parse_args(arguments)
    runners: dict[str, Callable[[argparse.Namespace], int]] = {
        "sort": run_sort, "max": run_extreme, "min": run_extreme, "check": run_check, "compare": run_compare,
    }
    try:
        return runners[args.command](args)
    except Refusal as refusal:
        return refusal.status
    except OSError as err:
        if isinstance(err, BrokenPipeError):
            raise
        stream: TextIO = sys.stderr
        stream.write(f"{PROG}: {err.strerror or err}\n")
        return USAGE


def console() -> NoReturn:
    """The console script: a closed pipe ends the command as it ends other tools (SIGPIPE)."""
    if hasattr(signal, "SIGPIPE"):
        signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    try:
        status = main()
    except BrokenPipeError:
        # Where there is no SIGPIPE: quietly, with the status other tools give.
        try:
            os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        except OSError:
            pass
        os._exit(141)
    sys.exit(status)


if __name__ == "__main__":
    console()

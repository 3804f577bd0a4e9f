#!/usr/bin/env python3
"""Sorts version strings in movra's order and names the kind of each; explains the refused ones.

Usage: sort_versions.py [FILE]    (no FILE, or "-", reads standard input)

Each line is one version text; only its line terminator ("\\n" or "\\r\\n") is removed, so any
other blank or character belongs to the text. The accepted versions go to standard output in
ascending order, one per line: the kind (SemVer, DotSeparated or Other), padded to one column,
then the text as it was given. Versions that compare equal keep their input order. Every refused
line is reported on standard error with its line number and movra's diagnostic, followed by a
closing count line.

Exit status: 0 when the input was read (refused lines are reported, not fatal), 1 with --strict
when any line was refused, 2 for a usage error (an unreadable file, too many arguments).
"""

from __future__ import annotations

import argparse
import sys
from typing import NamedTuple

import movra

V = movra.package.version

KIND_WIDTH = len("DotSeparated")


class Accepted(NamedTuple):
    version: movra.package.version.Version
    kind: str
    text: str


def kind_of(version: movra.package.version.Version) -> str:
    """The kind held by `version`: each class copies a Version only when it holds that kind."""
    for cls in (V.SemVer, V.DotSeparated):
        try:
            cls(version)
        except TypeError:
            continue
        return cls.__name__
    return V.Other.__name__


def split_lines(data: bytes) -> list[bytes]:
    """The lines of `data` without their terminators; a final terminator ends the last line."""
    lines = data.split(b"\n")
    if lines[-1] == b"":
        lines.pop()
    return [line[:-1] if line.endswith(b"\r") else line for line in lines]


def read_input(path: str) -> bytes:
    if path == "-":
        return sys.stdin.buffer.read()
    with open(path, "rb") as stream:
        return stream.read()


def report_refused(number: int, diagnostic: str) -> None:
    # The diagnostic ends with a line feed and already carries colour when movra decided that
    # standard error takes it.
    sys.stderr.write(f"line {number}: refused\n{diagnostic}")
    if not diagnostic.endswith("\n"):
        sys.stderr.write("\n")


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(
        description="Sort version strings in movra's order and report the ones it refuses."
    )
    parser.add_argument(
        "file", nargs="?", default="-", help='one version per line; "-" or none reads standard input'
    )
    parser.add_argument(
        "--strict", action="store_true", help="exit with status 1 when any line is refused"
    )
    args = parser.parse_args(argv)

    try:
        data = read_input(args.file)
    except OSError as err:
        parser.exit(2, f"{parser.prog}: cannot read {args.file}: {err.strerror or err}\n")

    accepted: list[Accepted] = []
    refused = 0
    for number, raw in enumerate(split_lines(data), start=1):
        try:
            text = raw.decode("utf-8")
        except UnicodeDecodeError as err:
            refused += 1
            report_refused(number, f"not valid UTF-8: {err}\n")
            continue
        try:
            version = V.Version(text)
        except RuntimeError as err:
            refused += 1
            report_refused(number, str(err))
            continue
        accepted.append(Accepted(version, kind_of(version), text))

    # sorted() is stable, so versions that compare equal (such as two that differ only in their
    # build list) stay in input order.
    accepted.sort(key=lambda item: item.version)
    out = sys.stdout
    for item in accepted:
        out.write(f"{item.kind:<{KIND_WIDTH}}  {item.text}\n")
    out.flush()
    sys.stderr.write(f"{len(accepted)} accepted, {refused} refused\n")
    return 1 if refused and args.strict else 0


if __name__ == "__main__":
    sys.exit(main())

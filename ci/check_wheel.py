"""Checks that each wheel holds what an installation of movra needs, and says what it holds.

Usage: python check_wheel.py --project DIR WHEEL...

DIR is the source tree the wheels were built from (the unpacked sdist or the repository): its
pyproject.toml names the console scripts and licence files, and the licence files are compared
byte for byte with the wheel's copies. Each wheel must hold the extension module, the type stubs
beside it and as movra-stubs/__init__.pyi, the `movra` command's module, an entry point for every
console script, every licence file in the dist-info's licenses/, and metadata that declares the
licence as an SPDX expression with those files (metadata version 2.4 or later).
"""

import argparse
import configparser
import email.parser
import pathlib
import sys
import tomllib
import zipfile


def problems_of(wheel: pathlib.Path, project: dict, root: pathlib.Path) -> list[str]:
    problems = []
    with zipfile.ZipFile(wheel) as whl:
        names = whl.namelist()
        info = next(n.split("/")[0] for n in names if n.endswith(".dist-info/METADATA"))
        meta = email.parser.Parser().parsestr(whl.read(f"{info}/METADATA").decode("utf-8"), headersonly=True)
        tags = [line.split(":", 1)[1].strip() for line in whl.read(f"{info}/WHEEL").decode().splitlines() if line.startswith("Tag:")]
        entry_points = configparser.ConfigParser(delimiters=("=",))
        if f"{info}/entry_points.txt" in names:
            entry_points.read_string(whl.read(f"{info}/entry_points.txt").decode("utf-8"))
        licences = {n[len(f"{info}/licenses/"):]: whl.read(n) for n in names if n.startswith(f"{info}/licenses/")}

        print(f"[check_wheel] {wheel.name}: tags {', '.join(tags)}; metadata {meta['Metadata-Version']}, "
              f"licence {meta['License-Expression']}")
        print(f"[check_wheel]   files: {', '.join(n for n in names if not n.startswith(info + '/'))}")
        print(f"[check_wheel]   {info}/licenses/: {', '.join(sorted(licences))}")

        for needed in ("movra.pyi", "movra-stubs/__init__.pyi", "movra_cli.py"):
            if needed not in names:
                problems.append(f"no {needed}")
        if not any(n.startswith("movra.") and n.endswith((".so", ".pyd")) for n in names):
            problems.append("no extension module movra.*")

    scripts = project.get("scripts", {})
    if not scripts:
        problems.append("pyproject.toml names no console script")
    for name, target in scripts.items():
        found = entry_points.get("console_scripts", name, fallback=None)
        if found is None or found.strip() != target:
            problems.append(f"console script {name}: entry point {found!r}, pyproject.toml says {target!r}")
        print(f"[check_wheel]   console script: {name} = {found}")

    expression = project.get("license")
    if not isinstance(expression, str) or meta["License-Expression"] != expression:
        problems.append(f"License-Expression {meta['License-Expression']!r}, pyproject.toml says {expression!r}")
    version = tuple(int(part) for part in (meta["Metadata-Version"] or "0").split("."))
    if version < (2, 4):
        problems.append(f"metadata version {meta['Metadata-Version']}, older than 2.4 (no licence expression)")
    declared = meta.get_all("License-File") or []
    for path in project.get("license-files", []):
        if path not in declared:
            problems.append(f"the metadata names no License-File {path}")
        if licences.get(path) != (root / path).read_bytes():
            problems.append(f"licenses/{path} is missing or differs from {root / path}")
    return problems


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--project", required=True, type=pathlib.Path)
    ap.add_argument("wheels", nargs="+", type=pathlib.Path)
    args = ap.parse_args()
    project = tomllib.loads((args.project / "pyproject.toml").read_text(encoding="utf-8"))["project"]
    failed = False
    for wheel in args.wheels:
        for problem in problems_of(wheel, project, args.project):
            print(f"[check_wheel] ERROR: {wheel.name}: {problem}")
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

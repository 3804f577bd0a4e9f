"""Packs a built extension module into a wheel with the tags it is built for.

Usage: python assemble_wheel.py --project SDIST_DIR --module FILE
           --tag cp314-cp314-manylinux_2_17_i686.manylinux2014_i686 --out DIR

The wheel holds what an installed build holds: the module, its type stubs beside it and as the
stub-only package movra-stubs, the `movra` command's module, and the dist-info: METADATA is the
sdist's PKG-INFO, the console scripts and licence files are the ones pyproject.toml names.
"""

import argparse
import base64
import email.parser
import hashlib
import pathlib
import sys
import tomllib
import zipfile

GENERATOR = "movra ci/assemble_wheel.py"


def record_hash(data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"sha256={digest}"


def expand_tag(tag: str) -> list[str]:
    """cp314-cp314-a.b stands for the tags cp314-cp314-a and cp314-cp314-b."""
    python, abi, platforms = tag.split("-")
    return [f"{p}-{a}-{plat}" for p in python.split(".") for a in abi.split(".") for plat in platforms.split(".")]


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--project", required=True, type=pathlib.Path, help="the unpacked sdist")
    ap.add_argument("--module", required=True, type=pathlib.Path)
    ap.add_argument("--tag", required=True)
    ap.add_argument("--out", required=True, type=pathlib.Path)
    args = ap.parse_args()

    project = tomllib.loads((args.project / "pyproject.toml").read_text(encoding="utf-8"))["project"]
    meta_text = (args.project / "PKG-INFO").read_text(encoding="utf-8")
    meta = email.parser.Parser().parsestr(meta_text, headersonly=True)
    name, version = meta["Name"], meta["Version"]
    if not name or not version:
        sys.exit(f"{args.project / 'PKG-INFO'}: no Name or Version")
    dist = f"{name.replace('-', '_')}-{version}"
    info = f"{dist}.dist-info"
    soabi_tag = args.module.name.split(".")[1] if args.module.name.count(".") >= 2 else ""
    py_tag = args.tag.split("-")[0]
    # The module's file name carries the interpreter it was built for; it must agree with the tag.
    if not soabi_tag.startswith(f"cpython-{py_tag[2:]}-"):
        sys.exit(f"module {args.module.name} does not match the tag {args.tag}")

    wheel_text = "".join(
        ["Wheel-Version: 1.0\n", f"Generator: {GENERATOR}\n", "Root-Is-Purelib: false\n"]
        + [f"Tag: {t}\n" for t in expand_tag(args.tag)]
    )
    entry_points = "[console_scripts]\n" + "".join(f"{name} = {target}\n" for name, target in project["scripts"].items())
    stub = (args.project / "movra.pyi").read_bytes()
    files = [
        (args.module.name, args.module.read_bytes(), 0o755),
        ("movra.pyi", stub, 0o644),
        ("movra-stubs/__init__.pyi", stub, 0o644),
        ("movra_cli.py", (args.project / "cli" / "movra_cli.py").read_bytes(), 0o644),
        (f"{info}/METADATA", meta_text.encode(), 0o644),
        (f"{info}/WHEEL", wheel_text.encode(), 0o644),
        (f"{info}/entry_points.txt", entry_points.encode(), 0o644),
    ]
    files += [(f"{info}/licenses/{path}", (args.project / path).read_bytes(), 0o644) for path in project["license-files"]]
    record = "".join(f"{path},{record_hash(data)},{len(data)}\n" for path, data, _ in files)
    record += f"{info}/RECORD,,\n"
    files.append((f"{info}/RECORD", record.encode(), 0o644))

    args.out.mkdir(parents=True, exist_ok=True)
    target = args.out / f"{dist}-{args.tag}.whl"
    with zipfile.ZipFile(target, "w", compression=zipfile.ZIP_DEFLATED) as whl:
        for path, data, mode in files:
            entry = zipfile.ZipInfo(path, date_time=(1980, 1, 1, 0, 0, 0))
            entry.external_attr = (0o100000 | mode) << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            whl.writestr(entry, data)
    print(target)
    return 0


if __name__ == "__main__":
    sys.exit(main())

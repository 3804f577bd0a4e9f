"""The sort_versions example: order, kinds, refused lines, exit status, run as a user would."""

import os
import pathlib
import subprocess
import sys

import pytest

import movra
from conftest import REPO, V

EXAMPLE = REPO / "examples" / "sort_versions.py"
SAMPLE = REPO / "examples" / "sample-versions.txt"


def run_example(*args, stdin=b"", env=None) -> subprocess.CompletedProcess:
    full_env = dict(os.environ)
    full_env.pop("CLICOLOR_FORCE", None)
    full_env["NO_COLOR"] = "1"
    if env:
        full_env.update(env)
    mod_dir = str(pathlib.Path(movra.__file__).parent)
    full_env["PYTHONPATH"] = mod_dir + os.pathsep + full_env.get("PYTHONPATH", "")
    return subprocess.run(
        [sys.executable, str(EXAMPLE), *args],
        input=stdin,
        env=full_env,
        capture_output=True,
        timeout=300,
    )


def parse_listing(stdout: bytes) -> list[tuple[str, str]]:
    """(kind, text) per output line: the kind padded to 12 columns, two spaces, the text as given."""
    return [(line[:12].rstrip(), line[14:]) for line in stdout.decode("utf-8").split("\n")[:-1]]


def diagnostic(text: str) -> str:
    with pytest.raises(RuntimeError) as excinfo:
        V.Version(text)
    return str(excinfo.value)


def test_sample_file():
    lines = SAMPLE.read_text(encoding="utf-8").split("\n")[:-1]
    result = run_example(str(SAMPLE))
    assert result.returncode == 0  # refused lines are reported, not fatal
    stderr = result.stderr.decode("utf-8")

    refused = {11: "1!7.4.1", 25: "1.4.0.", 42: "0.4_pre-alpha"}
    assert all(lines[n - 1] == text for n, text in refused.items())
    expected_stderr = "".join(f"line {n}: refused\n{diagnostic(text)}" for n, text in refused.items())
    accepted = [text for n, text in enumerate(lines, start=1) if n not in refused]
    assert stderr == expected_stderr + f"{len(accepted)} accepted, 3 refused\n"

    rows = parse_listing(result.stdout)
    assert sorted(text for _, text in rows) == sorted(accepted)
    # The kind column agrees with the debug form, "Version::<kind> { ...".
    for kind, text in rows:
        assert repr(V.Version(text)).startswith(f"Version::{kind} "), text
    assert {kind for kind, _ in rows} == {"SemVer", "DotSeparated", "Other"}
    # Ascending, and equal versions in input order.
    for (_, a), (_, b) in zip(rows, rows[1:]):
        va, vb = V.Version(a), V.Version(b)
        assert va <= vb, (a, b)
        if va == vb:
            assert lines.index(a) < lines.index(b), (a, b)


# Worked out by hand: pre-release identifiers compare as text, a release ranks above its
# pre-releases, build metadata takes no part (the two 1.0.0 lines keep their input order), and
# every SemVer ranks below every DotSeparated, which ranks below every Other.
STDIN_TEXT = "1.0.0\nnightly_2\n1.0.0-rc.10\n1.2\n1.0.0-rc.9\nv1.0.0+build.5\n1.0.0-rc.2\n0.9.0\n"
STDIN_LISTING = (
    "SemVer        0.9.0\n"
    "SemVer        1.0.0-rc.10\n"
    "SemVer        1.0.0-rc.2\n"
    "SemVer        1.0.0-rc.9\n"
    "SemVer        1.0.0\n"
    "SemVer        v1.0.0+build.5\n"
    "DotSeparated  1.2\n"
    "Other         nightly_2\n"
)


@pytest.mark.parametrize("args", [(), ("-",)], ids=["no-argument", "dash"])
def test_standard_input_all_accepted(args):
    result = run_example(*args, stdin=STDIN_TEXT.encode())
    assert result.returncode == 0
    assert result.stdout.decode() == STDIN_LISTING
    assert result.stderr.decode() == "8 accepted, 0 refused\n"


def test_only_the_line_terminator_is_removed():
    # CRLF and LF end lines; a trailing blank belongs to the text and is refused; an empty line
    # is the empty dot-separated version; bytes that are not UTF-8 are refused before parsing.
    stdin = b"1.2.3\r\n1.2.3 \n\n\xff1\n2.0.0"
    result = run_example(stdin=stdin)
    assert result.returncode == 0
    assert result.stdout.decode() == "SemVer        1.2.3\nSemVer        2.0.0\nDotSeparated  \n"
    stderr = result.stderr.decode()
    assert stderr.startswith(f"line 2: refused\n{diagnostic('1.2.3 ')}line 4: refused\nnot valid UTF-8: ")
    assert stderr.endswith("\n3 accepted, 2 refused\n")


def test_diagnostic_colour_follows_movra():
    coloured = run_example(stdin=b"1!7\n", env={"CLICOLOR_FORCE": "1"})
    assert coloured.returncode == 0
    assert coloured.stderr.decode().startswith("line 1: refused\n\x1b[31mError:\x1b[0m ")
    plain = run_example(stdin=b"1!7\n")
    assert "\x1b" not in plain.stderr.decode()


def test_usage_errors(tmp_path):
    missing = tmp_path / "missing.txt"
    result = run_example(str(missing))
    assert result.returncode == 2
    assert result.stdout == b""
    assert f"cannot read {missing}: No such file or directory" in result.stderr.decode()

    result = run_example(str(SAMPLE), str(SAMPLE))
    assert result.returncode == 2
    assert result.stdout == b""
    assert "unrecognized arguments" in result.stderr.decode()


def test_strict_exit_status():
    assert run_example("--strict", str(SAMPLE)).returncode == 1
    assert run_example("--strict", stdin=b"1.2.3\nlatest\n").returncode == 0

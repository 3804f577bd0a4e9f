"""The installed `movra` command, run as a user runs it: order, options, refused lines, exit statuses."""

import importlib.metadata
import json
import os
import pathlib
import signal
import subprocess
import sysconfig

import pytest

from conftest import DATA, REPO, V

COMMAND = pathlib.Path(sysconfig.get_path("scripts")) / "movra"
SAMPLE = REPO / "examples" / "sample-versions.txt"
CORPUS = DATA / "registry-versions.txt"


def run(*args, stdin=b"", env=None, cwd=None) -> subprocess.CompletedProcess:
    assert COMMAND.is_file(), f"the movra command is not installed beside this interpreter ({COMMAND})"
    full_env = dict(os.environ)
    full_env.pop("CLICOLOR_FORCE", None)
    full_env["NO_COLOR"] = "1"
    if env:
        full_env.update(env)
    return subprocess.run(
        [str(COMMAND), *map(str, args)], input=stdin, env=full_env, capture_output=True, timeout=300, cwd=cwd
    )


def diagnostic(text: str) -> str:
    with pytest.raises(RuntimeError) as excinfo:
        V.Version(text)
    return str(excinfo.value)


def accepted_in_order(lines: list[str]) -> list[str]:
    """The lines that parse, in movra's order, equal versions in input order: what sort must print."""
    kept = []
    for line in lines:
        try:
            kept.append((V.Version(line), line))
        except RuntimeError:
            pass
    kept.sort(key=lambda pair: pair[0])
    return [line for _, line in kept]


def test_sample_file():
    lines = SAMPLE.read_text(encoding="utf-8").split("\n")[:-1]
    result = run("examples/sample-versions.txt", cwd=REPO)
    assert result.returncode == 0  # refused lines are reported, not fatal
    refused = {11: "1!7.4.1", 25: "1.4.0.", 42: "0.4_pre-alpha"}
    assert all(lines[n - 1] == text for n, text in refused.items())
    expected_stderr = "".join(
        f"examples/sample-versions.txt:{n}: refused\n{diagnostic(text)}" for n, text in refused.items()
    )
    assert result.stderr.decode() == expected_stderr + "movra: 3 of 42 lines refused\n"
    assert result.stdout.decode().split("\n")[:-1] == accepted_in_order(lines)


def test_corpus_and_several_files():
    # The committed corpus has refused lines at many places, first and last stretches included;
    # each file numbers its own lines.
    corpus = CORPUS.read_text(encoding="utf-8").split("\n")[:-1]
    sample = SAMPLE.read_text(encoding="utf-8").split("\n")[:-1]
    result = run("-q", CORPUS, SAMPLE)
    assert result.returncode == 0
    assert result.stdout.decode().split("\n")[:-1] == accepted_in_order(corpus + sample)
    refused = len(corpus) + len(sample) - len(accepted_in_order(corpus + sample))
    assert result.stderr.decode() == f"movra: {refused} of {len(corpus) + len(sample)} lines refused\n"
    listed = run(SAMPLE, CORPUS).stderr.decode()
    assert f"{SAMPLE}:11: refused\n" in listed
    first_refused = next(n for n, line in enumerate(corpus, start=1) if not accepted_in_order([line]))
    assert f"{CORPUS}:{first_refused}: refused\n" in listed


def test_json_agrees_with_the_classes():
    # Every accepted line of the corpus and the sample: its kind is the one the debug form names, its display
    # form is str(), its fields are the properties of its class.
    result = run("-q", "--format", "json", CORPUS, SAMPLE)
    assert result.returncode == 0
    records = [json.loads(line) for line in result.stdout.decode().split("\n")[:-1]]
    lines = [line for path in (CORPUS, SAMPLE) for line in path.read_text(encoding="utf-8").split("\n")[:-1]]
    assert [r["text"] for r in records] == accepted_in_order(lines)
    kinds = {"SemVer": ("major", "minor", "patch", "rc", "meta"), "DotSeparated": ("parts",), "Other": ("value",)}
    for r in records:
        v = V.Version(r["text"])
        assert repr(v).startswith(f"Version::{r['kind']} "), r
        assert r["display"] == str(v)
        typed = getattr(V, r["kind"])(v)
        assert r["fields"] == {name: getattr(typed, name) for name in kinds[r["kind"]]}, r
    assert {r["kind"] for r in records} == set(kinds)


def test_json_record():
    result = run("--format", "json", stdin=b"v1.2.3-rc.1+b.5\n")
    assert json.loads(result.stdout) == {
        "text": "v1.2.3-rc.1+b.5",
        "kind": "SemVer",
        "display": "1.2.3-rc.1+b.5",
        "fields": {"major": 1, "minor": 2, "patch": 3, "rc": ["rc", "1"], "meta": ["b", "5"]},
    }


# Worked out by hand: pre-release identifiers compare as text, a release ranks above its
# pre-releases, build metadata takes no part (the two 1.0.0 lines keep their input order), and
# every SemVer ranks below every DotSeparated, which ranks below every Other.
STDIN = "1.0.0\nnightly_2\n1.0.0-rc.10\n1.2\n1.0.0-rc.9\nv1.0.0+build.5\n1.0.0-rc.2\n0.9.0\n"
# The smallest of each kind beside ones just above it: the empty text is the empty dotted list,
# "_" the smallest identifier a text can give.
BOUNDS = "A\n0.0.0\n\n_\n0\n0.0.0-0\né\n"


@pytest.mark.parametrize(
    "args, stdin, stdout",
    [
        ((), STDIN, "0.9.0\n1.0.0-rc.10\n1.0.0-rc.2\n1.0.0-rc.9\n1.0.0\nv1.0.0+build.5\n1.2\nnightly_2\n"),
        (("sort", "-"), STDIN, "0.9.0\n1.0.0-rc.10\n1.0.0-rc.2\n1.0.0-rc.9\n1.0.0\nv1.0.0+build.5\n1.2\nnightly_2\n"),
        (("-r",), STDIN, "nightly_2\n1.2\n1.0.0\nv1.0.0+build.5\n1.0.0-rc.9\n1.0.0-rc.2\n1.0.0-rc.10\n0.9.0\n"),
        (("-u",), STDIN, "0.9.0\n1.0.0-rc.10\n1.0.0-rc.2\n1.0.0-rc.9\n1.0.0\n1.2\nnightly_2\n"),
        (("--reverse", "--unique"), STDIN, "nightly_2\n1.2\n1.0.0\n1.0.0-rc.9\n1.0.0-rc.2\n1.0.0-rc.10\n0.9.0\n"),
        (("-u",), "v1.0.0+b\n1.0.0\n1.0.0+c\n", "v1.0.0+b\n"),  # the first of equal versions
        (("--kind", "semver"), STDIN, "0.9.0\n1.0.0-rc.10\n1.0.0-rc.2\n1.0.0-rc.9\n1.0.0\nv1.0.0+build.5\n"),
        (("--kind", "dotted"), STDIN, "1.2\n"),
        (("--kind", "other"), STDIN, "nightly_2\n"),
        ((), BOUNDS, "0.0.0-0\n0.0.0\n\n0\nA\n_\né\n"),
        (("--kind", "semver"), BOUNDS, "0.0.0-0\n0.0.0\n"),
        (("--kind", "dotted"), BOUNDS, "\n0\nA\n"),
        (("--kind", "other"), BOUNDS, "_\né\n"),
        (("max",), STDIN, "nightly_2\n"),
        (("min",), STDIN, "0.9.0\n"),
        (("max", "--kind", "semver"), STDIN, "1.0.0\n"),  # 1.0.0 = v1.0.0+build.5: the first
        (("max",), "v1.0.0+b\n1.0.0\n", "v1.0.0+b\n"),
        (("min", "--kind", "dotted"), STDIN, "1.2\n"),
        (("max", "--format", "json"), "1.0\n", '{"text": "1.0", "kind": "DotSeparated", "display": "1.0", "fields": {"parts": ["1", "0"]}}\n'),
        ((), "", ""),
    ],
)
def test_sort_and_extremes(args, stdin, stdout):
    result = run(*args, stdin=stdin.encode())
    assert (result.returncode, result.stderr.decode(), result.stdout.decode()) == (0, "", stdout)


@pytest.mark.parametrize(
    "stdin, stdout, refused",
    [
        # CRLF and LF end lines; a trailing blank belongs to the text; an empty line is the empty
        # dot-separated version; bytes that are not UTF-8 are refused, not replaced.
        (b"1.2.3\r\n1.2.3 \n\n\xff1\n2.0.0", "1.2.3\n2.0.0\n\n", [(2, diagnostic("1.2.3 ")), (4, "not valid UTF-8 (byte 1 of the line)\n")]),
        (b"1!\n1.0\n", "1.0\n", [(1, diagnostic("1!"))]),
        (b"1.0\n1!", "1.0\n", [(2, diagnostic("1!"))]),
        (b"1!\n1!\n2\n1!\n", "2\n", [(1, diagnostic("1!")), (2, diagnostic("1!")), (4, diagnostic("1!"))]),
        (b"1!\n", "", [(1, diagnostic("1!"))]),
    ],
)
def test_refused_lines(stdin, stdout, refused):
    lines = stdin.count(b"\n") + (not stdin.endswith(b"\n"))
    result = run(stdin=stdin)
    assert result.returncode == 0
    assert result.stdout.decode() == stdout
    expected = "".join(f"<stdin>:{n}: refused\n{message}" for n, message in refused)
    assert result.stderr.decode() == expected + f"movra: {len(refused)} of {lines} lines refused\n"
    quiet = run("--quiet", stdin=stdin)
    assert (quiet.stdout.decode(), quiet.stderr.decode()) == (stdout, f"movra: {len(refused)} of {lines} lines refused\n")
    strict = run("--strict", "-q", stdin=stdin)
    assert (strict.returncode, strict.stdout.decode()) == (1, stdout)


@pytest.mark.parametrize("command", ["sort", "max", "min"])
def test_strict_without_refused_lines(command):
    assert run(command, "--strict", stdin=b"1.2.3\nlatest\n").returncode == 0


@pytest.mark.parametrize("command", ["max", "min"])
def test_extreme_of_nothing(command):
    result = run(command, "-q", stdin=b"1!\n")
    assert result.returncode == 1
    assert result.stdout == b""
    assert result.stderr.decode().endswith("movra: no version to choose from\n")


@pytest.mark.parametrize(
    "texts, status, refused",
    [
        (["1.2.3"], 0, []),
        (["1.2.3", "v2.0.0-rc.1", "1.0", "nightly_2", ""], 0, []),
        (["1.2.3", "1!7"], 1, [2]),
        (["1.2.3 beta", "1.0", "\x1b[31m"], 1, [1, 3]),
    ],
)
def test_check(texts, status, refused):
    result = run("check", *texts)
    assert result.returncode == status
    assert result.stdout == b""
    assert result.stderr.decode() == "".join(f"argument {n}: refused\n{diagnostic(texts[n - 1])}" for n in refused)
    records = run("check", "--format", "json", *texts).stdout.decode().split("\n")[:-1]
    assert [json.loads(r)["text"] for r in records] == [t for n, t in enumerate(texts, 1) if n not in refused]


@pytest.mark.parametrize(
    "a, b, sign, status",
    [
        ("1.0.0-rc.9", "1.0.0", "<", 3),
        ("1.0.0-rc.10", "1.0.0-rc.9", "<", 3),  # pre-release identifiers compare as text
        ("1.0.0+a", "v1.0.0+b", "=", 0),  # build metadata takes no part
        ("2.0.0", "1.0", "<", 3),  # every SemVer ranks below every dotted list
        ("nightly", "1.0", ">", 4),
        ("1.10", "1.9", "<", 3),
    ],
)
def test_compare(a, b, sign, status):
    result = run("compare", a, b)
    assert (result.returncode, result.stdout.decode(), result.stderr) == (status, sign + "\n", b"")


def test_compare_refused():
    result = run("compare", "1.0", "1!7")
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr.decode() == f"argument 2: refused\n{diagnostic('1!7')}"


def test_output_file(tmp_path):
    target = tmp_path / "sorted.txt"
    target.write_text("2.0.0\n1.0.0\n")
    # The whole input is read before the output is opened, so a file can be sorted in place.
    result = run("-o", target, target)
    assert (result.returncode, result.stdout) == (0, b"")
    assert target.read_text() == "1.0.0\n2.0.0\n"
    assert run("max", "--output", target, stdin=b"1\n3\n2\n").returncode == 0
    assert target.read_text() == "3\n"


def test_diagnostic_colour_follows_movra():
    coloured = run(stdin=b"1!7\n", env={"CLICOLOR_FORCE": "1"})
    assert coloured.returncode == 0
    assert coloured.stderr.decode().startswith("<stdin>:1: refused\n\x1b[31mError:\x1b[0m ")
    assert "\x1b" not in run(stdin=b"1!7\n").stderr.decode()


@pytest.mark.parametrize(
    "args, message",
    [
        (("missing.txt",), "movra: cannot read missing.txt: No such file or directory\n"),
        (("--kind", "semantic"), "invalid choice: 'semantic'"),
        (("--bogus",), "unrecognized arguments: --bogus"),
        (("compare", "1.0"), "the following arguments are required: B"),
        (("check",), "the following arguments are required: TEXT"),
        (("max", "-r"), "unrecognized arguments: -r"),
        (("-o", "no/such/folder/out.txt"), "movra: cannot write no/such/folder/out.txt: No such file or directory\n"),
    ],
)
def test_usage_errors(tmp_path, args, message):
    result = run(*args, cwd=tmp_path)
    assert result.returncode == 2
    assert result.stdout == b""
    assert message in result.stderr.decode()


def test_closed_pipe_ends_quietly():
    # As `movra FILE | head -1`: the reader goes away after one line; the command ends as other
    # tools do on a closed pipe (SIGPIPE), with nothing on standard error.
    process = subprocess.Popen(
        [str(COMMAND), "-q", str(CORPUS), str(CORPUS)], stdout=subprocess.PIPE, stderr=subprocess.PIPE
    )
    first = process.stdout.readline()
    process.stdout.close()
    stderr = process.stderr.read()
    process.stderr.close()
    assert process.wait(timeout=300) == -signal.SIGPIPE
    assert first == b"0.0.0-0\n"
    assert b"Traceback" not in stderr and b"Error" not in stderr, stderr


def test_help_and_version():
    result = run("--help")
    assert result.returncode == 0
    text = result.stdout.decode()
    for part in ("usage: movra", "examples:", "exit status:", "compare A B", "--format json"):
        assert part in text, part
    for command in ("sort", "max", "check", "compare"):
        assert run(command, "--help").returncode == 0
    version = run("--version")
    assert version.stdout.decode() == f"movra {importlib.metadata.version('movra')}\n"

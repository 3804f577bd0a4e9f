"""Parsing through the constructors: accepted values, and the diagnostic of a refused text."""

import json
import os
import platform
import re
import subprocess
import sys

import pytest

import movra

from conftest import V, run_python

ANSI = re.compile(r"\x1b\[[0-9;]*m")

SOURCE = {
    V.SemVer: "movra::package::version::semver::SemVer",
    V.DotSeparated: "movra::package::version::dot_separated::DotSeparated",
    V.Other: "movra::package::version::other::Other",
    V.Version: "movra::package::version::Version",
}


def failure(cls, text):
    with pytest.raises(RuntimeError) as e:
        cls(text)
    return str(e.value)


@pytest.mark.parametrize(
    "text, expected",
    [
        ("1.2.3", "SemVer { major: 1, minor: 2, patch: 3, rc: None, meta: None }"),
        ("v1.2.3", "SemVer { major: 1, minor: 2, patch: 3, rc: None, meta: None }"),
        ("01.002.0003", "SemVer { major: 1, minor: 2, patch: 3, rc: None, meta: None }"),
        ("4294967295.0.0", "SemVer { major: 4294967295, minor: 0, patch: 0, rc: None, meta: None }"),
        ("00004294967295.0.0", "SemVer { major: 4294967295, minor: 0, patch: 0, rc: None, meta: None }"),
        ("1.2.3-rc.1+build.5", 'SemVer { major: 1, minor: 2, patch: 3, rc: Some(["rc", "1"]), meta: Some(["build", "5"]) }'),
        ("1.2.3--x", 'SemVer { major: 1, minor: 2, patch: 3, rc: Some(["-x"]), meta: None }'),
        ("1.2.3-", "SemVer { major: 1, minor: 2, patch: 3, rc: Some([]), meta: None }"),
        ("1.2.3-+", "SemVer { major: 1, minor: 2, patch: 3, rc: Some([]), meta: Some([]) }"),
        ("1.2.3+b", 'SemVer { major: 1, minor: 2, patch: 3, rc: None, meta: Some(["b"]) }'),
    ],
)
def test_semver_accepts(text, expected):
    assert repr(V.SemVer(text)) == expected


@pytest.mark.parametrize(
    "cls, text, expected",
    [
        (V.DotSeparated, "", "DotSeparated { parts: [] }"),
        (V.DotSeparated, "a.b-c.1", 'DotSeparated { parts: ["a", "b-c", "1"] }'),
        (V.DotSeparated, "-", 'DotSeparated { parts: ["-"] }'),
        (V.Other, "abc", 'Other { value: "abc" }'),
        (V.Other, "_x", 'Other { value: "_x" }'),
        (V.Other, "é", 'Other { value: "é" }'),
        (V.Other, "Ünïcødé_9", 'Other { value: "Ünïcødé_9" }'),
    ],
)
def test_other_grammars_accept(cls, text, expected):
    assert repr(cls(text)) == expected


# (class, text, column, label text)
REFUSALS = [
    (V.SemVer, "V1.2.3", 1, "found 'V' expected 'v', or integer"),
    (V.SemVer, "", 1, "found end of input expected 'v', or integer"),
    (V.SemVer, "v", 2, "found end of input expected integer"),
    (V.SemVer, "1.x.3", 3, "found 'x' expected integer"),
    (V.SemVer, "1.2", 4, "found end of input expected digit, or '.'"),
    (V.SemVer, "1.2.3.4", 6, "found '.' expected digit, '-', '+', or end of input"),
    (V.SemVer, "1.2.3 ", 6, "found ' ' expected digit, '-', '+', or end of input"),
    (V.SemVer, "1.2.3-_", 7, "found '_' expected dot-separated list, '+', or end of input"),
    (V.DotSeparated, "a b", 2, "found ' ' expected alphanumeric or '-', '.', or end of input"),
    (V.DotSeparated, "1..2", 3, "found '.' expected alphanumeric or '-'"),
    (V.DotSeparated, "a.", 3, "found end of input expected alphanumeric or '-'"),
    (V.DotSeparated, ".a", 1, "found '.' expected dot-separated list, or end of input"),
    (V.Other, "", 1, "found end of input expected identifier"),
    (V.Other, "1abc", 1, "found '1' expected identifier"),
    (V.Other, "foo-bar", 4, "found '-' expected identifier, or end of input"),
    (V.Other, "é-", 2, "found '-' expected identifier, or end of input"),
    (V.Version, "1.2.3 ", 6, "found ' ' expected digit, '-', '+', end of input, alphanumeric or '-', or '.'"),
    (V.Version, "foo bar", 4, "found ' ' expected alphanumeric or '-', '.', end of input, or identifier"),
    (V.Version, "v?", 2, "found '?' expected alphanumeric or '-', '.', integer, end of input, or identifier"),
    # The found character is written back in UTF-8 of every length, each side of each boundary.
    *[(V.SemVer, f"1.{c}", 3, f"found '{c}' expected integer")
      for c in ["\u07ff", "\u0800", "\uffff", "\U00010000", "\U0010ffff"]],
]


@pytest.mark.parametrize("cls, text, column, label", REFUSALS)
def test_refusal_location_and_label(cls, text, column, label):
    message = failure(cls, text)
    lines = message.split("\n")
    assert lines[0] == "Error: "
    assert lines[1] == f"   ╭─[ {SOURCE[cls]}:1:{column} ]"
    assert lines[5].endswith(" " + label)
    assert lines[5].index("╰") == 5 + (column - 1)
    assert message.endswith("───╯\n")


# A number above 4294967295 is no number: it is never stored in another value, and a text that
# holds one is a semantic version to no grammar.
def test_number_too_large_for_32_bits_is_refused_at_its_first_digit():
    assert failure(V.SemVer, "4294967296.0.0") == (
        "Error: \n"
        "   ╭─[ movra::package::version::semver::SemVer:1:1 ]\n"
        "   │\n"
        " 1 │ 4294967296.0.0\n"
        "   │ ┬  \n"
        "   │ ╰── found '4' expected 'v', or integer up to 4294967295\n"
        "───╯\n"
    )
    assert failure(V.SemVer, "v1.4294967296.0") == (
        "Error: \n"
        "   ╭─[ movra::package::version::semver::SemVer:1:4 ]\n"
        "   │\n"
        " 1 │ v1.4294967296.0\n"
        "   │    ┬  \n"
        "   │    ╰── found '4' expected integer up to 4294967295\n"
        "───╯\n"
    )


@pytest.mark.parametrize(
    "text, column",
    [
        ("0.10000000000.0", 3),                   # eleven digits
        ("1.2.99999999999999999999999", 5),       # twenty and more
        ("1.2.00000000004294967296-rc.1", 5),     # leading zeros do not make it fit
        ("1.18446744073709551616.0", 3),          # 2**64, which wraps a 64-bit reader to 0
    ],
)
def test_semver_refuses_every_number_that_does_not_fit(text, column):
    lines = failure(V.SemVer, text).split("\n")
    assert lines[1] == f"   ╭─[ movra::package::version::semver::SemVer:1:{column} ]"
    assert lines[5].endswith(f" expected integer up to 4294967295")


@pytest.mark.parametrize(
    "text, parts",
    [
        ("4294967296.0.0", ["4294967296", "0", "0"]),
        ("1.0.20251110193114", ["1", "0", "20251110193114"]),
        ("3.18.20241001204517", ["3", "18", "20241001204517"]),
        ("1.2.99999999999-rc.1", ["1", "2", "99999999999-rc", "1"]),
    ],
)
def test_version_with_a_number_too_large_is_a_dotted_list_kept_whole(text, parts):
    v = V.Version(text)
    assert repr(v).startswith("Version::DotSeparated ")
    assert str(v) == text
    assert V.DotSeparated(v).parts == parts
    assert v != V.Version("1.0.0")


def test_version_with_a_number_too_large_and_a_build_list_is_refused():
    assert failure(V.Version, "1.2.99999999999+b") == (
        "Error: \n"
        "   ╭─[ movra::package::version::Version:1:16 ]\n"
        "   │\n"
        " 1 │ 1.2.99999999999+b\n"
        "   │                ┬  \n"
        "   │                ╰── found '+' expected alphanumeric or '-', '.', or end of input\n"
        "───╯\n"
    )


def test_largest_numbers_still_fit():
    v = V.Version("4294967295.04294967295.0000000000000004294967295")
    assert (V.SemVer(v).major, V.SemVer(v).minor, V.SemVer(v).patch) == (4294967295,) * 3
    assert str(v) == "4294967295.4294967295.4294967295"


def test_sample_diagnostic_byte_for_byte():
    assert failure(V.SemVer, "1.x.3") == (
        "Error: \n"
        "   ╭─[ movra::package::version::semver::SemVer:1:3 ]\n"
        "   │\n"
        " 1 │ 1.x.3\n"
        "   │   ┬  \n"
        "   │   ╰── found 'x' expected integer\n"
        "───╯\n"
    )


@pytest.mark.parametrize(
    "cls, text, expected",
    [
        (
            V.Other,
            "",
            "Error: \n   ╭─[ movra::package::version::other::Other:1:1 ]\n   │\n 1 │ \n"
            "   │ │ \n   │ ╰─ found end of input expected identifier\n───╯\n",
        ),
        (
            V.SemVer,
            "1.2",
            "Error: \n   ╭─[ movra::package::version::semver::SemVer:1:4 ]\n   │\n 1 │ 1.2\n"
            "   │    │ \n   │    ╰─ found end of input expected digit, or '.'\n───╯\n",
        ),
        (
            V.Version,
            "1.2.3 ",
            "Error: \n   ╭─[ movra::package::version::Version:1:6 ]\n   │\n 1 │ 1.2.3\n"
            "   │      ┬  \n   │      ╰── found ' ' expected digit, '-', '+', end of input, "
            "alphanumeric or '-', or '.'\n───╯\n",
        ),
        (
            V.Other,
            "é-",
            "Error: \n   ╭─[ movra::package::version::other::Other:1:2 ]\n   │\n 1 │ é-\n"
            "   │  ┬  \n   │  ╰── found '-' expected identifier, or end of input\n───╯\n",
        ),
        (
            # a wide character takes two cells, a combining mark none
            V.Other,
            "中e\u0301-",
            "Error: \n   ╭─[ movra::package::version::other::Other:1:4 ]\n   │\n 1 │ 中e\u0301-\n"
            "   │    ┬  \n   │    ╰── found '-' expected identifier, or end of input\n───╯\n",
        ),
        (
            # a tab expands to the next multiple of four; other blanks become one space
            V.DotSeparated,
            "a\tb",
            "Error: \n   ╭─[ movra::package::version::dot_separated::DotSeparated:1:2 ]\n   │\n"
            " 1 │ a   b\n   │  ┬──  \n   │  ╰──── found '\\t' expected alphanumeric or '-', '.', "
            "or end of input\n───╯\n",
        ),
    ],
)
def test_whole_diagnostics(cls, text, expected):
    assert failure(cls, text) == expected


# Characters a terminal would act on are drawn as escapes (as repr() of a Version writes them
# inside a string), in the source line and in the label; their cells below are as wide as the
# escape, so the marker still stands under the character.
STEERING = [
    (
        # clears the screen, retitles the window, rings the bell
        V.Version,
        "1.2.3\x1b[2J\x1b]0;title\x07",
        "Error: \n   ╭─[ movra::package::version::Version:1:6 ]\n   │\n"
        " 1 │ 1.2.3\\u{1b}[2J\\u{1b}]0;title\\u{7}\n"
        "   │      ┬─────  \n"
        "   │      ╰─────── found '\\u{1b}' expected digit, '-', '+', end of input, "
        "alphanumeric or '-', or '.'\n───╯\n",
    ),
    (
        # an OSC 8 hyperlink and an OSC 52 clipboard write behind the error
        V.SemVer,
        "1.x\x1b]8;;http://a/\x1b\\y\x1b]52;c;eA==\x07",
        "Error: \n   ╭─[ movra::package::version::semver::SemVer:1:3 ]\n   │\n"
        " 1 │ 1.x\\u{1b}]8;;http://a/\\u{1b}\\y\\u{1b}]52;c;eA==\\u{7}\n"
        "   │   ┬       \n"
        "   │   ╰─────── found 'x' expected integer\n───╯\n",
    ),
    (
        V.SemVer,
        "1.2\x07",
        "Error: \n   ╭─[ movra::package::version::semver::SemVer:1:4 ]\n   │\n 1 │ 1.2\\u{7}\n"
        "   │    ┬────  \n   │    ╰────── found '\\u{7}' expected digit, or '.'\n───╯\n",
    ),
    (
        V.Other,
        "a\x00b",
        "Error: \n   ╭─[ movra::package::version::other::Other:1:2 ]\n   │\n 1 │ a\\0b\n"
        "   │  ┬─  \n   │  ╰─── found '\\0' expected identifier, or end of input\n───╯\n",
    ),
    (
        V.Other,
        "a\x7f",
        "Error: \n   ╭─[ movra::package::version::other::Other:1:2 ]\n   │\n 1 │ a\\u{7f}\n"
        "   │  ┬─────  \n   │  ╰─────── found '\\u{7f}' expected identifier, or end of input\n"
        "───╯\n",
    ),
    (
        # U+009B is the one-character CSI
        V.DotSeparated,
        "1.2\x9b[31m",
        "Error: \n   ╭─[ movra::package::version::dot_separated::DotSeparated:1:4 ]\n   │\n"
        " 1 │ 1.2\\u{9b}[31m\n   │    ┬─────  \n"
        "   │    ╰─────── found '\\u{9b}' expected alphanumeric or '-', '.', or end of input\n"
        "───╯\n",
    ),
    (
        # a right-to-left override would show the rest of the line reversed
        V.Other,
        "abc\u202edef",
        "Error: \n   ╭─[ movra::package::version::other::Other:1:4 ]\n   │\n"
        " 1 │ abc\\u{202e}def\n   │    ┬───────  \n"
        "   │    ╰───────── found '\\u{202e}' expected identifier, or end of input\n───╯\n",
    ),
    (
        V.Version,
        "a b\u2066c",
        "Error: \n   ╭─[ movra::package::version::Version:1:2 ]\n   │\n"
        " 1 │ a b\\u{2066}c\n   │  ┬         \n"
        "   │  ╰───────── found ' ' expected alphanumeric or '-', '.', end of input, or "
        "identifier\n───╯\n",
    ),
    (
        # a found line terminator no longer breaks the label onto a further line
        V.SemVer,
        "1.2.3\nforged line",
        "Error: \n   ╭─[ movra::package::version::semver::SemVer:1:6 ]\n   │\n 1 │ 1.2.3\n"
        "   │      ┬  \n   │      ╰── found '\\n' expected digit, '-', '+', or end of input\n"
        "───╯\n",
    ),
    (
        V.SemVer,
        "1.2.3\r\n",
        "Error: \n   ╭─[ movra::package::version::semver::SemVer:1:6 ]\n   │\n 1 │ 1.2.3\n"
        "   │      ┬  \n   │      ╰── found '\\r' expected digit, '-', '+', or end of input\n"
        "───╯\n",
    ),
]


@pytest.mark.parametrize("cls, text, expected", STEERING)
def test_characters_that_steer_the_terminal_are_escaped(cls, text, expected):
    assert failure(cls, text) == expected


# The colour sequences a diagnostic paints with, and only those.
SGR = re.compile(r"\x1b\[(?:0|31|38;5;(?:201|240|246|249))m")


def steers(c):
    """A control character, a line or paragraph separator, or a bidirectional formatting one."""
    o = ord(c)
    return (
        o < 0x20
        or 0x7F <= o < 0xA0
        or o in (0x2028, 0x2029, 0x061C, 0x200E, 0x200F)
        or 0x202A <= o <= 0x202E
        or 0x2066 <= o <= 0x2069
    )


STEERING_CHARACTERS = [chr(o) for o in range(0x2070) if steers(chr(o))]

# Each steering character found, behind the error, between tabs, and on a later line.
STEERING_TEXTS = [
    t
    for c in STEERING_CHARACTERS
    for t in (c, "1.2.3" + c, "1.2." + c + "x", "a b" + c + "\x1b]8;;x" + c, "\t" + c + "\t", "x\ny" + c)
]


def steering_left(message, colour):
    """What in a diagnostic could steer a terminal, beyond its seven line feeds and its own
    colour sequences."""
    if colour:
        message = SGR.sub("", message)
    return [c for c in message if steers(c) and c != "\n"], message.count("\n")


def test_no_diagnostic_holds_a_character_that_steers_the_terminal():
    assert len(STEERING_CHARACTERS) == 79
    for cls in SOURCE:
        for text in STEERING_TEXTS:
            assert steering_left(failure(cls, text), False) == ([], 7), (cls, text)


def test_coloured_diagnostics_hold_only_their_own_sequences():
    code = (
        "import json, sys\n"
        "import movra\n"
        "V = movra.package.version\n"
        "texts = json.load(sys.stdin)\n"
        "out = []\n"
        "for cls in (V.SemVer, V.DotSeparated, V.Other, V.Version):\n"
        "    for text in texts:\n"
        "        try:\n"
        "            cls(text)\n"
        "        except RuntimeError as e:\n"
        "            out.append(str(e))\n"
        "json.dump(out, sys.stdout)\n"
    )
    texts = STEERING_TEXTS + [text for _, text, _ in STEERING]
    r = run_python(code, env={"CLICOLOR_FORCE": "1"}, input=json.dumps(texts).encode())
    assert r.returncode == 0, r.stderr.decode()
    messages = json.loads(r.stdout)
    assert len(messages) == 4 * len(texts)
    for text, message in zip(texts * 4, messages):
        assert message.startswith("\x1b[31mError:\x1b[0m"), text
        assert steering_left(message, True) == ([], 7), (text, message)

    # The escapes are single pieces, coloured like the characters they stand for.
    plain = {(cls, text): expected for cls, text, expected in STEERING}
    coloured = dict(zip([(cls, t) for cls in SOURCE for t in texts], messages))
    for key, expected in plain.items():
        assert SGR.sub("", coloured[key]) == expected

    def paint(code):
        return lambda piece: f"\x1b[{code}m{piece}\x1b[0m"

    L, U, F = paint("38;5;201"), paint("38;5;249"), paint("38;5;246")
    row = " \x1b[38;5;240m  │\x1b[0m "
    esc, bel = "\\u{1b}", "\\u{7}"
    assert coloured[(V.Version, "1.2.3\x1b[2J\x1b]0;title\x07")] == "".join(
        [
            paint("31")("Error:"), " \n",
            "   ", F("╭"), F("─"), F("["), " movra::package::version::Version:1:6 ", F("]"), "\n",
            "   ", F("│"), "\n",
            " ", F("1 │"), " ", *map(U, "1.2.3"), L(esc), *map(U, "[2J"), U(esc),
            *map(U, "]0;title"), U(bel), "\n",
            row, "     ", L("┬"), L("─") * 5, "  \n",
            row, "     ", L("╰"), L("─") * 7, " found '", esc, "' expected digit, '-', '+', ",
            "end of input, alphanumeric or '-', or '.'\n",
            F("───╯"), "\n",
        ]
    )


COLOUR_CODE = """
import movra
try:
    movra.package.version.SemVer("1.x.3")
except RuntimeError as e:
    import sys
    sys.stdout.write(str(e))
"""


def test_colour_forced_in_a_subprocess():
    r = run_python(COLOUR_CODE, env={"CLICOLOR_FORCE": "1"})
    out = r.stdout.decode()
    assert r.returncode == 0, r.stderr.decode()
    assert "\x1b[31mError:\x1b[0m " in out
    assert "\x1b[38;5;201m┬\x1b[0m" in out
    assert "\x1b[38;5;246m───╯\x1b[0m" in out
    assert ANSI.sub("", out) == failure(V.SemVer, "1.x.3")


@pytest.mark.parametrize(
    "env",
    [
        {"CLICOLOR_FORCE": "0", "TERM": "xterm"},
        {"NO_COLOR": "1", "TERM": "xterm"},
        {"TERM": "xterm"},  # standard error of the subprocess is a pipe, not a terminal
    ],
)
def test_no_colour_without_force(env):
    r = run_python(COLOUR_CODE, env=env)
    assert r.returncode == 0, r.stderr.decode()
    assert "\x1b[" not in r.stdout.decode()


def pseudo_terminals_work() -> bool:
    """Under user-mode emulation (qemu-user) isatty() answers false even for a pseudo-terminal,
    and a build tree may have no pseudo-terminals at all."""
    try:
        primary, secondary = os.openpty()
    except (AttributeError, OSError):
        return False
    try:
        return os.isatty(secondary)
    finally:
        os.close(primary)
        os.close(secondary)


@pytest.mark.skipif(not pseudo_terminals_work(), reason="no pseudo-terminal is seen as a terminal here")
@pytest.mark.parametrize("terminal, coloured", [("stderr", True), ("stdout", False)])
def test_colour_follows_whether_standard_error_is_a_terminal(tmp_path, terminal, coloured):
    # The report goes to a file, so that the terminal decides nothing but the colour.
    out = tmp_path / "report.txt"
    code = COLOUR_CODE.replace("sys.stdout.write(str(e))", f"open({str(out)!r}, 'w').write(str(e))")
    env = {k: v for k, v in os.environ.items() if k not in ("CLICOLOR_FORCE", "CLICOLOR", "NO_COLOR")}
    env["TERM"] = "xterm"
    env["PYTHONPATH"] = os.path.dirname(movra.__file__) + os.pathsep + env.get("PYTHONPATH", "")
    primary, secondary = os.openpty()
    try:
        streams = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, terminal: secondary}
        r = subprocess.run([sys.executable, "-c", code], env=env, timeout=300, **streams)
    finally:
        os.close(primary)
        os.close(secondary)
    assert r.returncode == 0
    text = out.read_text()
    assert ("\x1b[31mError:\x1b[0m " in text) is coloured
    assert ANSI.sub("", text) == failure(V.SemVer, "1.x.3")


def test_backtrace_switch():
    code = COLOUR_CODE
    r = run_python(code, env={"MOVRA_BACKTRACE": "1"})
    out = r.stdout.decode()
    assert out.startswith(failure(V.SemVer, "1.x.3") + "\n\nStack backtrace:\n")
    assert out == out.rstrip()
    # Frames are numbered from 0 and named where the C library can name them: the module's own
    # frames by its file. The walk reaches at least from the capture to the class's slot.
    frames = out.split("Stack backtrace:\n", 1)[1].splitlines()
    assert len(frames) >= 2
    assert [frame[:6] for frame in frames] == [f"{i:4d}: " for i in range(len(frames))]
    module_file = os.path.basename(movra.__file__)
    assert any(module_file in frame for frame in frames)
    # Past the slot the walk needs the interpreter's unwind tables, which 32-bit ARM builds of
    # CPython (Debian's among them) leave out; elsewhere it goes on into the interpreter.
    if not platform.machine().startswith("arm"):
        assert any(module_file not in frame for frame in frames)
    r = run_python(code, env={"MOVRA_BACKTRACE": "0"})
    assert r.stdout.decode() == failure(V.SemVer, "1.x.3")


@pytest.mark.parametrize("at_start, later", [(None, "1"), ("1", "0"), ("0", "1")])
def test_backtrace_switch_is_read_once(at_start, later):
    # The switch is read at the first refused text and kept: changing the environment afterwards
    # changes no later message.
    code = f"""
import json, os, movra
def message():
    try:
        movra.package.version.Version("1.2.3 x")
    except RuntimeError as e:
        return str(e)
first = message()
os.environ["MOVRA_BACKTRACE"] = {later!r}
print(json.dumps([first, message()]))
"""
    env = {"MOVRA_BACKTRACE": at_start} if at_start is not None else {}
    r = run_python(code, env=env)
    assert r.returncode == 0, r.stderr.decode()
    first, second = json.loads(r.stdout.decode())
    traced = at_start not in (None, "0")
    report = failure(V.Version, "1.2.3 x")
    for message in (first, second):
        assert message.startswith(report)
        assert ("\n\nStack backtrace:\n" in message) is traced
    if not traced:
        assert first == second == report


def test_corpus_never_crashes(corpus_lines):
    kinds = {"SemVer": 0, "DotSeparated": 0, "Other": 0, "refused": 0}
    for text in set(corpus_lines):
        try:
            v = V.Version(text)
        except RuntimeError:
            kinds["refused"] += 1
        except UnicodeEncodeError:
            kinds["refused"] += 1
        else:
            kinds[repr(v)[len("Version::"):].split(" ", 1)[0]] += 1
    assert kinds["SemVer"] > 0 and kinds["DotSeparated"] > 0 and kinds["refused"] > 0

"""Tests of the module functions init_tracing and test_function."""

import errno
import os
import textwrap

import pytest

import movra
from conftest import V, run_python


def run(code: str, **kwargs):
    """Runs dedented `code` in a fresh interpreter; returns (stdout bytes, stderr text)."""
    result = run_python(textwrap.dedent(code), **kwargs)
    stderr = result.stderr.decode("utf-8", "replace")
    assert result.returncode == 0, stderr
    return result.stdout, stderr


def semver():
    return V.SemVer(major=1, minor=2, patch=3, rc=["rc", "1"], meta=["b", "2"])


class Holder:
    class Nested:
        pass


# ---------------------------------------------------------------------------------------------
# init_tracing


# Windows keeps the environment as text, where bytes that are no UTF-8 cannot be put.
TEXT_ENVIRONMENT = pytest.mark.skipif(os.name == "nt", reason="the environment holds text only")


@pytest.mark.parametrize(
    "no_color",
    [
        None,
        b"",
        b"1",
        b"0",
        b"false",
        pytest.param(b"\xff", marks=TEXT_ENVIRONMENT),
        pytest.param(b"\xc3", marks=TEXT_ENVIRONMENT),
    ],
    ids=["unset", "empty", "1", "0", "false", "non-utf8", "truncated-utf8"],
)
def test_init_tracing_installs_once_under_every_no_color(monkeypatch, no_color):
    monkeypatch.delenv("NO_COLOR", raising=False)
    env = None if no_color is None else {"NO_COLOR": os.fsdecode(no_color)}
    out, err = run(
        """
        import os, sys
        import movra
        V = movra.package.version
        v = V.Version(V.SemVer(major=1, minor=2, patch=3, rc=["rc", "1"], meta=["b", "2"]))
        no_color = os.environ.get("NO_COLOR")
        print(repr(None if no_color is None else os.fsencode(no_color)), file=sys.stderr)
        movra.test_function(v)
        print(repr(movra.init_tracing()), file=sys.stderr)
        for _ in range(3):
            try:
                movra.init_tracing()
            except RuntimeError as e:
                print(type(e).__name__, e, file=sys.stderr)
            else:
                print("installed again", file=sys.stderr)
        movra.test_function(v)
        """,
        env=env,
    )
    assert err.splitlines() == [
        repr(no_color),
        "None",
        *["RuntimeError a global default trace dispatcher has already been set"] * 3,
    ]
    # Installing the formatter does not change the line of test_function.
    assert out == b"Got version: 1.2.3-rc.1+b.2\n" * 2


def test_init_tracing_concurrent_first_calls_install_once():
    _, err = run(
        """
        import sys, threading
        import movra
        barrier = threading.Barrier(8)
        results = []
        def call():
            barrier.wait()
            try:
                results.append(repr(movra.init_tracing()))
            except RuntimeError as e:
                results.append(str(e))
        threads = [threading.Thread(target=call) for _ in range(8)]
        for t in threads: t.start()
        for t in threads: t.join()
        for r in sorted(results): print(r, file=sys.stderr)
        """
    )
    assert err.splitlines() == ["None"] + ["a global default trace dispatcher has already been set"] * 7


# ---------------------------------------------------------------------------------------------
# test_function: the line


@pytest.mark.parametrize(
    "make, line",
    [
        ('V.SemVer(major=1, minor=2, patch=3, rc=["rc", "1"], meta=["b", "2"])', b"1.2.3-rc.1+b.2"),
        ("V.SemVer(major=0, minor=4294967295, patch=0, rc=[], meta=[])", b"0.4294967295.0-+"),
        ("V.DotSeparated(parts=[])", b""),
        ('V.DotSeparated(parts=["1", "a-b", "0"])', b"1.a-b.0"),
        ('V.Other(value="\\u00fcnicode")', "ünicode".encode()),
        ('V.Version("1.0.0-alpha.1")', b"1.0.0-alpha.1"),
    ],
)
def test_line_is_written_to_fd_1_positionally_and_by_keyword(make, line):
    out, err = run(
        f"""
        import io, sys
        import movra
        V = movra.package.version
        v = V.Version({make})
        sys.stdout = io.StringIO()  # the line bypasses sys.stdout
        print(repr(movra.test_function(v)), file=sys.stderr)
        print(repr(movra.test_function(version=v)), file=sys.stderr)
        print(repr(sys.stdout.getvalue()), file=sys.stderr)
        """
    )
    assert out == b"Got version: " + line + b"\n" + b"Got version: " + line + b"\n"
    assert err.splitlines() == ["None", "None", "''"]


# ---------------------------------------------------------------------------------------------
# test_function: argument binding and type check


def _v():
    return V.Version(semver())


BINDING_CASES = [
    ((), {}, "test_function() missing 1 required positional argument: 'version'"),
    ((_v(), _v()), {}, "test_function() takes 1 positional arguments but 2 were given"),
    # The positional count is checked before any keyword.
    ((_v(), _v(), _v()), {"version": _v(), "x": 1}, "test_function() takes 1 positional arguments but 3 were given"),
    ((_v(),), {"version": _v()}, "test_function() got multiple values for argument 'version'"),
    ((_v(),), {"x": 1}, "test_function() got an unexpected keyword argument 'x'"),
    # Keywords are examined in the order given.
    ((_v(),), {"x": 1, "version": _v()}, "test_function() got an unexpected keyword argument 'x'"),
    ((_v(),), {"version": _v(), "x": 1}, "test_function() got multiple values for argument 'version'"),
    ((), {"version": _v(), "Version": 1}, "test_function() got an unexpected keyword argument 'Version'"),
    # An unknown keyword is refused before the missing argument is noticed.
    ((), {"x": 1}, "test_function() got an unexpected keyword argument 'x'"),
    ((), {"\ud800": 1}, "test_function() got an unexpected keyword argument '\ud800'"),
    # The type check comes after binding, for either way of passing the argument.
    ((semver(),), {}, "argument 'version': 'SemVer' object cannot be converted to 'Version'"),
    ((), {"version": V.Other(value="x")}, "argument 'version': 'Other' object cannot be converted to 'Version'"),
    (("1.2.3",), {}, "argument 'version': 'str' object cannot be converted to 'Version'"),
    ((None,), {}, "argument 'version': 'NoneType' object cannot be converted to 'Version'"),
    ((Holder.Nested(),), {}, "argument 'version': 'Holder.Nested' object cannot be converted to 'Version'"),
    ((V.Version,), {}, "argument 'version': 'type' object cannot be converted to 'Version'"),
]


@pytest.mark.parametrize("args, kwargs, message", BINDING_CASES)
def test_binding_errors(capfd, args, kwargs, message):
    with pytest.raises(TypeError) as info:
        movra.test_function(*args, **kwargs)
    assert type(info.value) is TypeError
    assert str(info.value) == message
    assert capfd.readouterr().out == ""


# ---------------------------------------------------------------------------------------------
# test_function: a failing standard output


@pytest.mark.parametrize(
    "setup, code",
    [
        pytest.param(
            "os.dup2(os.open('/dev/full', os.O_WRONLY), 1)",
            errno.ENOSPC,
            marks=pytest.mark.skipif(not os.path.exists("/dev/full"), reason="no /dev/full here"),
        ),
        ("os.close(1)", errno.EBADF),
        ("r, w = os.pipe(); os.close(r); os.dup2(w, 1); os.close(w)", errno.EPIPE),
    ],
    ids=["full", "closed", "broken-pipe"],
)
def test_failed_write_raises_oserror(setup, code):
    _, err = run(
        f"""
        import os, sys
        import movra
        V = movra.package.version
        v = V.Version(V.DotSeparated(parts=["1", "2"]))
        {setup}
        for _ in range(2):
            try:
                movra.test_function(v)
            except Exception as e:
                print(type(e).__name__, e.errno, e, file=sys.stderr)
            else:
                print("no error", file=sys.stderr)
        """
    )
    expected = f"OSError {code} failed printing to stdout: {os.strerror(code)}"
    assert err.splitlines() == [expected, expected]


# ---------------------------------------------------------------------------------------------
# test_function: concurrent writers


def test_lines_from_many_threads_never_interleave():
    threads, calls = 8, 2000
    out, err = run(
        f"""
        import sys, threading
        import movra
        V = movra.package.version
        # Each thread has its own version, with a display form far longer than a pipe's atomic write.
        versions = [V.Version(V.DotSeparated(parts=["t%d" % i] + ["%c" % (97 + i) * 63] * 80))
                    for i in range({threads})]
        barrier = threading.Barrier({threads})
        def work(v):
            barrier.wait()
            for _ in range({calls}):
                movra.test_function(v)
        ts = [threading.Thread(target=work, args=(v,)) for v in versions]
        for t in ts: t.start()
        for t in ts: t.join()
        for v in versions: print(str(v), file=sys.stderr)
        """
    )
    expected = [b"Got version: " + s.encode() for s in err.splitlines()]
    assert len(expected) == threads and all(len(line) > 4096 for line in expected)
    lines = out.split(b"\n")
    assert lines.pop() == b""
    counts = {}
    for line in lines:
        assert line in expected, line[:80]
        counts[line] = counts.get(line, 0) + 1
    assert sorted(counts.values()) == [calls] * threads

"""Every public operation, run with the interpreter's allocations failing from each k-th one on.

The sweeps run in child processes (nomemory_sweep.py), a family of operations per child; a
crash names the operation and the k it died at.
"""

import json
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

import movra
import nomemory_sweep

SWEEP = pathlib.Path(nomemory_sweep.__file__)


def family(name):
    if name.startswith("set "):
        return "setters"
    if name.startswith(("str(", "repr(")):
        return "text forms"
    if any(s in name for s in (" < ", " == ", " >= ", "sort")):
        return "ordering"
    if name.startswith(("test_function", "init_tracing")):
        return "functions"
    if "(" not in name:
        return "getters"
    return "constructors"


FAMILIES = {}
for _name in nomemory_sweep.OPS:
    FAMILIES.setdefault(family(_name), []).append(_name)


def child(args, code=None):
    env = dict(os.environ)
    env.pop("CLICOLOR_FORCE", None)
    path = [str(pathlib.Path(movra.__file__).parent), str(SWEEP.parent)]
    env["PYTHONPATH"] = os.pathsep.join(path + [env.get("PYTHONPATH", "")])
    argv = [sys.executable, "-c", code] if code else [sys.executable, str(SWEEP), *args]
    return subprocess.run(argv, env=env, capture_output=True, timeout=600)


def last_attempt(stderr):
    attempts = [line for line in stderr.splitlines() if line.startswith("attempt ")]
    return attempts[-1] if attempts else "before the first attempt"


@pytest.mark.parametrize("fam", sorted(FAMILIES))
def test_every_failing_allocation_raises_memoryerror_and_changes_nothing(fam):
    names = FAMILIES[fam]
    proc = child(names)
    stderr = proc.stderr.decode("utf-8", "replace")
    failures = [line for line in stderr.splitlines() if not line.startswith("attempt ")]
    assert proc.returncode == 0, f"exit code {proc.returncode} at {last_attempt(stderr)}:\n" + "\n".join(failures[-30:])
    lines = proc.stdout.decode("utf-8").splitlines()
    results = {r["op"]: r for r in map(json.loads, (line for line in lines if line.startswith("{")))}
    assert list(results) == names
    if "test_function" in results:
        # The line appears whole, once per completed call (and once for the call with memory to
        # spare), never for a call that raised.
        written = [line for line in lines if not line.startswith("{")]
        assert written == ["Got version: \u00e9t\u00e9_2"] * (results["test_function"]["completed"] + 1)
    print("\n".join(f"{r['op']:<36} largest k {r['max_k']}" for r in results.values()))


PLANTED = {
    # An object kept for ever whenever the call fails (stored without allocating, as a missing
    # reference drop would keep it): the leak check must see it.
    "leak over": """
        kept, slots = [None] * 100_000, iter(list(range(100_000)))
        def setup():
            def fn():
                x = [object() for _ in range(40)]
                try:
                    return bytearray(64)
                except MemoryError:
                    kept[next(slots)] = x
                    raise
            return fn, []
    """,
    # A value half-written when the call fails.
    "left a touched object half-changed": """
        def setup():
            obj = n.V.SemVer(major=1, minor=2, patch=3)
            def fn():
                obj.major = 7
                obj.rc = ["a" * 20 + str(len(obj.rc or ()))]
            return fn, [obj]
    """,
    # A failure caught and dropped: the call returns something other than its result.
    "returned None; expected": """
        def setup():
            def fn():
                try:
                    return [str(i) for i in range(50)]
                except MemoryError:
                    return None
            return fn, []
    """,
}


@pytest.mark.parametrize("fault", PLANTED)
def test_the_sweep_finds_planted_faults(fault):
    # Each planted fault is keyed by the words the sweep names it with.
    code = "import nomemory_sweep as n\n" + textwrap.dedent(PLANTED[fault]) + textwrap.dedent("""
        op = n.Op("planted", setup)
        try:
            print(n.run(op))
        except n.Failure as exc:
            print("found:", str(exc)[:300])
    """)
    proc = child([], code)
    assert proc.returncode == 0, proc.stderr.decode()[-2000:]
    out = proc.stdout.decode()
    assert out.startswith("found:") and fault in out, out

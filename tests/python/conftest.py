"""Shared helpers for the movra test suite."""

import os
import pathlib
import subprocess
import sys
import sysconfig

import pytest

import movra

V = movra.package.version

REPO = pathlib.Path(__file__).resolve().parents[2]
DATA = REPO / "tests" / "data"

# An interpreter built without the GIL (3.13t, 3.14t): threads run movra's code truly at once.
FREE_THREADED = bool(sysconfig.get_config_var("Py_GIL_DISABLED"))


@pytest.fixture(scope="session")
def corpus_lines():
    """The committed sample of real published version strings, one distinct text a line."""
    with open(DATA / "registry-versions.txt", encoding="utf-8", errors="surrogateescape") as f:
        return [line.rstrip("\n") for line in f]


def run_python(code: str, env=None, **kwargs) -> subprocess.CompletedProcess:
    """Runs `code` in a fresh interpreter that imports the same movra."""
    full_env = dict(os.environ)
    full_env.pop("CLICOLOR_FORCE", None)
    if env:
        full_env.update(env)
    mod_dir = str(pathlib.Path(movra.__file__).parent)
    full_env["PYTHONPATH"] = mod_dir + os.pathsep + full_env.get("PYTHONPATH", "")
    return subprocess.run(
        [sys.executable, "-c", code], env=full_env, capture_output=True, timeout=300, **kwargs
    )

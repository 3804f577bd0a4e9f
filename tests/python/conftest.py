"""Shared helpers for the movra test suite."""

import os
import pathlib
import subprocess
import sys

import pytest

import movra

V = movra.package.version

REPO = pathlib.Path(__file__).resolve().parents[2]


def shared_dir() -> pathlib.Path:
    """The shared data directory: $MOVRA_SHARED_DIR, else ../shared beside the repository."""
    env = os.environ.get("MOVRA_SHARED_DIR")
    return pathlib.Path(env) if env else REPO.parent / "shared"


@pytest.fixture(scope="session")
def corpus_lines():
    path = shared_dir() / "corpus" / "registry-versions.txt"
    if not path.exists():
        pytest.fail(f"corpus not found at {path}; set MOVRA_SHARED_DIR")
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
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

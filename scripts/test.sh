#!/usr/bin/env bash
# Test command: installs movra into a venv with warnings as errors, runs the Python and C++ test suites.
#
# Usage: bash scripts/test.sh
# Environment:
#   PYTHON=/path/to/python   interpreter to test with (default: python3); each interpreter gets
#                            its own venv, .venv-test-<version>/ in the repository
#   MOVRA_SKIP_CPP_TESTS=1   run only the Python suite (the C++ suite does not depend on Python)
set -euo pipefail

REPO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PYTHON=${PYTHON:-python3}

log() { printf '[test] %s\n' "$*"; }
# shellcheck source=scripts/lib.sh
source "$REPO_ROOT/scripts/lib.sh"
die() { printf '[test] ERROR: %s\n' "$*" >&2; exit 1; }

# A tool counts as present only if it runs: a pyenv shim exists even where it has nothing to run.
works() { "$@" >/dev/null 2>&1; }

command -v "$PYTHON" >/dev/null || [[ -x $PYTHON ]] || die "Python not found: $PYTHON"
works "$PYTHON" -c 'import sys; assert sys.version_info >= (3, 11)' || die "$PYTHON is not a Python >= 3.11"
PY_REAL=$("$PYTHON" -c 'import os, sys; print(os.path.realpath(sys.executable))')
PY_VERSION=$("$PYTHON" -c 'import platform; print(platform.python_version())')

debs=(g++)
[[ ${MOVRA_SKIP_CPP_TESTS:-0} == 1 ]] || debs+=(libgtest-dev)
# Debian's own interpreters ship venv support and headers separately.
if [[ $PY_REAL == /usr/bin/* ]]; then
  PY_MM=$("$PYTHON" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
  debs+=("python$PY_MM-venv" "python$PY_MM-dev")
fi
need_debs "${debs[@]}"

# --- Python: install into the venv and test the installed module -------------------------------
VENV=$REPO_ROOT/.venv-test-$PY_VERSION
ensure_venv "$VENV" "$PYTHON" "$PY_REAL"
VPY=$VENV/bin/python

export PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_INPUT=1
log "pip install .[test] (MOVRA_WERROR=ON)"
MOVRA_WERROR=ON "$VPY" -m pip install "$REPO_ROOT[test]"

# Run from an empty folder so that `import movra` can only find the installed module.
RUN_DIR=$(mktemp -d "${TMPDIR:-/tmp}/movra-test.XXXXXX")
trap 'rm -rf "$RUN_DIR"' EXIT
cd "$RUN_DIR"
"$VPY" - <<'EOF'
import importlib.metadata, os, sys, sysconfig
import movra
where = os.path.realpath(movra.__file__)
site = os.path.realpath(sysconfig.get_paths()["platlib"])
print(f"[test] movra {importlib.metadata.version('movra')} from {where}")
if not where.startswith(site + os.sep):
    sys.exit(f"[test] ERROR: movra was imported from {where}, not from the venv ({site})")
EOF

log "pytest (Python $PY_VERSION)"
rc=0
"$VPY" -m pytest -p no:cacheprovider -c "$REPO_ROOT/pyproject.toml" --rootdir "$REPO_ROOT" \
  "$REPO_ROOT/tests/python" || rc=$?
if [[ $rc -eq 5 ]]; then
  log "warning: pytest collected no tests"
elif [[ $rc -ne 0 ]]; then
  die "Python tests failed (pytest exit code $rc)"
fi

# --- C++: GoogleTest binary ----------------------------------------------------------------------
if [[ ${MOVRA_SKIP_CPP_TESTS:-0} == 1 ]]; then
  log "C++ tests skipped (MOVRA_SKIP_CPP_TESTS=1)"
  exit 0
fi
if ! compgen -G "$REPO_ROOT/tests/cpp/*.cpp" >/dev/null; then
  log "warning: no C++ test sources in tests/cpp"
  exit 0
fi

# Any working CMake >= 3.18 and Ninja will do; Debian's are installed when none runs.
CMAKE=cmake
if ! works cmake --version; then
  need_debs cmake
  CMAKE=/usr/bin/cmake
fi
if works ninja --version; then
  NINJA=$(command -v ninja)
else
  need_debs ninja-build
  NINJA=/usr/bin/ninja
fi

CPP_BUILD=$REPO_ROOT/build/cpp-tests
log "building C++ tests in $CPP_BUILD"
"$CMAKE" -S "$REPO_ROOT" -B "$CPP_BUILD" -G Ninja -DCMAKE_MAKE_PROGRAM="$NINJA" \
  -DMOVRA_BUILD_MODULE=OFF -DMOVRA_BUILD_TESTS=ON -DMOVRA_WERROR=ON
"$CMAKE" --build "$CPP_BUILD"
log "GoogleTest"
"$CPP_BUILD/movra_cpp_tests" || die "C++ tests failed"
log "all tests passed (Python $PY_VERSION)"

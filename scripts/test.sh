#!/usr/bin/env bash
# Test command: installs movra into a venv with warnings as errors, runs the Python and C++ test suites.
#
# Usage: bash scripts/test.sh
# Environment:
#   PYTHON=/path/to/python   interpreter to test with (default: python3); each interpreter gets
#                            its own venv, .venv-test-<version>/ in the repository
#   MOVRA_SKIP_CPP_TESTS=1   run only the Python suite (the C++ suite does not depend on Python)
#   MOVRA_PIP_OFFLINE=dir    install from these wheels only (a machine without a package index;
#                            see scripts/lib.sh)
set -euo pipefail

REPO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PYTHON=${PYTHON:-python3}
LOG_TAG="test"
# shellcheck source=scripts/lib.sh
source "$REPO_ROOT/scripts/lib.sh"

require_python "$PYTHON"

debs=(g++)
[[ ${MOVRA_SKIP_CPP_TESTS:-0} == 1 ]] || debs+=(libgtest-dev)
# Debian's own interpreters ship venv support and headers separately.
if [[ $PY_REAL == /usr/bin/* ]]; then
  debs+=("python3.$PY_MINOR-venv" "python3.$PY_MINOR-dev")
fi
need_debs "${debs[@]}"

# --- Python: install into the venv and test the installed module -------------------------------
VENV=$REPO_ROOT/.venv-test-$PY_VERSION
ensure_venv "$VENV" "$PYTHON" "$PY_REAL"
VPY=$VENV/bin/python

log "pip install .[test] (MOVRA_WERROR=ON)"
MOVRA_WERROR=ON install_movra "$VPY"

# Run from an empty folder so that `import movra` can only find the installed module.
RUN_DIR=$(mktemp -d "${TMPDIR:-/tmp}/movra-test.XXXXXX")
trap 'rm -rf "$RUN_DIR"' EXIT
cd "$RUN_DIR"
check_venv_import "$VPY"

log "pytest (Python $PY_VERSION)"
run_pytest "$REPO_ROOT" "$VPY" || die "Python tests failed (pytest exit code $?)"

# --- C++: GoogleTest binary ----------------------------------------------------------------------
if [[ ${MOVRA_SKIP_CPP_TESTS:-0} == 1 ]]; then
  log "C++ tests skipped (MOVRA_SKIP_CPP_TESTS=1)"
  exit 0
fi
if ! compgen -G "$REPO_ROOT/tests/cpp/*.cpp" >/dev/null; then
  log "warning: no C++ test sources in tests/cpp"
  exit 0
fi

find_cmake_ninja
CPP_BUILD=$REPO_ROOT/build/cpp-tests
log "building C++ tests in $CPP_BUILD"
"$CMAKE" -S "$REPO_ROOT" -B "$CPP_BUILD" -G Ninja -DCMAKE_MAKE_PROGRAM="$NINJA" \
  -DMOVRA_BUILD_MODULE=OFF -DMOVRA_BUILD_TESTS=ON -DMOVRA_WERROR=ON
"$CMAKE" --build "$CPP_BUILD"
log "GoogleTest"
"$CPP_BUILD/movra_cpp_tests" || die "C++ tests failed"
log "GoogleTest: the access state between threads"
"$CPP_BUILD/movra_access_thread_tests" || die "C++ access-state thread tests failed"
log "all tests passed (Python $PY_VERSION)"

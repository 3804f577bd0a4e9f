#!/usr/bin/env bash
# Sanitizer job: builds movra with ASan and UBSan and runs the whole Python suite with the sanitizer runtimes preloaded.
#
# Usage: bash ci/sanitize.sh [extra pytest arguments, e.g. -x or -k pattern]
#   (pytest runs in an empty folder on the whole of tests/python; paths given must be absolute)
# Environment:
#   PYTHON=/path/to/python    interpreter to test with (default: python3); it gets its own venv,
#                             .venv-sanitize-<version>/, and build folder build/sanitize-<version>/
#   MOVRA_SANITIZE_OUT=dir    where the sanitizer reports are written (default: a temporary
#                             folder, removed when the job passes)
#   MOVRA_SANITIZE_LEAKS=0    memory errors and undefined behaviour only, no leak check
#   MOVRA_PIP_OFFLINE=dir     install from these wheels only (see scripts/lib.sh)
#
# The extension is built with MOVRA_SANITIZE=ON (GCC's -fsanitize=address,undefined, recovery off)
# and RelWithDebInfo, so reports name our functions and lines. The interpreter is not
# instrumented, so the ASan and UBSan runtimes are preloaded (LD_PRELOAD, found with
# `gcc -print-file-name`) and it runs with PYTHONMALLOC=malloc: every object then lives in a
# malloc block that ASan guards and LeakSanitizer scans for pointers.
#
# Every process writes its reports into files (log_path), so a report from a subprocess that a
# test starts (they inherit this environment) is seen even when that test only looks at the
# child's output. The job fails when pytest fails or when any process left a report: a memory
# error, undefined behaviour, or a leak at exit. Leaks are checked with the suppressions of
# ci/lsan.supp on Python 3.12 and later only (interned strings that those interpreters never
# free); on 3.11 nothing is suppressed.
set -euo pipefail

REPO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PYTHON=${PYTHON:-python3}

LOG_TAG=sanitize
# shellcheck source=scripts/lib.sh
source "$REPO_ROOT/scripts/lib.sh"

require_python "$PYTHON"

# g++ brings GCC's sanitizer runtimes (libasan, libubsan); Debian's own interpreters ship venv
# support and headers separately.
debs=(g++)
if [[ $PY_REAL == /usr/bin/* ]]; then
  debs+=("python3.$PY_MINOR-venv" "python3.$PY_MINOR-dev")
fi
need_debs "${debs[@]}"

ASAN_LIB=$(gcc_runtime libasan.so)
UBSAN_LIB=$(gcc_runtime libubsan.so)

# --- build into the job's own venv ---------------------------------------------------------------
VENV=$REPO_ROOT/.venv-sanitize-$PY_VERSION
BUILD_DIR=$REPO_ROOT/build/sanitize-$PY_VERSION
ensure_venv "$VENV" "$PYTHON" "$PY_REAL"
VPY=$VENV/bin/python

# Warnings are the test command's business (it builds with MOVRA_WERROR=ON); the sanitizers
# change what GCC's flow analysis warns about, so they are not errors here.
log "pip install .[test] (MOVRA_SANITIZE=ON, RelWithDebInfo, build folder $BUILD_DIR)"
MOVRA_SANITIZE=ON MOVRA_WERROR=OFF install_movra "$VPY" -q \
  --config-settings=cmake.build-type=RelWithDebInfo \
  --config-settings=build-dir="$BUILD_DIR"

RUN_DIR=$(mktemp -d "${TMPDIR:-/tmp}/movra-sanitize-run.XXXXXX")
job_output_dir "${MOVRA_SANITIZE_OUT:-}" sanitize
rm -f "$OUT_DIR"/asan.* "$OUT_DIR"/ubsan.*
cleanup() {
  rm -rf "$RUN_DIR"
  if ((KEEP_OUT == 0)) && [[ ${JOB_PASSED:-0} == 1 ]]; then rm -rf "$OUT_DIR"; fi
}
trap cleanup EXIT

# The installed module must be the instrumented one, linked against the runtime we preload.
MODULE=$(cd "$RUN_DIR" && "$VPY" -c 'import importlib.util as u; print(u.find_spec("movra").origin)')
needed=$(readelf -d "$MODULE" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
asan_soname=$(readelf -d "$ASAN_LIB" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
grep -qxF "$asan_soname" <<<"$needed" ||
  die "$MODULE is not linked against $asan_soname: was it built without MOVRA_SANITIZE?"
log "module under test: $MODULE"
log "preloading $ASAN_LIB $UBSAN_LIB"

# --- run the suite -------------------------------------------------------------------------------
LSAN_OPTIONS_VALUE=print_suppressions=0
DETECT_LEAKS=${MOVRA_SANITIZE_LEAKS:-1}
if ((DETECT_LEAKS == 0)); then
  log "leaks: not checked (MOVRA_SANITIZE_LEAKS=0)"
elif ((PY_MINOR >= 12)); then
  LSAN_OPTIONS_VALUE+=:suppressions=$REPO_ROOT/ci/lsan.supp
  log "leak suppressions: ci/lsan.supp (Python $PY_VERSION)"
else
  log "leak suppressions: none (Python $PY_VERSION)"
fi
SAN_ENV=(
  LD_PRELOAD="$ASAN_LIB $UBSAN_LIB"
  PYTHONMALLOC=malloc
  ASAN_OPTIONS="detect_leaks=$DETECT_LEAKS:halt_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:allocator_may_return_null=1:log_path=$OUT_DIR/asan"
  LSAN_OPTIONS="$LSAN_OPTIONS_VALUE"
  UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$OUT_DIR/ubsan"
)
log "environment: ${SAN_ENV[*]}"

log "pytest (Python $PY_VERSION)"
rc=0
(cd "$RUN_DIR" && run_pytest "$REPO_ROOT" env "${SAN_ENV[@]}" "$VPY" -- -q "$@") || rc=$?

sanitizer_reports "$OUT_DIR" || die "sanitizer reports above (pytest exit code $rc); kept in $OUT_DIR"
((rc == 0)) || die "Python tests failed under the sanitizers (pytest exit code $rc)"
JOB_PASSED=1
log "passed: no sanitizer reports, pytest passed (Python $PY_VERSION)"

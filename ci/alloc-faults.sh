#!/usr/bin/env bash
# Allocation-failure job: the core and the module built with a failing operator new, under AddressSanitizer.
#
# Usage: bash ci/alloc-faults.sh
# Environment:
#   PYTHON=/path/to/python   interpreter the module is built for and driven by (default: python3)
#
# One CMake build (MOVRA_ALLOC_FAULTS=ON, MOVRA_SANITIZE=ON, RelWithDebInfo) in
# build/alloc-faults-<python version>/ gives
#   * movra_alloc_tests: GoogleTest sweeps over the core's operations, each allocation failing in
#     turn (once, and from it on); run with the diagnostic's colour forced on and forced off;
#   * a movra module whose own C++ allocations fail on demand: tests/alloc/boundary_sweep.py runs
#     every public operation with each of them failing and checks what Python sees.
# Both run with the ASan and UBSan runtimes (preloaded for the interpreter, PYTHONMALLOC=malloc);
# the job fails on a test failure or on any sanitizer report, a leak at exit included.
set -euo pipefail

REPO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PYTHON=${PYTHON:-python3}

LOG_TAG=alloc-faults
# shellcheck source=scripts/lib.sh
source "$REPO_ROOT/scripts/lib.sh"

# PY_REAL, the real interpreter rather than a launcher script, is the one run: the sanitizer
# runtimes are preloaded into it.
require_python "$PYTHON"

debs=(g++ libgtest-dev)
if [[ $PY_REAL == /usr/bin/* ]]; then debs+=("python3.$PY_MINOR-dev"); fi
need_debs "${debs[@]}"
find_cmake_ninja

ASAN_LIB=$(gcc_runtime libasan.so)
UBSAN_LIB=$(gcc_runtime libubsan.so)

BUILD=$REPO_ROOT/build/alloc-faults-$PY_VERSION
log "building in $BUILD (Python $PY_VERSION)"
"$CMAKE" -S "$REPO_ROOT" -B "$BUILD" -G Ninja -DCMAKE_MAKE_PROGRAM="$NINJA" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython_EXECUTABLE="$PY_REAL" \
  -DMOVRA_ALLOC_FAULTS=ON -DMOVRA_SANITIZE=ON -DMOVRA_BUILD_MODULE=ON -DMOVRA_BUILD_TESTS=OFF >/dev/null
"$CMAKE" --build "$BUILD" -j 2 --target movra movra_alloc_tests

OUT=$(mktemp -d "${TMPDIR:-/tmp}/movra-alloc-faults.XXXXXX")
RUN_DIR=$(mktemp -d "${TMPDIR:-/tmp}/movra-alloc-faults-run.XXXXXX")
trap 'rm -rf "$RUN_DIR"; [[ ${JOB_PASSED:-0} == 1 ]] && rm -rf "$OUT"' EXIT
LSAN_VALUE=print_suppressions=0
if ((PY_MINOR >= 12)); then LSAN_VALUE+=:suppressions=$REPO_ROOT/ci/lsan.supp; fi
SAN=(
  ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:allocator_may_return_null=1:log_path=$OUT/asan"
  LSAN_OPTIONS="$LSAN_VALUE"
  UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$OUT/ubsan"
)

rc=0
for colour in "CLICOLOR_FORCE=1" "CLICOLOR_FORCE=0 NO_COLOR=1"; do
  log "GoogleTest sweeps ($colour)"
  # shellcheck disable=SC2086
  (cd "$RUN_DIR" && env "${SAN[@]}" $colour "$BUILD/movra_alloc_tests" --gtest_brief=1) >"$OUT/gtest.log" 2>&1 || rc=1
  grep -E '^\[alloc\]|FAILED|Failure' "$OUT/gtest.log" | grep -v 'from k on' || true
  tail -n 2 "$OUT/gtest.log"
done

log "boundary sweep: every public operation with the module's allocations failing in turn"
(cd "$RUN_DIR" && env "${SAN[@]}" LD_PRELOAD="$ASAN_LIB $UBSAN_LIB" PYTHONMALLOC=malloc \
  PYTHONPATH="$BUILD" "$PY_REAL" "$REPO_ROOT/tests/alloc/boundary_sweep.py") \
  >"$OUT/boundary.log" 2>"$OUT/boundary.err" || rc=1
grep -v '^Got version' "$OUT/boundary.log" | grep -v ' k up to 0 ' || true
log "$(grep -c ' k up to ' "$OUT/boundary.log") sweeps; those with no allocation to fail (k up to 0) not shown"
grep -v '^attempt ' "$OUT/boundary.err" || true

sanitizer_reports "$OUT" || die "sanitizer reports above; logs kept in $OUT"
((rc == 0)) || die "allocation-failure tests failed; logs kept in $OUT (last attempt: $(grep '^attempt ' "$OUT/boundary.err" | tail -n1))"
JOB_PASSED=1
log "passed: no crash, leak, dropped failure or sanitizer report"

#!/usr/bin/env bash
# ThreadSanitizer job: the access state of the build for an interpreter without the GIL, on plain
# threads (tests/threads/test_access_threads.cpp). No free-threaded interpreter is needed: the
# test compiles that variant of the word itself. Fails on a failed test or any report.
#
# Usage: bash ci/access-threads-tsan.sh
set -euo pipefail

REPO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
LOG_TAG=tsan
# shellcheck source=scripts/lib.sh
source "$REPO_ROOT/scripts/lib.sh"

need_debs g++ libgtest-dev
find_cmake_ninja
BUILD=$REPO_ROOT/build/access-threads-tsan
log "building the access-state thread tests with -fsanitize=thread in $BUILD"
"$CMAKE" -S "$REPO_ROOT" -B "$BUILD" -G Ninja -DCMAKE_MAKE_PROGRAM="$NINJA" \
  -DMOVRA_BUILD_MODULE=OFF -DMOVRA_BUILD_TESTS=ON -DMOVRA_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread"
"$CMAKE" --build "$BUILD" --target movra_access_thread_tests
log "GoogleTest under ThreadSanitizer"
TSAN_OPTIONS="halt_on_error=1 exitcode=66 ${TSAN_OPTIONS:-}" "$BUILD/movra_access_thread_tests" ||
  die "access-state thread tests failed under ThreadSanitizer"
log "no ThreadSanitizer report"

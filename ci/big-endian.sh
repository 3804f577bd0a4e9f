#!/usr/bin/env bash
# Big-endian job: the sdist built here, then, on Debian unstable s390x (64-bit, big-endian) under
# qemu-user emulation, the test command of the unpacked sdist: movra built by pip with the tree's
# g++, CMake and Ninja with warnings as errors, the Python suite against the installed module,
# and the C++ suite.
#
# Usage (as root): bash ci/big-endian.sh
# The s390x tree is made with debootstrap on first use (about 11 minutes).
set -euo pipefail

REPO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
LOG_TAG=big-endian
# shellcheck source=scripts/lib.sh
source "$REPO_ROOT/scripts/lib.sh"
# shellcheck source=scripts/debian_trees.sh
source "$REPO_ROOT/scripts/debian_trees.sh"
# shellcheck source=scripts/wheel_tools.sh
source "$REPO_ROOT/scripts/wheel_tools.sh"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/movra-big-endian.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

ensure_wheel_tools
log "python -m build --sdist"
"$TOOLS/bin/python" -m build --sdist --outdir "$WORK" "$REPO_ROOT" >"$WORK/sdist.log" 2>&1 ||
  { cat "$WORK/sdist.log"; die "sdist build failed"; }
SDIST=$(echo "$WORK"/movra-*.tar.gz)
[[ -f $SDIST ]] || die "expected one sdist in $WORK"
run_in_tree s390x --input "$SDIST" PYTHON=python3.14 -- \
  'python3.14 -c "import sys, platform; print(sys.version, platform.machine(), sys.byteorder)"' \
  "mkdir /movra/sdist && tar -xzf /movra/in/$(basename "$SDIST") -C /movra/sdist" \
  'bash /movra/sdist/movra-*/scripts/test.sh'

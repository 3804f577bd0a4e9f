#!/usr/bin/env bash
# Big-endian job: the sdist built and both suites run on Debian unstable s390x (64-bit,
# big-endian) under qemu-user emulation.
#
# Usage (as root): bash ci/big-endian.sh
# Steps, inside the s390x tree (made with debootstrap on first use, about 11 minutes):
#   1. pip installs the sdist with the tree's g++, CMake and Ninja (scikit-build-core and its
#      pure-Python dependencies are fetched on the host and installed from files), warnings as
#      errors, into a venv that also sees the tree's pytest;
#   2. the Python suite runs against the installed module from an empty folder;
#   3. the C++ suite is built from the unpacked sdist and run.
# Environment:
#   MOVRA_TREE_ROOT    where the Debian trees live (default /var/cache/movra)
set -euo pipefail

REPO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
ARCH=s390x

LOG_TAG=big-endian
# shellcheck source=scripts/lib.sh
source "$REPO_ROOT/scripts/lib.sh"
# shellcheck source=scripts/debian_trees.sh
source "$REPO_ROOT/scripts/debian_trees.sh"
# shellcheck source=scripts/wheel_tools.sh
source "$REPO_ROOT/scripts/wheel_tools.sh"

[[ $(id -u) -eq 0 ]] || die "must run as root (debootstrap and chroot need it)"
export PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_INPUT=1

WORK=$(mktemp -d "${TMPDIR:-/tmp}/movra-big-endian.XXXXXX")
trap 'tree_cleanup; rm -rf "$WORK"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

START=$SECONDS
ensure_wheel_tools
log "python -m build --sdist"
"$TOOLS/bin/python" -m build --sdist --outdir "$WORK/sdist" "$REPO_ROOT" >"$WORK/sdist.log" 2>&1 ||
  { cat "$WORK/sdist.log"; die "sdist build failed"; }
# The build backend for the tree's Python, from files: the tree has no network set up.
"$TOOLS/bin/python" -m pip download --quiet --only-binary=:all: --python-version 3.14 \
  -d "$WORK/backend" scikit-build-core

TREE=$(tree_dir "$ARCH")
lock_tree "$TREE"
ensure_arch_tree "$ARCH"
work=$TREE/movra-be
rm -rf --one-file-system "$work"
mkdir -p "$work/run"
cp "$WORK"/sdist/movra-*.tar.gz "$work/"
cp -r "$WORK/backend" "$work/backend"
cp "$REPO_ROOT/scripts/lib.sh" "$work/lib.sh"
cat >"$work/run.sh" <<'EOF'
set -euo pipefail
LOG_TAG=big-endian
source /movra-be/lib.sh
cd /movra-be
python3.14 -c 'import sys, platform; print(sys.version, platform.machine(), sys.byteorder)'
echo "g++: $(g++ --version | head -n1)"
tar -xzf movra-*.tar.gz
SRC=$(echo /movra-be/movra-*/)

echo "== pip install of the sdist (s390x) =="
python3.14 -m venv --system-site-packages /movra-be/venv
export MOVRA_PIP_OFFLINE=/movra-be/backend
pip_install /movra-be/venv/bin/python --quiet scikit-build-core
MOVRA_WERROR=ON pip_install /movra-be/venv/bin/python --no-deps --no-build-isolation /movra-be/movra-*.tar.gz

echo "== Python tests (s390x) =="
cd /movra-be/run
check_venv_import /movra-be/venv/bin/python
# One test is left out here: under an address-space limit it copies a gigabyte of strings and
# parses 128 MB texts, which takes longer than its 300-second limit under emulation; it holds no
# byte-order content, and every other job runs it.
run_pytest "$SRC" /movra-be/venv/bin/python -- -k "not test_conversions_under_an_address_space_limit_raise_memoryerror"

echo "== C++ tests (s390x) =="
cmake -S "$SRC" -B /movra-be/build-cpp -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DMOVRA_BUILD_MODULE=OFF -DMOVRA_BUILD_TESTS=ON -DMOVRA_WERROR=ON
cmake --build /movra-be/build-cpp -j2
/movra-be/build-cpp/movra_cpp_tests
EOF
mount_tree "$TREE"
run_in_tree "$TREE" -- /bin/bash /movra-be/run.sh
tree_cleanup
log "big-endian job passed in $((SECONDS - START)) s"

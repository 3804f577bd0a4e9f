#!/usr/bin/env bash
# Each wheel in dist/ tested where it ships: installed into a matching interpreter with nothing
# else of the repository, then the whole Python suite runs against it from an empty folder.
#
# Usage (as root): bash ci/wheel-tests.sh [PLATFORM...]
#   x86_64   the cp311/cp312/cp313 wheels on pyenv's CPython 3.11/3.12/3.13, and the cp314 wheel
#            on CPython 3.14 in a Debian unstable amd64 tree
#   i686     the cp314 i686 wheel in the Debian unstable i386 tree (the target-platform one)
#   aarch64  the cp314 aarch64 wheel in a Debian unstable arm64 tree under qemu-user emulation
#   (default: x86_64 i686). Run ci/wheels.sh first.
# Environment:
#   MOVRA_DIST_DIR     where the wheels go / are read from (default: dist/ in the repository)
#   MOVRA_TREE_ROOT    where the Debian trees live (default /var/cache/movra)
set -euo pipefail

REPO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
DIST=${MOVRA_DIST_DIR:-$REPO_ROOT/dist}

LOG_TAG=wheel-tests
# shellcheck source=scripts/lib.sh
source "$REPO_ROOT/scripts/lib.sh"

[[ $(id -u) -eq 0 ]] || die "must run as root (debootstrap and chroot need it)"
PLATFORMS=("$@")
((${#PLATFORMS[@]})) || PLATFORMS=(x86_64 i686)

WORK=$(mktemp -d "${TMPDIR:-/tmp}/movra-wheel-tests.XXXXXX")
trap 'tree_cleanup; rm -rf "$WORK"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The tests and what they read, outside the repository.
copy_test_inputs "$WORK/tests"

# the_wheel PYTAG ARCH: the one wheel in dist/ for that interpreter and architecture.
the_wheel() {
  local found=("$DIST"/movra-*-"$1"-"$1"-*_"$2".whl)
  [[ ${#found[@]} -eq 1 && -f ${found[0]} ]] || die "expected one $1 $2 wheel in $DIST (run ci/wheels.sh)"
  printf '%s\n' "${found[0]}"
}

RESULTS=()
record() {
  local name=$1 start=$2 log_file=$3 summary
  summary=$(grep -E '^=+ .*(passed|failed|error).* in [0-9.]+s' "$log_file" | tail -n1 | tr -d '=' | sed 's/^ *//;s/ *$//')
  RESULTS+=("$(printf '%5d s  %-40s %s' $((SECONDS - start)) "$name" "$summary")")
}

# On a pyenv interpreter: a fresh venv, the wheel without the index, pytest and hypothesis from it.
test_on_pyenv() {
  local minor=$1 arch=x86_64 start=$SECONDS py whl venv=$WORK/venv-3.$1
  py=$(pyenv_python "3.$minor")
  whl=$(the_wheel "cp3$minor" "$arch")
  log "$(basename "$whl") on $("$py" --version 2>&1) ($py)"
  ensure_venv "$venv" "$py" "$py"
  pip_install "$venv/bin/python" --quiet pytest hypothesis
  pip_install "$venv/bin/python" --quiet --no-deps --no-index "$whl"
  mkdir -p "$WORK/run-3.$minor"
  # The check that movra comes from the installed wheel, then the suite; both run from an empty
  # folder, with the repository's tests copied elsewhere.
  (
    cd "$WORK/run-3.$minor"
    check_venv_import "$venv/bin/python"
    run_pytest "$WORK/tests" "$venv/bin/python"
  ) 2>&1 | tee "$WORK/log-3.$minor"
  [[ ${PIPESTATUS[0]} -eq 0 ]] || die "the suite failed on $(basename "$whl")"
  record "$(basename "$whl")" "$start" "$WORK/log-3.$minor"
}

# Under emulation one test is left out: under an address-space limit it copies a gigabyte of
# strings and parses 128 MB texts, which takes longer than its 300-second limit there; every
# native job runs it.
emulation_deselect() {
  case $1 in
    amd64 | i386) ;;
    *) printf '%s\n' "-k 'not test_conversions_under_an_address_space_limit_raise_memoryerror'" ;;
  esac
}

# In a Debian tree: the tree's python3.14 with its own pytest and hypothesis (a venv that sees
# the system's packages), the wheel installed without the index.
test_in_tree() {
  local deb_arch=$1 arch=$2 start=$SECONDS tree whl
  whl=$(the_wheel cp314 "$arch")
  tree=$(tree_dir "$deb_arch")
  lock_tree "$tree"
  ensure_arch_tree "$deb_arch"
  log "$(basename "$whl") in $tree"
  local work=$tree/movra-wheel
  rm -rf --one-file-system "$work"
  mkdir -p "$work/wheel" "$work/run"
  cp "$whl" "$work/wheel/"
  cp -r "$WORK/tests" "$work/tests"
  cp "$REPO_ROOT/scripts/lib.sh" "$work/lib.sh"
  cat >"$work/run.sh" <<EOF
set -euo pipefail
LOG_TAG=wheel-tests
source /movra-wheel/lib.sh
python3.14 -m venv --system-site-packages /movra-wheel/venv
pip_install /movra-wheel/venv/bin/python --quiet --no-deps --no-index /movra-wheel/wheel/*.whl
cd /movra-wheel/run
check_venv_import /movra-wheel/venv/bin/python
run_pytest /movra-wheel/tests /movra-wheel/venv/bin/python -- $(emulation_deselect "$deb_arch")
EOF
  mount_tree "$tree"
  run_in_tree "$tree" -- /bin/bash /movra-wheel/run.sh 2>&1 |
    tee "$WORK/log-$arch"
  local rc=${PIPESTATUS[0]}
  tree_cleanup
  exec 9>&-
  [[ $rc -eq 0 ]] || die "the suite failed on $(basename "$whl") in $tree"
  record "$(basename "$whl") ($deb_arch tree)" "$start" "$WORK/log-$arch"
}

for p in "${PLATFORMS[@]}"; do
  case $p in
    x86_64)
      for minor in 11 12 13; do test_on_pyenv "$minor"; done
      test_in_tree amd64 x86_64
      ;;
    i686) test_in_tree i386 i686 ;;
    aarch64) test_in_tree arm64 aarch64 ;;
    *) die "unknown platform $p (x86_64, i686, aarch64)" ;;
  esac
done

log "results (time, wheel, suite):"
printf '%s\n' "${RESULTS[@]}"

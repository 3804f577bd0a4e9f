#!/usr/bin/env bash
# Each wheel in dist/ tested where it ships: installed into a matching interpreter with nothing
# else of the repository, then the whole Python suite runs against it from an empty folder.
#
# Usage (as root): bash ci/wheel-tests.sh [PLATFORM | WHEEL]...
#   a processor (x86_64, i686, aarch64, armv7l, ppc64le, s390x, riscv64) tests all of its wheels
#   (wheel_targets in scripts/debian_trees.sh), a wheel's name (cp315-i686) that one; default: x86_64 i686.
#   Each runs on the interpreter it was built for: pyenv's CPython 3.11-3.13 for x86_64, else the
#   tree's python3.Y in the Debian tree of its architecture (3.11: bookworm; 3.13-3.15: unstable),
#   under qemu-user for a processor this machine cannot run. Run ci/wheels.sh first.
# Environment:
#   MOVRA_DIST_DIR     where the wheels are read from (default: dist/ in the repository)
#   MOVRA_TREE_ROOT    where the Debian trees live (default /var/cache/movra)
set -euo pipefail

REPO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
DIST=${MOVRA_DIST_DIR:-$REPO_ROOT/dist}

LOG_TAG=wheel-tests
# shellcheck source=scripts/lib.sh
source "$REPO_ROOT/scripts/lib.sh"
# shellcheck source=scripts/debian_trees.sh
source "$REPO_ROOT/scripts/debian_trees.sh"

[[ $(id -u) -eq 0 ]] || die "must run as root (debootstrap and chroot need it)"
TARGETS=()
for t in ${*:-x86_64 i686}; do
  if [[ $t == cp3* ]]; then TARGETS+=("$t"); else mapfile -t -O "${#TARGETS[@]}" TARGETS < <(wheel_targets "$t"); fi
done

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
# record WHEEL CPYTHON WHERE START LOG: one line of the closing table.
record() {
  local summary
  summary=$(grep -E '^=+ .*(passed|failed|error).* in [0-9.]+s' "$5" | tail -n1 | tr -d '=' | sed 's/^ *//;s/ *$//')
  RESULTS+=("$(printf '%5d s  %-64s %-7s %-22s %s' $((SECONDS - $4)) "$(basename "$1")" "$2" "$3" "$summary")")
}

# On a pyenv interpreter: a fresh venv, the wheel without the index, pytest and hypothesis from it.
test_on_pyenv() {
  local whl=$1 version=$2 start=$SECONDS py venv=$WORK/venv-$2 log_file=$WORK/log-$(basename "$1")
  py=$(pyenv_python "$version")
  log "$(basename "$whl") on $("$py" --version 2>&1) ($py)"
  ensure_venv "$venv" "$py" "$py"
  pip_install "$venv/bin/python" --quiet pytest hypothesis
  pip_install "$venv/bin/python" --quiet --no-deps --no-index "$whl"
  mkdir -p "$WORK/run-$version"
  # The check that movra comes from the installed wheel, then the suite; both run from an empty
  # folder, with the repository's tests copied elsewhere.
  (
    cd "$WORK/run-$version"
    check_venv_import "$venv/bin/python"
    run_pytest "$WORK/tests" "$venv/bin/python"
  ) 2>&1 | tee "$log_file"
  [[ ${PIPESTATUS[0]} -eq 0 ]] || die "the suite failed on $(basename "$whl")"
  record "$whl" "$("$py" -c 'import platform; print(platform.python_version())')" "pyenv" "$start" "$log_file"
}

# Under emulation one test is left out: under an address-space limit it copies a gigabyte of
# strings and parses 128 MB texts, which takes longer than its 300-second limit there; every
# native job runs it.
emulation_deselect() {
  deb_arch_is_foreign "$1" || return 0
  printf '%s\n' "-k 'not test_conversions_under_an_address_space_limit_raise_memoryerror'"
}

# In a Debian tree: the tree's python3.Y with its own pytest and hypothesis (a venv that sees
# the system's packages), the wheel installed without the index.
test_in_tree() {
  local whl=$1 deb_arch=$2 suite=$3 version=$4 start=$SECONDS tree log_file=$WORK/log-$(basename "$1")
  tree=$(tree_dir "$deb_arch" "$suite")
  lock_tree "$tree"
  ensure_arch_tree "$deb_arch" "$suite"
  log "$(basename "$whl") on python$version in $tree"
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
python$version -m venv --system-site-packages /movra-wheel/venv
pip_install /movra-wheel/venv/bin/python --quiet --no-deps --no-index /movra-wheel/wheel/*.whl
cd /movra-wheel/run
check_venv_import /movra-wheel/venv/bin/python
run_pytest /movra-wheel/tests /movra-wheel/venv/bin/python -- $(emulation_deselect "$deb_arch")
/movra-wheel/venv/bin/python -c 'import platform; print(platform.python_version())' >/movra-wheel/version
EOF
  mount_tree "$tree"
  run_in_tree "$tree" -- /bin/bash /movra-wheel/run.sh 2>&1 | tee "$log_file"
  local rc=${PIPESTATUS[0]}
  tree_cleanup
  exec 9>&-
  [[ $rc -eq 0 ]] || die "the suite failed on $(basename "$whl") in $tree"
  local where="$deb_arch $suite"
  ! deb_arch_is_foreign "$deb_arch" || where+=" (qemu)"
  record "$whl" "$(cat "$work/version")" "$where" "$start" "$log_file"
}

for t in "${TARGETS[@]}"; do
  read -r kind home <<<"$(wheel_home "$t")"
  whl=$(the_wheel "${t%%-*}" "${t#*-}")
  if [[ $kind == pyenv ]]; then
    test_on_pyenv "$whl" "$home"
  else
    # shellcheck disable=SC2086  # DEB_ARCH SUITE X.Y
    test_in_tree "$whl" $home
  fi
done

log "results (time, wheel, CPython, where, suite):"
printf '%s\n' "${RESULTS[@]}"

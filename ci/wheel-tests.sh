#!/usr/bin/env bash
# Each wheel in dist/ tested where it ships (ci/wheel-suite.sh): on the interpreter it was built
# for, pyenv's CPython 3.11-3.13 for x86_64, else the tree's python3.Y in the Debian tree of its
# architecture (3.11: bookworm; 3.13-3.15: unstable), under qemu-user for a processor this
# machine cannot run (the wheel matrix, WHEELS in scripts/wheel_tools.sh).
#
# Usage (as root): bash ci/wheel-tests.sh [PROCESSOR | WHEEL]...
#   a processor (x86_64, i686, aarch64, armv7l, ppc64le, s390x, riscv64) tests all of its wheels,
#   a wheel's name (cp315-i686) that one; default: x86_64 i686. Run ci/wheels.sh first.
set -euo pipefail

REPO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
DIST=$REPO_ROOT/dist
LOG_TAG=wheel-tests
# shellcheck source=scripts/lib.sh
source "$REPO_ROOT/scripts/lib.sh"
# shellcheck source=scripts/debian_trees.sh
source "$REPO_ROOT/scripts/debian_trees.sh"
# shellcheck source=scripts/wheel_tools.sh
source "$REPO_ROOT/scripts/wheel_tools.sh"

(($#)) || set -- x86_64 i686
mapfile -t TARGETS < <(wheel_targets "$@")

# the_wheel WHEEL: its one file in dist/.
the_wheel() {
  local tag=${1%%-*} found
  found=("$DIST"/movra-*-"$tag"-"$tag"-*_"${1#*-}".whl)
  [[ ${#found[@]} -eq 1 && -f ${found[0]} ]] || die "expected one $1 wheel in $DIST (run ci/wheels.sh)"
  printf '%s\n' "${found[0]}"
}

# The pyenv wheels are tested here; a tree's wheels are gathered, to run in one visit to the tree.
declare -A TREE_INPUTS TREE_STEPS
TREE_ORDER=()
for t in "${TARGETS[@]}"; do
  whl=$(the_wheel "$t")
  wheel_home "$t"
  if [[ $WHEEL_HOME == pyenv ]]; then
    PYTHON=$(pyenv_python "$WHEEL_PYTHON") bash "$REPO_ROOT/ci/wheel-suite.sh" "$whl"
    continue
  fi
  [[ -v TREE_STEPS[$WHEEL_HOME] ]] || TREE_ORDER+=("$WHEEL_HOME")
  TREE_INPUTS[$WHEEL_HOME]+=" $whl"
  TREE_STEPS[$WHEEL_HOME]+="PYTHON=python$WHEEL_PYTHON bash ci/wheel-suite.sh /movra/in/$(basename "$whl");"
done
for tree in "${TREE_ORDER[@]}"; do
  inputs=()
  for whl in ${TREE_INPUTS[$tree]}; do inputs+=(--input "$whl"); done
  IFS=';' read -ra steps <<<"${TREE_STEPS[$tree]}"
  run_in_tree "$tree" "${inputs[@]}" -- "${steps[@]}"
done
log "passed: ${TARGETS[*]}"

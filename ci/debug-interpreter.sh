#!/usr/bin/env bash
# Reference-leak job: movra built for Debian's debug interpreter (python3.14-dbg, in the amd64
# Debian unstable tree), checked to be a debug build (Py_DEBUG), then every public operation in a
# loop with the interpreter's reference and block counts required flat (tests/debug/refleak.py),
# and the reference tracer's check of refused texts where the interpreter has it.
#
# Usage (as root): bash ci/debug-interpreter.sh
# Environment: MOVRA_REFLEAK_ARGS, more options for tests/debug/refleak.py (--rounds, --loops).
set -euo pipefail

REPO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
ARCH=amd64
PY=3.14
LOG_TAG=debug-interpreter
# shellcheck source=scripts/lib.sh
source "$REPO_ROOT/scripts/lib.sh"
# shellcheck source=scripts/debian_trees.sh
source "$REPO_ROOT/scripts/debian_trees.sh"

# The job proper, inside the tree, where the repository's copy is REPO_ROOT.
inside_tree() {
  local start=$SECONDS vpy module imports
  export MOVRA_PIP_OFFLINE=/movra/wheels
  need_debs "python$PY-dbg"
  cd "$REPO_ROOT"
  ensure_venv "$REPO_ROOT/.venv-dbg" "python${PY}d" "/usr/bin/python${PY}d"
  vpy=$REPO_ROOT/.venv-dbg/bin/python
  log "building movra for $("$vpy" -c 'import sys; print(sys.version)')"
  MOVRA_WERROR=ON install_movra "$vpy" --quiet
  mkdir -p /movra/run
  cd /movra/run
  check_venv_import "$vpy"
  module=$("$vpy" -c 'import movra; print(movra.__file__)')
  # The debug headers are symbolic links to the release ones beside their own pyconfig.h: a build
  # that found the release pyconfig.h would count no references. A debug build's reference
  # counting calls into the interpreter.
  imports=$(nm -D --undefined-only "$module")
  if ! grep -qE '_Py_(INCREF_IncRefTotal|DECREF_DecRefTotal|NegativeRefcount)' <<<"$imports"; then
    die "$module was not built with Py_DEBUG (it does not count references)"
  fi
  log "$(basename "$module") is a Py_DEBUG build"
  log "built in $((SECONDS - start)) s"
  start=$SECONDS
  # shellcheck disable=SC2086  # the options are words
  "$vpy" "$REPO_ROOT/tests/debug/refleak.py" ${MOVRA_REFLEAK_ARGS:-}
  log "leak check in $((SECONDS - start)) s"
}
if [[ ${1:-} == --inside-tree ]]; then
  inside_tree
  exit 0
fi

[[ $(id -u) -eq 0 ]] || die "must run as root (chroot needs it)"
CHROOT_DIR=$(tree_dir "$ARCH")
trap tree_cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

main() {
  local start=$SECONDS work
  lock_tree "$CHROOT_DIR"
  ensure_arch_tree "$ARCH"
  # The repository's files (tracked plus untracked-but-not-ignored) and the build backend's
  # wheels (the tree has no package index), replacing what an earlier job left there.
  work=$CHROOT_DIR/movra
  rm -rf --one-file-system "$work"
  mkdir -p "$work/repo"
  (cd "$REPO_ROOT" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [[ -e $f ]] && printf '%s\0' "$f"; done |
    tar --null -T - -cf -) | tar -C "$work/repo" -xf -
  python3 -m pip download -q --disable-pip-version-check --only-binary=:all: --python-version "$PY" \
    -d "$work/wheels" scikit-build-core
  mount_tree "$CHROOT_DIR"
  run_in_tree "$CHROOT_DIR" MOVRA_REFLEAK_ARGS="${MOVRA_REFLEAK_ARGS:-}" -- \
    /bin/bash /movra/repo/ci/debug-interpreter.sh --inside-tree
  tree_cleanup
  log "debug-interpreter job passed in $((SECONDS - start)) s"
}

main "$@"

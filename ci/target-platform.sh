#!/usr/bin/env bash
# Target-platform job: the host's stage scripts run in a 32-bit Debian unstable (i386) tree with Python 3.14.
# The same job runs the source build on another tree's CPython (MOVRA_TARGET_ARCH, MOVRA_TARGET_PYTHON):
# CI builds with warnings as errors and runs the Python suite on CPython 3.15 in the amd64 tree.
#
# Usage (as root): bash ci/target-platform.sh
# Stages, inside the tree, on a copy of the repository (tracked plus untracked-but-not-ignored
# files), with the tree's own toolchain:
#   1. scripts/test.sh: movra built and installed with warnings as errors, the Python suite
#      against the installed module, the C++ suite;
#   2. the leak soak (100000 cycles) on the installed module;
#   3. ci/sanitize.sh: the Python suite under ASan and UBSan, for memory errors and undefined
#      behaviour on a 32-bit build (leaks are checked on the host, where ci/lsan.supp fits);
#   with MOVRA_TARGET_EXTRA=1 also tests/fuzz/run.sh 60 and ci/valgrind.sh (clang and valgrind
#   are added to the tree on demand); with MOVRA_TARGET_BENCH=1 also bench/run.sh.
# The tree has no package index: what pip installs there (the build backend, and packaging and
# semver for the benchmark) is fetched on the host and handed over as MOVRA_PIP_OFFLINE.
# Environment:
#   MOVRA_CHROOT_DIR     where the i386 tree lives (default /var/cache/movra/i386-sid); it is
#                        built once with debootstrap and reused while it is complete
#   MOVRA_DEBIAN_MIRROR  Debian mirror for debootstrap (default: the Debian host in the machine's
#                        apt sources, else http://deb.debian.org/debian)
#   MOVRA_CHROOT_REBUILD=1  throw the tree away and bootstrap it again
#   MOVRA_TARGET_EXTRA=1    add the fuzzing and valgrind stages
#   MOVRA_TARGET_BENCH=1    add the benchmark, with bench.py's options from MOVRA_BENCH_ARGS
#   MOVRA_TARGET_ARCH, MOVRA_TARGET_PYTHON  another Debian unstable tree and CPython (default
#                        i386 and 3.14; the tree must carry that CPython: see tree_pythons)
#   MOVRA_TARGET_SUITE_ONLY=1  stage 1 alone, without the C++ suite (the build with warnings as
#                        errors and the Python suite)
#   MOVRA_TARGET_BENCH=only the benchmark alone
#   MOVRA_BENCH_WHEEL=FILE  the benchmark measures this wheel of movra (ci/wheels.sh) installed in
#                        the tree, not the checkout built there
set -euo pipefail

REPO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
ARCH=${MOVRA_TARGET_ARCH:-i386}
PY=${MOVRA_TARGET_PYTHON:-3.14}
LOG_TAG=target-platform
# shellcheck source=scripts/lib.sh
source "$REPO_ROOT/scripts/lib.sh"
# shellcheck source=scripts/debian_trees.sh
source "$REPO_ROOT/scripts/debian_trees.sh"

# stage NAME COMMAND...: one step inside the tree, timed.
STAGE_TIMES=()
stage() {
  local name=$1 start=$SECONDS
  shift
  log "== $name (python$PY, $ARCH) =="
  "$@"
  STAGE_TIMES+=("$(printf '%5d s  %s' $((SECONDS - start)) "$name")")
}

# The leak soak with the module scripts/test.sh installed, from an empty folder.
leak_soak() {
  local version
  version=$(python$PY -c 'import platform; print(platform.python_version())')
  mkdir -p /movra/run
  (cd /movra/run && "$REPO_ROOT/.venv-test-$version/bin/python" "$REPO_ROOT/tests/soak/leak_soak.py" 100000)
}

# The job proper, run by this same script inside the tree, where the repository's copy is REPO_ROOT.
inside_tree() {
  export PYTHON=python$PY MOVRA_PIP_OFFLINE=/movra/wheels
  "$PYTHON" -c 'import sys, struct; print(sys.version); print(struct.calcsize("P") * 8, "bit")'
  echo "g++: $(g++ --version | head -n1)"
  echo "cmake: $(cmake --version | head -n1)"
  cd "$REPO_ROOT"
  if [[ ${MOVRA_TARGET_BENCH:-0} == only ]]; then
    # shellcheck disable=SC2086  # the options are words
    stage "benchmark${MOVRA_BENCH_WHEEL:+ of $(basename "$MOVRA_BENCH_WHEEL")}" bash bench/run.sh ${MOVRA_BENCH_ARGS:-}
    return
  fi
  if [[ ${MOVRA_TARGET_SUITE_ONLY:-0} == 1 ]]; then
    stage "build with warnings as errors, Python suite" env MOVRA_SKIP_CPP_TESTS=1 bash scripts/test.sh
    return
  fi
  stage "build, Python and C++ suites" bash scripts/test.sh
  stage "leak soak" leak_soak
  stage "Python suite under ASan + UBSan" env MOVRA_SANITIZE_LEAKS=0 bash ci/sanitize.sh
  if [[ ${MOVRA_TARGET_EXTRA:-0} == 1 ]]; then
    stage "libFuzzer, 60 s per target" env MOVRA_FUZZ_DIR=/movra/fuzz bash tests/fuzz/run.sh 60
    stage "valgrind memcheck of the Python suite" bash ci/valgrind.sh
  fi
  if [[ ${MOVRA_TARGET_BENCH:-0} == 1 ]]; then
    # shellcheck disable=SC2086  # the options are words
    stage "benchmark${MOVRA_BENCH_WHEEL:+ of $(basename "$MOVRA_BENCH_WHEEL")}" bash bench/run.sh ${MOVRA_BENCH_ARGS:-}
  fi
  log "stages:"
  printf '%s\n' "${STAGE_TIMES[@]}"
}
if [[ ${1:-} == --inside-tree ]]; then
  inside_tree
  exit 0
fi

CHROOT_DIR=$(tree_dir "$ARCH")
[[ $(id -u) -eq 0 ]] || die "must run as root (debootstrap and chroot need it)"
[[ $CHROOT_DIR == /* && $CHROOT_DIR != / ]] || die "MOVRA_CHROOT_DIR must be an absolute path other than /: '$CHROOT_DIR'"
case "$CHROOT_DIR/" in
  "$REPO_ROOT"/*) die "MOVRA_CHROOT_DIR must lie outside the repository ($REPO_ROOT)" ;;
esac

trap tree_cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Puts the repository's files (tracked plus untracked-but-not-ignored, so build/ and venvs stay
# out; the test data in tests/data comes with them) and the wheels pip will need into the tree,
# replacing whatever an earlier run left there.
copy_inputs() {
  local work=$CHROOT_DIR/movra wheels=(scikit-build-core)
  rm -rf --one-file-system "$work"
  mkdir -p "$work/repo"
  if git -C "$REPO_ROOT" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$REPO_ROOT" && git ls-files -z --cached --others --exclude-standard |
      while IFS= read -r -d '' f; do [[ -e $f ]] && printf '%s\0' "$f"; done |
      tar --null -T - -cf -) | tar -C "$work/repo" -xf -
  else
    tar -C "$REPO_ROOT" --exclude=./build --exclude='./.venv*' --exclude=.git \
      --exclude=__pycache__ -cf - . | tar -C "$work/repo" -xf -
  fi
  # The benchmark's peers are pure Python.
  [[ ${MOVRA_TARGET_BENCH:-0} == 0 ]] || wheels+=(packaging semver)
  if [[ -n ${MOVRA_BENCH_WHEEL:-} ]]; then
    mkdir -p "$work/bench-wheel"
    cp "$MOVRA_BENCH_WHEEL" "$work/bench-wheel/"
  fi
  python3 -m pip download -q --disable-pip-version-check --only-binary=:all: --python-version "$PY" \
    -d "$work/wheels" "${wheels[@]}"
  # The refusal rows' other pure-Python peers, where the index has them; bench/run.sh leaves out
  # (and names) any that does not install from what is there.
  if [[ ${MOVRA_TARGET_BENCH:-0} != 0 ]]; then
    python3 -m pip download -q --disable-pip-version-check --only-binary=:all: --python-version "$PY" \
      -d "$work/wheels" semantic-version ||
      log "note: semantic-version could not be fetched for Python $PY; its refusal row is left out"
  fi
}

main() {
  local start=$SECONDS
  lock_tree "$CHROOT_DIR"
  ensure_arch_tree "$ARCH"
  copy_inputs
  mount_tree "$CHROOT_DIR"
  run_in_tree "$CHROOT_DIR" \
    MOVRA_TARGET_BENCH="${MOVRA_TARGET_BENCH:-0}" MOVRA_BENCH_ARGS="${MOVRA_BENCH_ARGS:-}" \
    MOVRA_TARGET_EXTRA="${MOVRA_TARGET_EXTRA:-0}" MOVRA_TARGET_ARCH="$ARCH" MOVRA_TARGET_PYTHON="$PY" \
    MOVRA_TARGET_SUITE_ONLY="${MOVRA_TARGET_SUITE_ONLY:-0}" \
    MOVRA_BENCH_WHEEL="${MOVRA_BENCH_WHEEL:+/movra/bench-wheel/$(basename "$MOVRA_BENCH_WHEEL")}" -- /bin/bash /movra/repo/ci/target-platform.sh --inside-tree
  tree_cleanup
  log "target-platform job passed in $((SECONDS - start)) s"
}

main "$@"

#!/usr/bin/env bash
# Target-platform job: builds and tests movra in a 32-bit Debian unstable (i386) chroot with Python 3.14.
#
# Usage (as root): bash ci/target-platform.sh
# Environment:
#   MOVRA_CHROOT_DIR     where the i386 tree lives (default /var/cache/movra/i386-sid); it is
#                        built once with debootstrap and reused while it is complete
#   MOVRA_DEBIAN_MIRROR  Debian mirror for debootstrap (default: the Debian host in the machine's
#                        apt sources, else http://deb.debian.org/debian)
#   MOVRA_CHROOT_REBUILD=1  throw the tree away and bootstrap it again
set -euo pipefail

REPO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
ARCH=i386
log() { printf '[target-platform] %s\n' "$*"; }
die() { printf '[target-platform] ERROR: %s\n' "$*" >&2; exit 1; }
# shellcheck source=scripts/lib.sh
source "$REPO_ROOT/scripts/lib.sh"
# The tree and what goes into it are shared with the wheel tests (scripts/lib.sh).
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
# out; the test data in tests/data comes with them) into the tree, replacing whatever an earlier
# run left there.
copy_inputs() {
  local work=$CHROOT_DIR/movra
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
  if [[ ${MOVRA_TARGET_BENCH:-0} == 1 ]]; then
    # The benchmark's peers are pure Python: fetched here, with the host's package index set-up,
    # and installed inside from these files.
    python3 -m pip download -q --disable-pip-version-check --no-deps --only-binary=:all: \
      -d "$work/wheels" packaging semver
  fi
  cat >"$work/run.sh" <<'EOF'
# Runs inside the i386 chroot: reports the interpreter, builds with the tree's own toolchain, runs both suites.
set -euo pipefail
cd /movra
python3.14 -c 'import sys,struct,platform; print(sys.version); print(struct.calcsize("P")*8, "bit")'
echo "g++: $(g++ --version | head -n1)"
echo "cmake: $(cmake --version | head -n1)"

build_tests=OFF
if compgen -G '/movra/repo/tests/cpp/*.cpp' >/dev/null; then build_tests=ON; fi
cmake -S /movra/repo -B /movra/build -G Ninja \
  -DCMAKE_BUILD_TYPE=Release \
  -DPython_EXECUTABLE=/usr/bin/python3.14 \
  -DMOVRA_WERROR=ON \
  -DMOVRA_BUILD_MODULE=ON \
  -DMOVRA_BUILD_TESTS=$build_tests
cmake --build /movra/build

echo "== Python tests (python3.14, i386) =="
mkdir -p /movra/run
cd /movra/run
PYTHONPATH=/movra/build python3.14 -c 'import movra; print("movra from", movra.__file__)'
rc=0
PYTHONPATH=/movra/build python3.14 -m pytest -p no:cacheprovider \
  -c /movra/repo/pyproject.toml --rootdir /movra/repo /movra/repo/tests/python || rc=$?
if [[ $rc -eq 5 ]]; then
  echo "warning: pytest collected no tests"
elif [[ $rc -ne 0 ]]; then
  exit "$rc"
fi

echo "== C++ tests (i386) =="
if [[ $build_tests == ON ]]; then
  /movra/build/movra_cpp_tests
else
  echo "warning: no C++ test sources in tests/cpp"
fi

echo "== leak soak (python3.14, i386) =="
cd /movra/run
PYTHONPATH=/movra/build python3.14 /movra/repo/tests/soak/leak_soak.py 100000

echo "== Python tests under ASan + UBSan (python3.14, i386) =="
cmake -S /movra/repo -B /movra/build-sanitize -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPython_EXECUTABLE=/usr/bin/python3.14 \
  -DMOVRA_SANITIZE=ON \
  -DMOVRA_BUILD_TESTS=OFF
cmake --build /movra/build-sanitize
mkdir -p /movra/sanitizer-logs
rc=0
# Leaks are checked on the host (with the interpreter's own noise suppressed); here the
# sanitizers look for memory errors and undefined behaviour on a 32-bit build.
LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libubsan.so)" \
  ASAN_OPTIONS="detect_leaks=0:halt_on_error=1:allocator_may_return_null=1:log_path=/movra/sanitizer-logs/asan" \
  UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=/movra/sanitizer-logs/ubsan" \
  PYTHONMALLOC=malloc PYTHONPATH=/movra/build-sanitize \
  python3.14 -m pytest -p no:cacheprovider -q -c /movra/repo/pyproject.toml --rootdir /movra/repo \
  /movra/repo/tests/python || rc=$?
if compgen -G '/movra/sanitizer-logs/*' >/dev/null; then
  cat /movra/sanitizer-logs/*
  echo "sanitizer reports found"
  exit 1
fi
[[ $rc -eq 0 ]] || exit "$rc"

if [[ ${MOVRA_TARGET_EXTRA:-0} == 1 ]]; then
  # libFuzzer and valgrind on the 32-bit build; their packages are added to the tree on demand.
  if ! command -v valgrind >/dev/null || ! command -v clang++ >/dev/null; then
    apt-get -o Acquire::Check-Valid-Until=false update -qq
    DEBIAN_FRONTEND=noninteractive apt-get -o Acquire::Check-Valid-Until=false install -y -qq \
      --no-install-recommends valgrind clang libclang-rt-dev
  fi
  echo "== libFuzzer, 60 s per target (i386) =="
  (cd /movra/repo && MOVRA_FUZZ_DIR=/movra/fuzz bash tests/fuzz/run.sh 60)
  echo "== valgrind memcheck of the Python suite (python3.14, i386) =="
  cd /movra/run
  PYTHONMALLOC=malloc PYTHONPATH=/movra/build valgrind --leak-check=full \
    --show-leak-kinds=definite --errors-for-leak-kinds=definite --num-callers=40 \
    --log-file=/movra/valgrind.log python3.14 -m pytest -q -p no:cacheprovider \
    -c /movra/repo/pyproject.toml --rootdir /movra/repo /movra/repo/tests/python \
    --ignore=/movra/repo/tests/python/test_threads.py --ignore=/movra/repo/tests/python/test_nomemory.py \
    -k 'not corpus and not ten_megabyte and not address_space_limit'
  grep -E "definitely lost|ERROR SUMMARY" /movra/valgrind.log
  python3.14 - <<'PY'
import re, sys
log = open("/movra/valgrind.log").read()
records = re.split(r"\n==\d+== \n", log)
ours = [r for r in records if "movra.cpython" in r and (
    "definitely lost" in r or re.search(r"Invalid (read|write)|uninitialised|Invalid free|Mismatched", r))]
print(f"valgrind records with our frames: {len(ours)}")
for r in ours[:3]:
    print(r)
sys.exit(1 if ours else 0)
PY
fi

if [[ ${MOVRA_TARGET_BENCH:-0} == 1 ]]; then
  echo "== benchmark (python3.14, i386) =="
  case " ${MOVRA_BENCH_ARGS:-} " in
    *" --instructions "* | *" --count "*)
      # Instruction counts come from callgrind, added to the tree on demand.
      if ! command -v valgrind >/dev/null; then
        apt-get -o Acquire::Check-Valid-Until=false update -qq
        DEBIAN_FRONTEND=noninteractive apt-get -o Acquire::Check-Valid-Until=false install -y -qq \
          --no-install-recommends valgrind
      fi
      ;;
  esac
  python3.14 -m venv /movra/bench-venv
  /movra/bench-venv/bin/python -m pip install -q --disable-pip-version-check --no-index \
    --find-links /movra/wheels packaging semver
  PYTHONPATH=/movra/build /movra/bench-venv/bin/python /movra/repo/bench/bench.py ${MOVRA_BENCH_ARGS:-}
fi
EOF
}

main() {
  local start=$SECONDS
  lock_tree "$CHROOT_DIR"
  ensure_arch_tree "$ARCH"
  copy_inputs
  mount_tree "$CHROOT_DIR"
  run_in_tree "$CHROOT_DIR" \
    MOVRA_TARGET_BENCH="${MOVRA_TARGET_BENCH:-0}" MOVRA_BENCH_ARGS="${MOVRA_BENCH_ARGS:-}" \
    MOVRA_TARGET_EXTRA="${MOVRA_TARGET_EXTRA:-0}" -- /bin/bash /movra/run.sh
  tree_cleanup
  log "target-platform job passed in $((SECONDS - start)) s"
}

main "$@"

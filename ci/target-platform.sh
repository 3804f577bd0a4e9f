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
CHROOT_DIR=${MOVRA_CHROOT_DIR:-/var/cache/movra/i386-sid}
SUITE=sid
ARCH=i386
# Everything the job needs goes into --include: the suite's Release file may be past its
# Valid-Until date, so the tree is made complete by debootstrap alone, without apt inside.
PACKAGES=(
  python3.14-dev python3.14-venv
  g++ cmake ninja-build
  python3-pytest python3-hypothesis
  libgtest-dev
)
# Bumped whenever the way the tree is made changes, so that an old tree is rebuilt.
STAMP_TEXT="movra chroot v1 arch=$ARCH suite=$SUITE variant=minbase include=${PACKAGES[*]}"
STAMP_FILE=.movra-chroot-stamp

log() { printf '[target-platform] %s\n' "$*"; }
die() { printf '[target-platform] ERROR: %s\n' "$*" >&2; exit 1; }

[[ $(id -u) -eq 0 ]] || die "must run as root (debootstrap and chroot need it)"
[[ $CHROOT_DIR == /* && $CHROOT_DIR != / ]] || die "MOVRA_CHROOT_DIR must be an absolute path other than /: '$CHROOT_DIR'"
case "$CHROOT_DIR/" in
  "$REPO_ROOT"/*) die "MOVRA_CHROOT_DIR must lie outside the repository ($REPO_ROOT)" ;;
esac

# Finds the Debian mirror the machine's own apt uses, so debootstrap talks to a host known to be reachable.
debian_mirror() {
  if [[ -n ${MOVRA_DEBIAN_MIRROR:-} ]]; then
    printf '%s\n' "${MOVRA_DEBIAN_MIRROR%/}"
    return
  fi
  local files=() f url
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [[ -f $f ]] && files+=("$f")
  done
  url=""
  if ((${#files[@]})); then
    # Lines that are comments are skipped; the archive proper ends in /debian (not -security/-ports).
    url=$(grep -hv '^[[:space:]]*#' "${files[@]}" | grep -oE 'https?://[^[:space:]]+/debian/?([[:space:]]|$)' |
      head -n1 | tr -d '[:space:]' || true)
  fi
  url=${url%/}
  printf '%s\n' "${url:-http://deb.debian.org/debian}"
}

# Mount points the job creates inside the tree; undone on every way out.
MOUNTS=()
cleanup() {
  local i
  for ((i = ${#MOUNTS[@]} - 1; i >= 0; i--)); do
    if mountpoint -q "${MOUNTS[i]}"; then
      umount "${MOUNTS[i]}" || umount -l "${MOUNTS[i]}" || log "warning: could not unmount ${MOUNTS[i]}"
    fi
  done
  MOUNTS=()
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Refuses to delete a tree that still has anything mounted below it (that would reach the host).
remove_tree() {
  local dir=$1 m
  [[ -e $dir ]] || return 0
  while read -r m; do
    [[ -n $m ]] || continue
    umount -l "$m" 2>/dev/null || true
  done < <(findmnt -rn -o TARGET | grep -F "$dir/" | sort -r || true)
  if findmnt -rn -o TARGET | grep -qF "$dir/"; then
    die "something is still mounted under $dir; not deleting it"
  fi
  rm -rf --one-file-system "$dir"
}

ensure_host_tools() {
  local missing=()
  command -v debootstrap >/dev/null || missing+=(debootstrap)
  [[ -s /usr/share/keyrings/debian-archive-keyring.gpg ]] || missing+=(debian-archive-keyring)
  command -v findmnt >/dev/null || missing+=(util-linux)
  if ((${#missing[@]})); then
    log "installing host packages: ${missing[*]}"
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
  fi
}

ensure_tree() {
  if [[ ${MOVRA_CHROOT_REBUILD:-0} != 1 && -f $CHROOT_DIR/$STAMP_FILE &&
    $(cat "$CHROOT_DIR/$STAMP_FILE") == "$STAMP_TEXT" && -x $CHROOT_DIR/usr/bin/python3.14 ]]; then
    log "reusing $CHROOT_DIR"
    return
  fi
  ensure_host_tools
  local mirror partial include start
  mirror=$(debian_mirror)
  partial="$CHROOT_DIR.partial"
  include=$(IFS=,; printf '%s' "${PACKAGES[*]}")
  mkdir -p "$(dirname "$CHROOT_DIR")"
  remove_tree "$partial"
  log "bootstrapping Debian $SUITE/$ARCH from $mirror into $CHROOT_DIR"
  start=$SECONDS
  debootstrap --arch="$ARCH" --variant=minbase --include="$include" \
    --keyring=/usr/share/keyrings/debian-archive-keyring.gpg \
    "$SUITE" "$partial" "$mirror"
  printf '%s\n' "$STAMP_TEXT" >"$partial/$STAMP_FILE"
  # The tree only appears under its final name once it is complete.
  remove_tree "$CHROOT_DIR"
  mv "$partial" "$CHROOT_DIR"
  log "debootstrap took $((SECONDS - start)) s"
}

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
    --ignore=/movra/repo/tests/python/test_threads.py \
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

mount_tree() {
  mount -t proc proc "$CHROOT_DIR/proc"
  MOUNTS+=("$CHROOT_DIR/proc")
  mount --bind /dev "$CHROOT_DIR/dev"
  MOUNTS+=("$CHROOT_DIR/dev")
}

run_in_tree() {
  chroot "$CHROOT_DIR" /usr/bin/env -i \
    HOME=/root LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=dumb \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    CI="${CI:-}" \
    MOVRA_TARGET_BENCH="${MOVRA_TARGET_BENCH:-0}" MOVRA_BENCH_ARGS="${MOVRA_BENCH_ARGS:-}" \
    MOVRA_TARGET_EXTRA="${MOVRA_TARGET_EXTRA:-0}" \
    /bin/bash /movra/run.sh
}

main() {
  local start=$SECONDS lock_dir
  lock_dir=$(dirname "$CHROOT_DIR")
  mkdir -p "$lock_dir"
  # One job at a time per tree: two runs would overwrite each other's copy and mounts.
  exec 9>"$CHROOT_DIR.lock"
  flock -w 3600 9 || die "could not lock $CHROOT_DIR.lock"
  ensure_tree
  copy_inputs
  mount_tree
  run_in_tree
  cleanup
  log "target-platform job passed in $((SECONDS - start)) s"
}

main "$@"

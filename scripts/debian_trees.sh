# shellcheck shell=bash
# The Debian trees the jobs of other architectures and Pythons run in (one table, DEBIAN_TREES),
# and run_in_tree, the one way a job runs its steps inside one.
# Sourced after scripts/lib.sh, whose log, die and need_debs it uses.
declare -F need_debs >/dev/null || { echo "source scripts/lib.sh before ${BASH_SOURCE[0]}" >&2; return 1; }

# --- Debian trees (debootstrap + chroot) -------------------------------------------------------
# Used by the jobs that run in a Debian tree (unstable, or Debian 12 "bookworm" for CPython 3.11)
# of another architecture or Python. They need root. A tree is made complete by debootstrap
# alone (everything goes into --include: the suite's Release file may be past its Valid-Until
# date, so apt is not run inside), appears under its final name only once complete, and is reused
# while its stamp (TREE_STAMP_FILE, in scripts/lib.sh) matches.

# debian_mirror: the Debian mirror the machine's own apt uses, so debootstrap talks to a host
# known to be reachable ($MOVRA_DEBIAN_MIRROR wins; else http://deb.debian.org/debian).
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

# Mount points made inside trees; tree_cleanup undoes them (callers put it in their EXIT trap).
TREE_MOUNTS=()
tree_cleanup() {
  local i
  for ((i = ${#TREE_MOUNTS[@]} - 1; i >= 0; i--)); do
    if mountpoint -q "${TREE_MOUNTS[i]}"; then
      umount "${TREE_MOUNTS[i]}" || umount -l "${TREE_MOUNTS[i]}" || log "warning: could not unmount ${TREE_MOUNTS[i]}"
    fi
  done
  TREE_MOUNTS=()
}

# remove_tree DIR refuses to delete a tree that still has anything mounted below it (that would
# reach the host).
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

# deb_arch_is_foreign ARCH: true when the host cannot run ARCH's programs natively.
deb_arch_is_foreign() {
  case "$(uname -m):$1" in
    x86_64:amd64 | x86_64:i386 | i?86:i386 | aarch64:arm64 | s390x:s390x) return 1 ;;
  esac
  return 0
}

# ensure_emulation ARCH: for an architecture the host cannot run, Debian's qemu-user-static is
# installed and binfmt_misc mounted and enabled, so that chroot into such a tree just works.
ensure_emulation() {
  local arch=$1 qemu
  deb_arch_is_foreign "$arch" || return 0
  case $arch in
    arm64) qemu=aarch64 ;;
    armhf | armel) qemu=arm ;;
    ppc64el) qemu=ppc64le ;;
    *) qemu=$arch ;;
  esac
  need_debs qemu-user-static binfmt-support
  # Another job may mount it at the same moment.
  mountpoint -q /proc/sys/fs/binfmt_misc || mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc ||
    mountpoint -q /proc/sys/fs/binfmt_misc || die "cannot mount binfmt_misc"
  if [[ ! -e /proc/sys/fs/binfmt_misc/qemu-$qemu ]]; then
    update-binfmts --enable "qemu-$qemu" || true
  fi
  [[ -e /proc/sys/fs/binfmt_misc/qemu-$qemu ]] ||
    die "binfmt_misc has no qemu-$qemu entry: cannot run $arch programs"
  # The interpreter must be opened when registered (flag F), or chroot could not reach it.
  grep -q '^flags:.*F' "/proc/sys/fs/binfmt_misc/qemu-$qemu" ||
    die "qemu-$qemu is registered without the F flag; chroot into a $arch tree would not find it"
}

# ensure_debian_tree DIR ARCH SUITE PACKAGE...: a Debian SUITE (sid, bookworm) minbase tree of
# ARCH at DIR with the packages, made with debootstrap unless one made the same way is there
# already ($MOVRA_CHROOT_REBUILD=1 makes it again). One job at a time makes a given tree: another
# that wants it meanwhile waits, then finds it made.
ensure_debian_tree() {
  local dir=$1 arch=$2 suite=$3
  shift 3
  local stamp stamp_file=$TREE_STAMP_FILE
  # The stamp names how the tree was made; an old tree made otherwise is rebuilt.
  stamp="movra chroot v1 arch=$arch suite=$suite variant=minbase include=$*"
  [[ $dir == /* && $dir != / ]] || die "a tree must have an absolute path other than /: '$dir'"
  case "$dir/" in
    "$REPO_ROOT"/*) die "a Debian tree must lie outside the repository ($REPO_ROOT): $dir" ;;
  esac
  ensure_emulation "$arch"
  mkdir -p "$(dirname "$dir")"
  exec 8>"$dir.make-lock"
  flock -w 7200 8 || die "could not lock $dir.make-lock"
  if [[ ${MOVRA_CHROOT_REBUILD:-0} != 1 && -f $dir/$stamp_file && $(cat "$dir/$stamp_file") == "$stamp" ]]; then
    exec 8>&-
    log "reusing $dir"
    return
  fi
  need_debs debootstrap debian-archive-keyring util-linux
  local mirror partial include start
  mirror=$(debian_mirror)
  partial="$dir.partial"
  include=$(IFS=,; printf '%s' "$*")
  remove_tree "$partial"
  log "bootstrapping Debian $suite/$arch from $mirror into $dir"
  start=$SECONDS
  debootstrap --arch="$arch" --variant=minbase --include="$include" \
    --keyring=/usr/share/keyrings/debian-archive-keyring.gpg \
    "$suite" "$partial" "$mirror"
  printf '%s\n' "$stamp" >"$partial/$stamp_file"
  remove_tree "$dir"
  mv "$partial" "$dir"
  exec 8>&-
  log "debootstrap of $suite/$arch took $((SECONDS - start)) s"
}

# lock_tree DIR: one job at a time per tree (two would overwrite each other's copies and
# mounts); the lock is held on descriptor 9 until the caller exits.
lock_tree() {
  mkdir -p "$(dirname "$1")"
  exec 9>"$1.lock"
  flock -w 3600 9 || die "could not lock $1.lock"
}

# mount_tree DIR: /proc and /dev inside the tree, undone by tree_cleanup.
mount_tree() {
  mount -t proc proc "$1/proc"
  TREE_MOUNTS+=("$1/proc")
  mount --bind /dev "$1/dev"
  TREE_MOUNTS+=("$1/dev")
}

# --- the trees ----------------------------------------------------------------------------------
# One line a tree: its name (ARCH for Debian unstable, ARCH-bookworm for Debian 12), the CPythons
# it carries, then after | what else it holds: a toolchain where a job builds movra in it, and
# for bookworm the package that provides python3.11-distutils (debootstrap does not resolve
# virtual packages, and bookworm's venv needs it). Every tree also gets pytest and hypothesis;
# the others only run an installed wheel (and give the wheel builds their headers). The package
# list, in this order, is part of the tree's stamp: a change of a line makes that tree again.
DEBIAN_TREES=(
  "i386            3.13 3.14 3.15 | g++ cmake ninja-build libgtest-dev"
  "amd64           3.14 3.15      | g++ cmake ninja-build"
  "s390x           3.14 3.15      | g++ cmake ninja-build libgtest-dev"
  "arm64           3.13 3.14 3.15 |"
  "armhf           3.14 3.15      |"
  "ppc64el         3.14 3.15      |"
  "riscv64         3.14 3.15      |"
  "i386-bookworm   3.11           | python3-distutils"
  "arm64-bookworm  3.11           | python3-distutils"
)

# tree_line TREE: sets TREE_ARCH, TREE_SUITE (sid or bookworm), TREE_PYTHONS (X.Y words) and
# TREE_EXTRA (package words) from the table.
tree_line() {
  local line name rest
  for line in "${DEBIAN_TREES[@]}"; do
    read -r name rest <<<"$line"
    [[ $name == "$1" ]] || continue
    TREE_ARCH=${name%-bookworm}
    TREE_SUITE=sid
    [[ $name != *-bookworm ]] || TREE_SUITE=bookworm
    read -ra TREE_PYTHONS <<<"${rest%%|*}"
    read -ra TREE_EXTRA <<<"${rest#*|}"
    return 0
  done
  die "no Debian tree $1 (one of: $(printf '%s\n' "${DEBIAN_TREES[@]}" | cut -d' ' -f1 | tr '\n' ' '))"
}

# tree_dir TREE: where the tree lives, $MOVRA_TREE_ROOT (default /var/cache/movra)/ARCH-SUITE.
tree_dir() {
  tree_line "$1"
  printf '%s\n' "${MOVRA_TREE_ROOT:-/var/cache/movra}/$TREE_ARCH-$TREE_SUITE"
}

# ensure_tree TREE: the tree, made with debootstrap if need be; prints nothing.
ensure_tree() {
  local dir v pkgs=()
  dir=$(tree_dir "$1")
  tree_line "$1"
  for v in "${TREE_PYTHONS[@]}"; do pkgs+=("python$v-dev" "python$v-venv"); done
  pkgs+=(python3-pytest python3-hypothesis "${TREE_EXTRA[@]}")
  ensure_debian_tree "$dir" "$TREE_ARCH" "$TREE_SUITE" "${pkgs[@]}"
}

# run_in_tree TREE [--input FILE]... [VAR=VALUE...] -- STEP...: runs each STEP, a shell command,
# in turn inside the Debian tree TREE (made first if need be), from a fresh copy of the
# repository at /movra/repo (tracked plus untracked-but-not-ignored files, so build/ and the
# venvs stay out), with a clean environment plus the VARs. One job at a time per tree: the tree
# stays locked until the steps end, and /proc and /dev are mounted only meanwhile. Each FILE is
# copied to /movra/in/. The tree has no package index: pip takes what it installs there (the
# build backend; packaging and semver for the benchmark; all pure Python) from /movra/wheels,
# fetched here beforehand (MOVRA_PIP_OFFLINE, see scripts/lib.sh). Under emulation one test is
# left out: under an address-space limit it copies a gigabyte of strings and parses 128 MB
# texts, which takes longer than its 300-second limit there; it holds nothing particular to an
# architecture, and every native job runs it.
run_in_tree() {
  local tree=$1 inputs=() vars=()
  shift
  while (($#)) && [[ $1 == --input ]]; do
    inputs+=("$2")
    shift 2
  done
  while (($#)) && [[ $1 != -- ]]; do
    vars+=("$1")
    shift
  done
  (($#)) || die "run_in_tree $tree: no -- before the steps"
  shift
  [[ $(id -u) -eq 0 ]] || die "must run as root (debootstrap and chroot need it)"
  (
    dir=$(tree_dir "$tree")
    trap tree_cleanup EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    lock_tree "$dir"
    ensure_tree "$tree"
    deb_arch_is_foreign "$TREE_ARCH" &&
      vars+=("PYTEST_ADDOPTS=-k 'not test_conversions_under_an_address_space_limit_raise_memoryerror'")
    rm -rf --one-file-system "$dir/movra"
    copy_repository "$dir/movra/repo"
    mkdir -p "$dir/movra/in"
    ((${#inputs[@]} == 0)) || cp "${inputs[@]}" "$dir/movra/in/"
    python3 -m pip download -q --disable-pip-version-check --only-binary=:all: --python-version 3.11 \
      -d "$dir/movra/wheels" scikit-build-core packaging semver
    # The benchmark's refusal rows take one more pure-Python peer where the index has it
    # (bench/run.sh names and leaves out a peer that does not install).
    python3 -m pip download -q --disable-pip-version-check --only-binary=:all: --python-version 3.11 \
      -d "$dir/movra/wheels" semantic-version ||
      log "note: semantic-version could not be fetched; its refusal row is left out in $tree"
    mount_tree "$dir"
    local step start
    for step in "$@"; do
      log "in $tree: $step"
      start=$SECONDS
      # shellcheck disable=SC2016  # the step is expanded in the tree
      chroot "$dir" /usr/bin/env -i \
        HOME=/root LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=dumb \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        CI="${CI:-}" MOVRA_PIP_OFFLINE=/movra/wheels "${vars[@]}" \
        /bin/bash -c 'set -eo pipefail; cd /movra/repo; step=$1; shift; eval "$step"' step "$step" ||
        die "in $tree: failed: $step"
      log "in $tree: $((SECONDS - start)) s: $step"
    done
  )
}

# copy_repository DEST: the repository's files (tracked plus untracked-but-not-ignored; outside
# a git checkout, all but build trees and venvs) at DEST, replacing whatever was there.
copy_repository() {
  rm -rf --one-file-system "$1"
  mkdir -p "$1"
  if git -C "$REPO_ROOT" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$REPO_ROOT" && git ls-files -z --cached --others --exclude-standard |
      while IFS= read -r -d '' f; do [[ -e $f ]] && printf '%s\0' "$f"; done |
      tar --null -T - -cf -) | tar -C "$1" -xf -
  else
    tar -C "$REPO_ROOT" --exclude=./build --exclude='./.venv*' --exclude=./dist --exclude=.git \
      --exclude=__pycache__ -cf - . | tar -C "$1" -xf -
  fi
}

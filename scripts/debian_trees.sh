# shellcheck shell=bash
# The Debian trees the jobs of other architectures and Pythons run in, and the wheel matrix that
# says which interpreter, pyenv's or a tree's, each wheel is built for and tested on.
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

# run_in_tree DIR [VAR=VALUE...] -- COMMAND...: runs COMMAND in the tree with a clean environment.
run_in_tree() {
  local dir=$1 vars=()
  shift
  while (($#)) && [[ $1 != -- ]]; do
    vars+=("$1")
    shift
  done
  shift
  chroot "$dir" /usr/bin/env -i \
    HOME=/root LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=dumb \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    CI="${CI:-}" "${vars[@]}" "$@"
}

# copy_test_inputs DEST: what the Python suite reads, and nothing else of the repository: the
# tests and their data, the examples they run, the README and docs/ whose examples they run, the pytest
# configuration (tracked plus untracked-but-not-ignored files only).
copy_test_inputs() {
  local dest=$1
  mkdir -p "$dest"
  (cd "$REPO_ROOT" && git ls-files -z --cached --others --exclude-standard -- tests/python tests/data examples pyproject.toml README.md docs |
    while IFS= read -r -d '' f; do [[ -e $f ]] && printf '%s\0' "$f"; done |
    tar --null -T - -cf -) | tar -C "$dest" -xf -
}

# The Debian trees the jobs share, one per architecture and suite, under $MOVRA_TREE_ROOT
# (default /var/cache/movra) as ARCH-SUITE (the unstable i386 one at $MOVRA_CHROOT_DIR when set).
# Unstable trees carry CPython 3.14 and 3.15 (arm64 and i386 3.13 too), bookworm trees 3.11.
# Trees that build movra get a toolchain; the others only run an installed wheel (and give their
# headers).
tree_dir() {
  local root=${MOVRA_TREE_ROOT:-/var/cache/movra} suite=${2:-sid}
  if [[ $1 == i386 && $suite == sid && -n ${MOVRA_CHROOT_DIR:-} ]]; then
    printf '%s\n' "$MOVRA_CHROOT_DIR"
  else
    printf '%s\n' "$root/$1-$suite"
  fi
}
# tree_pythons ARCH [SUITE]: the CPython versions (X.Y) the tree carries, one a line.
tree_pythons() {
  case ${2:-sid}:$1 in
    bookworm:*) echo 3.11 ;;
    sid:arm64 | sid:i386) printf '%s\n' 3.13 3.14 3.15 ;;
    sid:*) printf '%s\n' 3.14 3.15 ;;
    *) die "no Debian tree for $1 ${2:-sid}" ;;
  esac
}
tree_packages() {
  local v
  for v in $(tree_pythons "$@"); do printf 'python%s-dev python%s-venv ' "$v" "$v"; done
  echo python3-pytest python3-hypothesis
  # debootstrap does not resolve virtual packages: bookworm's venv needs the one that provides
  # python3.11-distutils.
  [[ ${2:-sid} != bookworm ]] || echo python3-distutils
  case ${2:-sid}:$1 in
    sid:i386 | sid:s390x) echo g++ cmake ninja-build libgtest-dev ;;
    sid:amd64) echo g++ cmake ninja-build ;;  # the source build on CPython 3.15
  esac
}
# ensure_arch_tree ARCH [SUITE]: the shared tree of ARCH and SUITE (default sid), made if
# needed; prints nothing.
ensure_arch_tree() {
  local pkgs
  read -ra pkgs <<<"$(tree_packages "$1" "${2:-sid}" | tr '\n' ' ')"
  ensure_debian_tree "$(tree_dir "$1" "${2:-sid}")" "$1" "${2:-sid}" "${pkgs[@]}"
}

# --- the wheel matrix ----------------------------------------------------------------------------
# A wheel is named cpXY-ARCH (cp314-aarch64). Each is built against the headers of, and tested on,
# the interpreter it ships for: pyenv's CPython for x86_64 3.11-3.13, else the Debian tree that
# carries that CPython for the architecture (3.11: bookworm; 3.13 to 3.15: unstable). A pair with no
# interpreter here (3.12 off x86_64) gets no wheel: pip builds it from the sdist.
WHEEL_ARCHS="x86_64 i686 aarch64 armv7l ppc64le s390x riscv64"
# wheel_targets [ARCH...]: the wheels of the matrix for those architectures (default: all), one a line.
wheel_targets() {
  local archs=("$@") arch minors minor
  ((${#archs[@]})) || read -ra archs <<<"$WHEEL_ARCHS"
  for arch in "${archs[@]}"; do
    case $arch in
      x86_64) minors="11 12 13 14 15" ;;
      i686 | aarch64) minors="11 13 14 15" ;;
      armv7l | ppc64le | s390x | riscv64) minors="14 15" ;;
      *) die "no wheels for $arch (one of: $WHEEL_ARCHS)" ;;
    esac
    for minor in $minors; do printf 'cp3%s-%s\n' "$minor" "$arch"; done
  done
}
# wheel_arch_facts ARCH: sets DEB_ARCH, TRIPLET (Debian's multiarch name), ZIG_TARGET (with the
# glibc the wheel needs), ZIG_FLAGS (the baseline processor Debian builds for) and MANYLINUX (the
# oldest policy there is for ARCH: riscv64 has none before manylinux_2_31).
# shellcheck disable=SC2034  # the variables are the caller's
wheel_arch_facts() {
  ZIG_FLAGS=()
  MANYLINUX=manylinux_2_17
  local glibc=""
  case $1 in
    x86_64) DEB_ARCH=amd64 TRIPLET=x86_64-linux-gnu ZIG_TARGET=x86_64-linux-gnu ;;
    i686) DEB_ARCH=i386 TRIPLET=i386-linux-gnu ZIG_TARGET=x86-linux-gnu ZIG_FLAGS=(-march=i686) ;;
    aarch64) DEB_ARCH=arm64 TRIPLET=aarch64-linux-gnu ZIG_TARGET=aarch64-linux-gnu ;;
    armv7l)
      # ARMv7-A with VFPv3-D16 and no NEON, as Debian's armhf.
      DEB_ARCH=armhf TRIPLET=arm-linux-gnueabihf ZIG_TARGET=arm-linux-gnueabihf
      ZIG_FLAGS=(-mcpu=generic+v7a+vfp3d16+thumb2-neon-d32)
      ;;
    ppc64le)
      # zig carries glibc for ppc64le from 2.19 on; the module links nothing newer than 2.17 there
      # (the port's first version), which auditwheel checks against the manylinux2014 tag.
      DEB_ARCH=ppc64el TRIPLET=powerpc64le-linux-gnu ZIG_TARGET=powerpc64le-linux-gnu glibc=2.19
      ;;
    s390x) DEB_ARCH=s390x TRIPLET=s390x-linux-gnu ZIG_TARGET=s390x-linux-gnu ;;
    riscv64) DEB_ARCH=riscv64 TRIPLET=riscv64-linux-gnu ZIG_TARGET=riscv64-linux-gnu MANYLINUX=manylinux_2_31 ;;
    *) die "unknown architecture $1" ;;
  esac
  [[ -n $glibc ]] || { glibc=${MANYLINUX#manylinux_}; glibc=${glibc/_/.}; }
  ZIG_TARGET+=.$glibc
}
# wheel_home WHEEL: where the wheel's interpreter lives: "pyenv 3.Y", or "tree DEB_ARCH SUITE 3.Y".
wheel_home() {
  [[ $1 =~ ^cp3([0-9]+)-([a-z0-9_]+)$ ]] || die "not a wheel of the matrix: $1"
  local minor=${BASH_REMATCH[1]} arch=${BASH_REMATCH[2]}
  wheel_targets "$arch" | grep -qx "$1" || die "not a wheel of the matrix: $1"
  if [[ $arch == x86_64 ]] && ((minor <= 13)); then
    echo "pyenv 3.$minor"
    return
  fi
  wheel_arch_facts "$arch"
  if ((minor == 11)); then
    echo "tree $DEB_ARCH bookworm 3.$minor"
  else
    echo "tree $DEB_ARCH sid 3.$minor"
  fi
}

# pyenv_python X.Y: the newest CPython X.Y.Z (no dev or free-threaded build) that pyenv has.
pyenv_python() {
  local root=${PYENV_ROOT:-$HOME/.pyenv} best="" v
  for v in "$root"/versions/"$1".*; do
    [[ ${v##*/} =~ ^$1\.[0-9]+$ && -x $v/bin/python3 ]] || continue
    if [[ -z $best ]] || [[ $(printf '%s\n%s\n' "${best##*/}" "${v##*/}" | sort -V | tail -n1) == "${v##*/}" ]]; then
      best=$v
    fi
  done
  [[ -n $best ]] || die "pyenv has no CPython $1 (looked in $root/versions)"
  printf '%s\n' "$best/bin/python3"
}

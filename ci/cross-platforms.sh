#!/usr/bin/env bash
# macOS and Windows from this machine: the interpreter-free core and the C++ suite compiled and
# linked by zig's clang for x86_64-macos, aarch64-macos and x86_64-windows-gnu with warnings as
# errors, and the Windows build of the suite run under Wine.
#
# Usage (as root): bash ci/cross-platforms.sh [TARGET...]   (default: all three zig targets)
# How:
#   * zig (PyPI `ziglang`, in the tools venv that the wheel jobs share) carries the C library
#     headers and link stubs of every target, and builds its libc++ once per target into its cache.
#     Small wrappers make `zig c++ -target T` and `zig ar` look like a compiler and an archiver to
#     CMake, which cross-builds with CMAKE_SYSTEM_NAME set to Darwin or Windows.
#   * GoogleTest is built from source for each target: Debian's `googletest` package ships it
#     under /usr/src/googletest. movra is configured as scripts/test.sh does (core and C++ suite,
#     no module, MOVRA_WERROR=ON), without link-time optimisation (zig would build a second,
#     bitcode libc++ per target).
#   * Nothing here runs a macOS program: those builds show that the sources compile and link.
#     The Windows suite runs under Debian's wine64 in a Wine prefix kept beside zig's cache.
# Environment:
#   MOVRA_TREE_ROOT          where the tools venv, zig's cache and the Wine prefix live
#                            (default /var/cache/movra)
#   MOVRA_CROSS_KEEP=DIR     build in DIR and keep it (default: a temporary folder, removed)
set -euo pipefail

REPO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
LOG_TAG=cross-platforms
# shellcheck source=scripts/lib.sh
source "$REPO_ROOT/scripts/lib.sh"
# shellcheck source=scripts/wheel_tools.sh
source "$REPO_ROOT/scripts/wheel_tools.sh"

[[ $(id -u) -eq 0 ]] || die "must run as root (Debian packages are installed on demand)"
(($#)) || set -- x86_64-macos aarch64-macos x86_64-windows-gnu
TARGETS=("$@")
CACHE=${MOVRA_TREE_ROOT:-/var/cache/movra}
GTEST_SRC=/usr/src/googletest

need_debs googletest wine wine64
[[ -f $GTEST_SRC/CMakeLists.txt ]] || die "no GoogleTest sources in $GTEST_SRC"
ensure_wheel_tools
CMAKE=$TOOLS/bin/cmake
NINJA=$TOOLS/bin/ninja
export ZIG_GLOBAL_CACHE_DIR=$CACHE/zig ZIG_LOCAL_CACHE_DIR=$CACHE/zig
log "zig $("$ZIG" version), $("$CMAKE" --version | head -n1), GoogleTest $(dpkg-query -W -f='${Version}' googletest)"

if [[ -n ${MOVRA_CROSS_KEEP:-} ]]; then
  WORK=$(mkdir -p "$MOVRA_CROSS_KEEP" && cd "$MOVRA_CROSS_KEEP" && pwd)
else
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/movra-cross.XXXXXX")
  trap 'rm -rf "$WORK"' EXIT
fi

# toolchain TARGET DIR: zig's compilers and archiver for TARGET as commands in DIR, and
# DIR/toolchain.cmake naming them for a cross build.
toolchain() {
  local target=$1 dir=$2 system
  case $target in
    *-macos) system=Darwin ;;
    *-windows-*) system=Windows ;;
    *) die "no system name for $target" ;;
  esac
  zig_wrappers "$dir" "$target"
  cat >"$dir/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME $system)
set(CMAKE_SYSTEM_PROCESSOR ${target%%-*})
set(CMAKE_C_COMPILER "$dir/cc")
set(CMAKE_CXX_COMPILER "$dir/c++")
set(CMAKE_AR "$dir/ar" CACHE FILEPATH "")
set(CMAKE_RANLIB "$dir/ranlib" CACHE FILEPATH "")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
}

# configure_and_build SOURCE BUILD TOOLCHAIN [CMAKE_OPTIONS...]
configure_and_build() {
  local src=$1 build=$2 toolchain_file=$3
  shift 3
  "$CMAKE" -S "$src" -B "$build" -G Ninja -DCMAKE_MAKE_PROGRAM="$NINJA" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain_file" -DCMAKE_BUILD_TYPE=Release "$@" >"$build.configure.log" 2>&1 ||
    { cat "$build.configure.log"; return 1; }
  "$CMAKE" --build "$build" >"$build.build.log" 2>&1 || { cat "$build.build.log"; return 1; }
}

TIMES=()
SUITES=()
for target in "${TARGETS[@]}"; do
  start=$SECONDS
  dir=$WORK/$target
  toolchain "$target" "$dir/tools"
  log "$target: GoogleTest from $GTEST_SRC"
  configure_and_build "$GTEST_SRC" "$dir/gtest" "$dir/tools/toolchain.cmake" \
    -DCMAKE_INSTALL_PREFIX="$dir/prefix" -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON ||
    die "$target: GoogleTest did not build"
  "$CMAKE" --install "$dir/gtest" >/dev/null
  log "$target: core and C++ suite (-Wall -Wextra -Wpedantic -Werror)"
  extra=()
  # GoogleTest 1.12's gtest-internal.h uses FLT_MAX and DBL_MAX without including <cfloat>, which
  # Apple's libc++ headers do not bring in on their own. They are given as the compiler's own
  # values: in zig's Apple headers, float.h and math.h shut each other out, so including <cfloat>
  # first leaves INFINITY undefined for zig's libc++ <random>.
  [[ $target != *-macos ]] || extra=(-DCMAKE_CXX_FLAGS="-DFLT_MAX=__FLT_MAX__ -DDBL_MAX=__DBL_MAX__")
  configure_and_build "$REPO_ROOT" "$dir/movra" "$dir/tools/toolchain.cmake" \
    -DCMAKE_FIND_ROOT_PATH="$dir/prefix" -DMOVRA_BUILD_MODULE=OFF -DMOVRA_BUILD_TESTS=ON \
    -DMOVRA_WERROR=ON -DMOVRA_LTO=OFF "${extra[@]}" ||
    die "$target: the core or the C++ suite did not build"
  suite=$(compgen -G "$dir/movra/movra_cpp_tests*" | head -n1) || die "$target: no test program"
  log "$target: built $(basename "$suite") ($(file -b "$suite" | cut -d, -f1-2))"
  SUITES+=("$target=$suite")
  TIMES+=("$(printf '%5d s  %s: build' $((SECONDS - start)) "$target")")
done

# --- the Windows suite under Wine ----------------------------------------------------------------
for entry in "${SUITES[@]}"; do
  target=${entry%%=*}
  suite=${entry#*=}
  [[ $target == *-windows-* ]] || continue
  start=$SECONDS
  # A prefix of its own (made on first use), without the .NET and browser add-ons Wine offers to
  # fetch; Wine's own chatter is silenced, the suite's output is kept.
  export WINEPREFIX=$CACHE/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  if [[ ! -f $WINEPREFIX/system.reg ]]; then
    log "making the Wine prefix $WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    wine wineboot --init >"$WORK/wineboot.log" 2>&1 || { cat "$WORK/wineboot.log"; die "wineboot failed"; }
  fi
  log "$target: $(basename "$suite") under $(wine --version)"
  rc=0
  (cd "$REPO_ROOT" && wine "$suite" --gtest_brief=1) >"$WORK/wine-suite.log" 2>&1 || rc=$?
  grep -E '^\[  FAILED  \]|Failure' "$WORK/wine-suite.log" || true
  tail -n 3 "$WORK/wine-suite.log"
  ((rc == 0)) || die "$target: the C++ suite failed under Wine (exit code $rc)"
  TIMES+=("$(printf '%5d s  %s: C++ suite under Wine' $((SECONDS - start)) "$target")")
done

log "times:"
printf '%s\n' "${TIMES[@]}"

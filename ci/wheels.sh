#!/usr/bin/env bash
# Portable wheels: from the sdist, manylinux wheels into dist/ for every (CPython, processor) pair
# that has an interpreter here to test them (the wheel matrix, WHEELS in scripts/wheel_tools.sh),
# each shown by auditwheel:
#   x86_64                  CPython 3.11, 3.12, 3.13, 3.14, 3.15   manylinux2014 (glibc 2.17)
#   i686, aarch64           CPython 3.11, 3.13, 3.14, 3.15         manylinux2014
#   armv7l, ppc64le, s390x  CPython 3.14, 3.15                     manylinux2014
#   riscv64                 CPython 3.14, 3.15                     manylinux_2_31 (its oldest policy)
#
# Usage (as root): bash ci/wheels.sh [PROCESSOR | WHEEL]...
#   a processor's name (i686) builds all of its wheels, a wheel's (cp315-aarch64) that one;
#   nothing: every wheel of the matrix. dist/ is emptied first.
# How:
#   * The compiler is zig's clang (PyPI `ziglang`), which targets any architecture from this
#     machine, links against the old glibc it carries (`-target x86_64-linux-gnu.2.17`) and
#     links its own libc++ statically, so a wheel needs nothing from the user's machine beyond
#     that glibc. Only PyInit_movra is exported, so the libc++ inside never meets another one.
#   * movra's sources are compiled as one translation unit (MOVRA_UNITY) into LLVM bitcode, which
#     the linker optimises once more (link-time optimisation of movra's own code), while the libc++
#     is linked as zig built it: asking zig for link-time optimisation would make it build a
#     second, bitcode copy of its libc++ for every target (minutes each, on every fresh machine).
#     The i686 wheels are the exception: their one translation unit is compiled straight to
#     machine code, so that the code generator's options reach it (MACHINE_CODE_FLAGS below).
#     This brings the wheels' instruction counts close to the source build's (GCC with link-time
#     optimisation); docs/performance.md ("Which build") has the figures.
#   * The module is built by CMake from the unpacked sdist as a cross build: the target's
#     headers and extension suffix come from pyenv's 3.11-3.13 (x86_64) or from the Debian tree
#     that carries that CPython for the architecture (3.11: bookworm; 3.13-3.15: unstable; made
#     with debootstrap on first use and shared with the wheel tests). ci/assemble_wheel.py packs
#     the module, the stubs, the `movra` command and the sdist's metadata and licences under the
#     tag the wheel is built for.
#   * ci/check_wheel.py checks that every wheel holds all of that, and `twine check` their metadata.
#   * `auditwheel show` must find each wheel consistent with the policy of its tag or an older one.
# Environment:
#   MOVRA_TREE_ROOT        where the Debian trees and the tool cache live (default /var/cache/movra)
set -euo pipefail

REPO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
DIST=$REPO_ROOT/dist

LOG_TAG=wheels
# shellcheck source=scripts/lib.sh
source "$REPO_ROOT/scripts/lib.sh"
# shellcheck source=scripts/debian_trees.sh
source "$REPO_ROOT/scripts/debian_trees.sh"
# shellcheck source=scripts/wheel_tools.sh
source "$REPO_ROOT/scripts/wheel_tools.sh"

[[ $(id -u) -eq 0 ]] || die "must run as root (the Debian trees need debootstrap)"
mapfile -t TARGETS < <(wheel_targets "$@")
export PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_INPUT=1

CACHE=${MOVRA_TREE_ROOT:-/var/cache/movra}
# zig keeps the libc++ it builds per target here (minutes the first time), outside the repository.
export ZIG_GLOBAL_CACHE_DIR=$CACHE/zig ZIG_LOCAL_CACHE_DIR=$CACHE/zig

WORK=$(mktemp -d "${TMPDIR:-/tmp}/movra-wheels.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

# --- tools: zig, CMake, Ninja, build, auditwheel in a venv of their own -------------------------
ensure_wheel_tools
log "zig $("$ZIG" version), $("$TOOLS/bin/cmake" --version | head -n1)"

# --- the sdist, unpacked: every wheel is built from it alone ------------------------------------
rm -rf "$DIST"
mkdir -p "$DIST" "$WORK/sdist"
log "python -m build --sdist"
"$TOOLS/bin/python" -m build --sdist --outdir "$DIST" "$REPO_ROOT" >"$WORK/sdist.log" 2>&1 ||
  { cat "$WORK/sdist.log"; die "sdist build failed"; }
SDISTS=("$DIST"/movra-*.tar.gz)
[[ ${#SDISTS[@]} -eq 1 && -f ${SDISTS[0]} ]] || die "expected one sdist in $DIST"
tar -xzf "${SDISTS[0]}" -C "$WORK/sdist"
SRC=$(echo "$WORK/sdist"/movra-*)
[[ -f $SRC/PKG-INFO && -f $SRC/CMakeLists.txt ]] || die "the sdist lacks PKG-INFO or CMakeLists.txt"
log "sdist: $(basename "${SDISTS[0]}")"

# Only the module's entry point leaves the shared object.
printf '{\n  global: PyInit_movra;\n  local: *;\n};\n' >"$WORK/exports.map"

# movra's own code: no frame pointers (zig keeps them by default; GCC's release build does not)
# and clang's inliner allowed larger callees (the comparison slot and the text forms then inline
# what GCC's build inlines). Only the compile lines get these flags: zig keys its libc++ build on
# the link line's, so the runtime stays as zig built it.
OPT_FLAGS="-fomit-frame-pointer"
# Then LLVM bitcode, which the linker optimises once more as a whole.
BITCODE_FLAGS="-flto -mllvm -inline-threshold=1000"
# On i686, machine code instead: clang pads the start of every loop for that processor with
# one-byte no-ops that run each time the loop is entered, and only the code generator can be told
# not to, which under link-time optimisation is the linker's, and zig passes no such option to it.
# So the one translation unit is compiled to machine code with loops left unaligned, and the
# inliner's larger budget stands in for what the linker's second pass inlined. Two more choices of
# the code generator: blocks laid out by the extended-TSP placement, and conditional moves kept
# rather than turned back into branches. What each saves: docs/performance.md ("Which build").
MACHINE_CODE_FLAGS="-falign-loops=1 -mllvm -inline-threshold=3000"
MACHINE_CODE_FLAGS+=" -mllvm -enable-ext-tsp-block-placement -mllvm -x86-cmov-converter=false"
# compiler_for ARCH ZIG_TARGET CODE [FLAGS...]: wrappers around zig for one target, in
# $WORK/zig-ARCH, generating CODE (bitcode or machine-code).
compiler_for() {
  local arch=$1 target=$2 opt="$OPT_FLAGS $BITCODE_FLAGS"
  [[ $3 != machine-code ]] || opt="$OPT_FLAGS $MACHINE_CODE_FLAGS"
  shift 3
  # zig builds its libc++ anew for every change of target, code model or stripping. Always
  # position-independent, and every link stripped: the compiler checks' test programs then
  # share the module's libc++ build instead of needing one of their own.
  zig_wrappers "$WORK/zig-$arch" "$target" --compile "$opt" --link -s -fPIC "$@"
}

# tree_python_headers TREE TRIPLET X.Y DEST: the tree's Python X.Y headers, with its
# architecture's pyconfig.h in place of Debian's multiarch switch (whose other include
# directories would bring the tree's own glibc headers in); prints the tree's SOABI.
tree_python_headers() {
  local tree=$1 triplet=$2 version=$3 dest=$4 data
  mkdir -p "$dest"
  cp -rL "$tree/usr/include/python$version" "$dest/"
  cp "$tree/usr/include/$triplet/python$version/pyconfig.h" "$dest/python$version/pyconfig.h"
  data=$(compgen -G "$tree/usr/lib/python$version/_sysconfigdata__*$triplet*.py" | head -n1) ||
    die "no _sysconfigdata for $triplet in $tree/usr/lib/python$version"
  python3 - "$data" <<'EOF'
import sys
ns = {}
exec(open(sys.argv[1], encoding="utf-8").read(), ns)
print(ns["build_time_vars"]["SOABI"])
EOF
}

TIMES=()
build_wheel() {
  local name=$1 start=$SECONDS py_tag=${1%%-*} arch=${1#*-} include soabi py
  wheel_home "$name"
  processor_facts "$arch"
  if [[ $WHEEL_HOME != pyenv ]]; then
    ensure_tree "$WHEEL_HOME"
    soabi=$(tree_python_headers "$(tree_dir "$WHEEL_HOME")" "$TRIPLET" "$WHEEL_PYTHON" "$WORK/include-$name")
    include=$WORK/include-$name/python$WHEEL_PYTHON
  else
    py=$(pyenv_python "$WHEEL_PYTHON")
    include=$("$py" -c 'import sysconfig; print(sysconfig.get_paths()["include"])')
    soabi=$("$py" -c 'import sysconfig; print(sysconfig.get_config_var("SOABI"))')
  fi
  [[ $soabi == cpython-${py_tag#cp}-* ]] || die "$name: the headers found are for $soabi"
  compiler_for "$arch" "$ZIG_TARGET" "$CODE" "${PROCESSOR_FLAGS[@]}"
  log "$name: CMake build for $ZIG_TARGET with $include ($soabi)"
  local build=$WORK/build-$name
  "$TOOLS/bin/cmake" -S "$SRC" -B "$build" -G Ninja -DCMAKE_MAKE_PROGRAM="$TOOLS/bin/ninja" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR="$arch" \
    -DCMAKE_CXX_COMPILER="$WORK/zig-$arch/c++" \
    -DCMAKE_AR="$WORK/zig-$arch/ar" -DCMAKE_RANLIB="$WORK/zig-$arch/ranlib" \
    -DCMAKE_CXX_COMPILER_AR="$WORK/zig-$arch/ar" -DCMAKE_CXX_COMPILER_RANLIB="$WORK/zig-$arch/ranlib" \
    -DCMAKE_MODULE_LINKER_FLAGS="-Wl,--version-script=$WORK/exports.map" \
    -DPython_INCLUDE_DIR="$include" -DPython_SOABI="$soabi" \
    -DMOVRA_WERROR=ON -DMOVRA_LTO=OFF -DMOVRA_UNITY=ON -DMOVRA_BUILD_MODULE=ON -DMOVRA_BUILD_TESTS=OFF \
    >"$build.log" 2>&1 ||
    { cat "$build.log"; die "$name: CMake configure failed"; }
  "$TOOLS/bin/cmake" --build "$build" -j2 >>"$build.log" 2>&1 || { cat "$build.log"; die "$name: build failed"; }
  local module=$build/movra.$soabi.so platform=${MANYLINUX}_$arch
  [[ -f $module ]] || die "$name: $module was not built"
  [[ $MANYLINUX != manylinux_2_17 ]] || platform+=.manylinux2014_$arch
  "$TOOLS/bin/python" "$REPO_ROOT/ci/assemble_wheel.py" --project "$SRC" --module "$module" \
    --tag "$py_tag-$py_tag-$platform" --out "$DIST" >/dev/null
  TIMES+=("$(printf '%5d s  %s' $((SECONDS - start)) "$name")")
}

# check_wheel WHEEL: auditwheel's policy must be the one the wheel's tag names or an older one,
# and the module must export nothing but its entry point.
SUMMARY=()
check_wheel() {
  local whl=$1 out policy tagged line
  out=$(PATH=$TOOLS/bin:$PATH "$TOOLS/bin/auditwheel" show "$whl" 2>&1) || { echo "$out"; die "auditwheel show failed on $whl"; }
  while IFS= read -r line; do printf '    %s\n' "$line"; done <<<"$out"
  # auditwheel wraps its sentences to the wheel name's length, so they are joined first.
  policy=$(echo "$out" | tr -s ' \n' '  ' |
    grep -oE 'consistent with the following platform tag: "manylinux_[0-9]+_[0-9]+_[a-z0-9_]+"' |
    grep -oE 'manylinux_[0-9]+_[0-9]+' | head -n1) || true
  [[ -n $policy ]] || die "$(basename "$whl"): auditwheel names no manylinux policy"
  tagged=$(basename "$whl" | grep -oE -- '-manylinux_[0-9]+_[0-9]+_' | head -n1 | tr -d -) ||
    die "$(basename "$whl"): no manylinux tag in its name"
  tagged=${tagged%_}
  local major minor tag_major tag_minor
  IFS=_ read -r _ major minor <<<"$policy"
  IFS=_ read -r _ tag_major tag_minor <<<"$tagged"
  ((major < tag_major || (major == tag_major && minor <= tag_minor))) ||
    die "$(basename "$whl"): needs $policy, newer than its tag's $tagged"
  SUMMARY+=("$(printf '%-62s %4d KiB  %s' "$(basename "$whl")" $(($(stat -c %s "$whl") / 1024)) "$policy")")
  "$TOOLS/bin/python" - "$whl" <<'EOF'
import io, sys, zipfile
from elftools.elf.elffile import ELFFile
with zipfile.ZipFile(sys.argv[1]) as whl:
    so = next(n for n in whl.namelist() if n.endswith(".so"))
    elf = ELFFile(io.BytesIO(whl.read(so)))
dyn = elf.get_section_by_name(".dynsym")
exported = sorted(s.name for s in dyn.iter_symbols()
                  if s.name and s["st_shndx"] != "SHN_UNDEF" and s["st_info"]["bind"] != "STB_LOCAL")
needed = sorted(t.needed for t in elf.get_section_by_name(".dynamic").iter_tags() if t.entry.d_tag == "DT_NEEDED")
print(f"    exports: {', '.join(exported)}; needs: {', '.join(needed)}")
if exported != ["PyInit_movra"]:
    sys.exit(f"[wheels] ERROR: {so} exports more than PyInit_movra")
if any("c++" in n or "stdc++" in n or "gcc_s" in n for n in needed):
    sys.exit(f"[wheels] ERROR: {so} needs a C++ runtime from the system")
EOF
}

for t in "${TARGETS[@]}"; do build_wheel "$t"; done

log "contents and metadata of every wheel (ci/check_wheel.py, twine check)"
"$TOOLS/bin/python" "$REPO_ROOT/ci/check_wheel.py" --project "$SRC" "$DIST"/*.whl || die "a wheel lacks what an installation needs (above)"
"$TOOLS/bin/python" -m venv "$WORK/twine"
pip_install "$WORK/twine/bin/python" --quiet twine
"$WORK/twine/bin/twine" check --strict "$DIST"/* || die "twine check failed"
log "auditwheel show"
for whl in "$DIST"/*.whl; do
  log "$(basename "$whl")"
  check_wheel "$whl"
done
log "build times:"
printf '%s\n' "${TIMES[@]}"
log "wheels (size, auditwheel policy):"
printf '%s\n' "${SUMMARY[@]}"
log "dist/: $(cd "$DIST" && echo *)"

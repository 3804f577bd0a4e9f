# shellcheck shell=bash
# The library every script of ci/, scripts/, bench/ and tests/fuzz/ sources. A script sets
# LOG_TAG (the prefix of its messages) and REPO_ROOT before sourcing it. The jobs that use the
# Debian trees or the wheel tools source scripts/debian_trees.sh or scripts/wheel_tools.sh after it.

log() { printf '[%s] %s\n' "${LOG_TAG:-movra}" "$*"; }
die() { printf '[%s] ERROR: %s\n' "${LOG_TAG:-movra}" "$*" >&2; exit 1; }

# require_python PYTHON: PYTHON runs and is a CPython >= 3.11. Sets PY_REAL (the interpreter
# behind any launcher or venv), PY_VERSION (X.Y.Z) and PY_MINOR (Y).
# shellcheck disable=SC2034  # the variables are the caller's
require_python() {
  local python=$1 facts
  command -v "$python" >/dev/null || [[ -x $python ]] || die "Python not found: $python"
  # A pyenv shim exists even where it has nothing to run, so the interpreter must answer.
  facts=$("$python" -c 'import os, platform, sys
assert sys.version_info >= (3, 11)
print(os.path.realpath(sys.executable), platform.python_version(), sys.version_info[1], sep="\n")' 2>/dev/null) ||
    die "$python is not a Python >= 3.11"
  { IFS= read -r PY_REAL; read -r PY_VERSION; read -r PY_MINOR; } <<<"$facts"
  [[ -n $PY_MINOR ]] || die "$python is not a Python >= 3.11"
}

# ensure_venv DIR PYTHON PY_REAL makes (or reuses) a venv at DIR for the interpreter PY_REAL,
# rebuilding it when the interpreter behind it changed. With MOVRA_PIP_OFFLINE set (see
# pip_install) the venv also sees the interpreter's own packages, where pytest then comes from.
ensure_venv() {
  local venv=$1 python=$2 real=$3 options=()
  [[ -z ${MOVRA_PIP_OFFLINE:-} ]] || options=(--system-site-packages)
  local stamp="$real${options[*]:+ ${options[*]}}"
  if [[ -x $venv/bin/python && -f $venv/.movra-python && $(cat "$venv/.movra-python") == "$stamp" ]]; then
    log "reusing venv $venv"
  else
    log "creating venv $venv with $real"
    rm -rf "$venv"
    "$python" -m venv "${options[@]}" "$venv"
    printf '%s\n' "$stamp" >"$venv/.movra-python"
  fi
}

# pip_install VPY ARGUMENTS...: pip install into the venv of VPY. Where the machine has no
# package index (a Debian tree), MOVRA_PIP_OFFLINE names a folder of wheels fetched beforehand:
# pip then takes everything from there and nothing from the network.
pip_install() {
  local vpy=$1
  shift
  if [[ -n ${MOVRA_PIP_OFFLINE:-} ]]; then
    set -- --no-index --find-links "$MOVRA_PIP_OFFLINE" "$@"
  fi
  PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_INPUT=1 "$vpy" -m pip install "$@"
}

# install_movra VPY [PIP_OPTIONS...]: movra from the repository, with its test extra, into the
# venv of VPY. Offline the build backend comes from MOVRA_PIP_OFFLINE and the build runs without
# isolation; pytest and hypothesis are then the interpreter's own (the venv sees them).
install_movra() {
  local vpy=$1
  shift
  if [[ -n ${MOVRA_PIP_OFFLINE:-} ]]; then
    pip_install "$vpy" --quiet scikit-build-core
    pip_install "$vpy" --no-build-isolation --no-deps "$@" "$REPO_ROOT"
  else
    pip_install "$vpy" "$@" "${REPO_ROOT}[test]"
  fi
}

# check_venv_import VPY: run from an empty folder, `import movra` under VPY must find the module
# installed in that venv, not one in a source tree or on PYTHONPATH. Says where it came from.
check_venv_import() {
  "$1" - "${LOG_TAG:-movra}" <<'EOF'
import importlib.metadata, os, platform, struct, sys, sysconfig
import movra
tag = sys.argv[1]
where = os.path.realpath(movra.__file__)
site = os.path.realpath(sysconfig.get_paths()["platlib"])
print(f"[{tag}] movra {importlib.metadata.version('movra')} from {where} on Python "
      f"{platform.python_version()}, {platform.machine()}, {struct.calcsize('P') * 8} bit, {sys.byteorder}-endian")
if not where.startswith(site + os.sep):
    sys.exit(f"[{tag}] ERROR: movra was imported from {where}, not from the venv ({site})")
EOF
}

# run_pytest ROOT COMMAND... [-- PYTEST_ARGUMENTS...]: the Python suite of the checkout (or the
# copy of its tests) at ROOT, with ROOT's pytest configuration and no cache, run by COMMAND (a
# Python, possibly behind env or valgrind) in the current folder; returns pytest's exit code.
# One policy for every job: "no tests collected" (exit code 5) is a failure like any other, since
# a run that collected nothing tested nothing; it is named here, as the caller only reports the code.
run_pytest() {
  local root=$1 command=() rc=0
  shift
  while (($#)) && [[ $1 != -- ]]; do
    command+=("$1")
    shift
  done
  (($#)) && shift
  "${command[@]}" -m pytest -p no:cacheprovider -c "$root/pyproject.toml" --rootdir "$root" \
    "$root/tests/python" "$@" || rc=$?
  ((rc != 5)) || log "pytest collected no tests"
  return "$rc"
}

# gcc_runtime LIBNAME: the absolute path of GCC's runtime library LIBNAME (libasan.so,
# libubsan.so), which the sanitizer jobs preload into an interpreter that is not instrumented.
gcc_runtime() {
  local path
  path=$(gcc -print-file-name="$1")
  [[ $path == /* && -e $path ]] || die "GCC has no $1 (is g++ installed completely?)"
  realpath "$path"
}

# sanitizer_reports DIR: shows every report that the sanitizers' log_path left in DIR (asan.*,
# ubsan.*) and fails when there was any.
sanitizer_reports() {
  local reports f
  mapfile -t reports < <(find "$1" -maxdepth 1 -type f \( -name 'asan.*' -o -name 'ubsan.*' \) | LC_ALL=C sort)
  ((${#reports[@]})) || return 0
  for f in "${reports[@]}"; do
    printf '\n[%s] ---- %s ----\n' "${LOG_TAG:-movra}" "$f"
    cat "$f"
  done
  log "${#reports[@]} sanitizer report(s)"
  return 1
}

# job_output_dir DIR NAME: sets OUT_DIR, the folder where a job keeps its reports, to DIR made
# absolute (KEEP_OUT=1) or, when DIR is empty, to a new temporary folder named after NAME
# (KEEP_OUT=0: the job removes it when it passes).
# shellcheck disable=SC2034  # the variables are the caller's
job_output_dir() {
  if [[ -n $1 ]]; then
    OUT_DIR=$1
    KEEP_OUT=1
  else
    OUT_DIR=$(mktemp -d "${TMPDIR:-/tmp}/movra-$2.XXXXXX")
    KEEP_OUT=0
  fi
  mkdir -p "$OUT_DIR"
  OUT_DIR=$(cd "$OUT_DIR" && pwd)
}

# The file at the root of a Debian tree that says how it was made (scripts/debian_trees.sh).
TREE_STAMP_FILE=.movra-chroot-stamp

# need_debs PACKAGE...: Debian packages are installed only when missing, and only by root;
# otherwise the run stops with the list of what to install. Inside one of the Debian trees (its
# stamp lies at /) the suite's Release file may be past its Valid-Until date, so apt is told to
# accept it there.
APT_UPDATED=0
need_debs() {
  local missing=() p apt=(apt-get -o DPkg::Lock::Timeout=600)
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  [[ $(id -u) -eq 0 ]] || die "missing Debian packages: ${missing[*]} (install them, or run as root)"
  log "installing Debian packages: ${missing[*]}"
  [[ ! -f /$TREE_STAMP_FILE ]] || apt+=(-o Acquire::Check-Valid-Until=false)
  if [[ $APT_UPDATED -eq 0 ]]; then
    "${apt[@]}" update
    APT_UPDATED=1
  fi
  DEBIAN_FRONTEND=noninteractive "${apt[@]}" install -y --no-install-recommends "${missing[@]}"
}

# find_cmake_ninja: sets CMAKE and NINJA to a CMake and a Ninja that run (any CMake >= 3.18
# will do); Debian's are installed when none does.
# shellcheck disable=SC2034  # the variables are the caller's
find_cmake_ninja() {
  CMAKE=cmake
  if ! cmake --version >/dev/null 2>&1; then
    need_debs cmake
    CMAKE=/usr/bin/cmake
  fi
  if ninja --version >/dev/null 2>&1; then
    NINJA=$(command -v ninja)
  else
    need_debs ninja-build
    NINJA=/usr/bin/ninja
  fi
}

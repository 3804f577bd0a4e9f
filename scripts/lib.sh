# Sourced by the test scripts, which define log and die first.

# ensure_venv DIR PYTHON PY_REAL makes (or reuses) a venv at DIR for the interpreter PY_REAL,
# rebuilding it when the interpreter behind it changed.
ensure_venv() {
  local venv=$1 python=$2 real=$3
  if [[ -x $venv/bin/python && -f $venv/.movra-python && $(cat "$venv/.movra-python") == "$real" ]]; then
    log "reusing venv $venv"
  else
    log "creating venv $venv with $real"
    rm -rf "$venv"
    "$python" -m venv "$venv"
    printf '%s\n' "$real" >"$venv/.movra-python"
  fi
}

# need_debs PACKAGE...: Debian packages are installed only when missing, and only by root;
# otherwise the run stops with the list of what to install.
MOVRA_APT_UPDATED=0
need_debs() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  [[ $(id -u) -eq 0 ]] || die "missing Debian packages: ${missing[*]} (install them, or run as root)"
  log "installing Debian packages: ${missing[*]}"
  if [[ $MOVRA_APT_UPDATED -eq 0 ]]; then
    apt-get update
    MOVRA_APT_UPDATED=1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 "${missing[@]}"
}

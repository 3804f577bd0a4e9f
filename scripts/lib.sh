# Sourced by the test scripts: ensure_venv DIR PYTHON PY_REAL makes (or reuses) a venv at DIR
# for the interpreter PY_REAL, rebuilding it when the interpreter behind it changed.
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

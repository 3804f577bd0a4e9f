#!/usr/bin/env bash
# Reference-leak job, run inside the amd64 Debian unstable tree (the job debug-interpreter in
# ci/jobs.sh): movra built for Debian's debug interpreter (python3.14-dbg), checked to be a debug
# build (Py_DEBUG), then every public operation in a loop with the interpreter's reference and
# block counts required flat (tests/debug/refleak.py), and the reference tracer's check of
# refused texts where the interpreter has it.
#
# Usage (as root): bash ci/job.sh debug-interpreter [refleak.py options: --rounds N, --loops N]
set -euo pipefail

REPO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PY=3.14
LOG_TAG=debug-interpreter
# shellcheck source=scripts/lib.sh
source "$REPO_ROOT/scripts/lib.sh"

start=$SECONDS
need_debs "python$PY-dbg"
cd "$REPO_ROOT"
ensure_venv "$REPO_ROOT/.venv-dbg" "python${PY}d" "/usr/bin/python${PY}d"
vpy=$REPO_ROOT/.venv-dbg/bin/python
log "building movra for $("$vpy" -c 'import sys; print(sys.version)')"
MOVRA_WERROR=ON install_movra "$vpy" --quiet
run_dir=$(mktemp -d)
cd "$run_dir"
check_venv_import "$vpy"
module=$("$vpy" -c 'import movra; print(movra.__file__)')
# The debug headers are symbolic links to the release ones beside their own pyconfig.h: a build
# that found the release pyconfig.h would count no references. A debug build's reference
# counting calls into the interpreter.
imports=$(nm -D --undefined-only "$module")
if ! grep -qE '_Py_(INCREF_IncRefTotal|DECREF_DecRefTotal|NegativeRefcount)' <<<"$imports"; then
  die "$module was not built with Py_DEBUG (it does not count references)"
fi
log "$(basename "$module") is a Py_DEBUG build"
log "built in $((SECONDS - start)) s"
start=$SECONDS
"$vpy" "$REPO_ROOT/tests/debug/refleak.py" "$@"
log "leak check in $((SECONDS - start)) s"

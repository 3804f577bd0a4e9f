#!/usr/bin/env bash
# One wheel tested as a user gets it: installed into a fresh venv of its interpreter with nothing
# else of the repository, then the whole Python suite runs against it from an empty folder.
#
# Usage: bash ci/wheel-suite.sh WHEEL
# Environment:
#   PYTHON=/path/to/python   the wheel's interpreter (default: python3). pytest and hypothesis
#                            come from PyPI, or, with MOVRA_PIP_OFFLINE set (a Debian tree: see
#                            scripts/lib.sh), are the interpreter's own
set -euo pipefail

REPO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PYTHON=${PYTHON:-python3}
LOG_TAG=wheel-suite
# shellcheck source=scripts/lib.sh
source "$REPO_ROOT/scripts/lib.sh"

(($# == 1)) && [[ -f $1 ]] || die "usage: bash ci/wheel-suite.sh WHEEL (a file)"
WHEEL=$(realpath "$1")
require_python "$PYTHON"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/movra-wheel-suite.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

log "$(basename "$WHEEL") on Python $PY_VERSION ($PY_REAL)"
ensure_venv "$WORK/venv" "$PYTHON" "$PY_REAL"
VPY=$WORK/venv/bin/python
[[ -n ${MOVRA_PIP_OFFLINE:-} ]] || pip_install "$VPY" --quiet pytest hypothesis
pip_install "$VPY" --quiet --no-deps --no-index "$WHEEL"
mkdir "$WORK/run"
cd "$WORK/run"
check_venv_import "$VPY"
run_pytest "$REPO_ROOT" "$VPY" || die "the suite failed on $(basename "$WHEEL") (pytest exit code $?)"

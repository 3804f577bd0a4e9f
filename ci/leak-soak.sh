#!/usr/bin/env bash
# Leak soak on the module the test command (scripts/test.sh) installed in its venv for the same
# interpreter, run from an empty folder: resident growth after warm-up must stay under 1 MB.
#
# Usage: bash ci/leak-soak.sh [CYCLES]   (default: tests/soak/leak_soak.py's own)
# Environment:
#   PYTHON=/path/to/python   the interpreter scripts/test.sh ran with (default: python3)
set -euo pipefail

REPO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PYTHON=${PYTHON:-python3}
LOG_TAG=leak-soak
# shellcheck source=scripts/lib.sh
source "$REPO_ROOT/scripts/lib.sh"

require_python "$PYTHON"
VPY=$REPO_ROOT/.venv-test-$PY_VERSION/bin/python
[[ -x $VPY ]] || die "no $VPY: run scripts/test.sh with this Python first"
RUN_DIR=$(mktemp -d "${TMPDIR:-/tmp}/movra-leak-soak.XXXXXX")
trap 'rm -rf "$RUN_DIR"' EXIT
cd "$RUN_DIR"
"$VPY" "$REPO_ROOT/tests/soak/leak_soak.py" "$@"

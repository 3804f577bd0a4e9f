#!/usr/bin/env bash
# Sets up a benchmark venv (movra from this checkout, the newest packaging and semver from PyPI)
# and runs bench/bench.py in it. Usage: bash bench/run.sh [bench.py options], e.g. --instructions
#   PYTHON=/path/to/python  interpreter to benchmark with (default: python3)
#   MOVRA_BENCH_VENV=dir    the venv (default: .venv-bench-<version>/ in the repository)
#   MOVRA_PIP_OFFLINE=dir   install from these wheels only (see scripts/lib.sh)
set -euo pipefail
REPO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PYTHON=${PYTHON:-python3}
LOG_TAG=bench
# shellcheck source=scripts/lib.sh
source "$REPO_ROOT/scripts/lib.sh"
case " $* " in
  *" --instructions "* | *" --count "*) need_debs valgrind ;;  # instruction counts come from callgrind
esac
require_python "$PYTHON"
VENV=${MOVRA_BENCH_VENV:-$REPO_ROOT/.venv-bench-$PY_VERSION}
ensure_venv "$VENV" "$PYTHON" "$PY_REAL"
pip_install "$VENV/bin/python" -q --upgrade packaging semver
install_movra "$VENV/bin/python" -q
cd "$(mktemp -d)"
exec "$VENV/bin/python" "$REPO_ROOT/bench/bench.py" "$@"

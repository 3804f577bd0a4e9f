#!/usr/bin/env bash
# Sets up a benchmark venv (movra from this checkout, the newest packaging and semver from PyPI)
# and runs bench/bench.py in it. Usage: bash bench/run.sh [bench.py options], e.g. --instructions
#   PYTHON=/path/to/python  interpreter to benchmark with (default: python3)
set -euo pipefail
REPO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PYTHON=${PYTHON:-python3}
log() { printf '[bench] %s\n' "$*"; }
die() { printf '[bench] ERROR: %s\n' "$*" >&2; exit 1; }
# shellcheck source=scripts/lib.sh
source "$REPO_ROOT/scripts/lib.sh"
case " $* " in
  *" --instructions "* | *" --count "*) need_debs valgrind ;;  # instruction counts come from callgrind
esac
VERSION=$("$PYTHON" -c 'import platform; print(platform.python_version())')
VENV=${MOVRA_BENCH_VENV:-$REPO_ROOT/.venv-bench-$VERSION}
[[ -x $VENV/bin/python ]] || "$PYTHON" -m venv "$VENV"
export PIP_DISABLE_PIP_VERSION_CHECK=1
"$VENV/bin/python" -m pip install -q --upgrade packaging semver
"$VENV/bin/python" -m pip install -q "$REPO_ROOT"
cd "$(mktemp -d)"
exec "$VENV/bin/python" "$REPO_ROOT/bench/bench.py" "$@"

#!/usr/bin/env bash
# Sets up a benchmark venv (movra from this checkout, the newest packaging and semver from PyPI, and
# the refusal rows' other peers where PyPI has them) and runs bench/bench.py in it.
# Usage: bash bench/run.sh [bench.py options], e.g. --instructions, --count version,str (instruction
# counts of those rows alone) or --memory (the memory figure alone)
#   PYTHON=/path/to/python  interpreter to benchmark with (default: python3)
#   MOVRA_BENCH_VENV=dir    the venv (default: .venv-bench-<version>/ in the repository)
#   MOVRA_PIP_OFFLINE=dir   install from these wheels only (see scripts/lib.sh)
#   MOVRA_BENCH_WHEEL=file  measure this built wheel of movra (ci/wheels.sh), not the checkout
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
# The other peers of the refusal rows, where the package index has them for this interpreter (a
# native one may have no wheel and fail to build: its rows are then left out).
for peer in semantic-version pep440_rs libversion univers; do
  pip_install "$VENV/bin/python" -q "$peer" >/dev/null 2>&1 ||
    log "note: $peer could not be installed for Python $PY_VERSION; its refusal row is left out"
done
if [[ -n ${MOVRA_BENCH_WHEEL:-} ]]; then
  [[ -f $MOVRA_BENCH_WHEEL ]] || die "no wheel at $MOVRA_BENCH_WHEEL"
  pip_install "$VENV/bin/python" -q --no-deps --no-index --force-reinstall "$MOVRA_BENCH_WHEEL"
else
  install_movra "$VENV/bin/python" -q
fi
cd "$(mktemp -d)"
exec "$VENV/bin/python" "$REPO_ROOT/bench/bench.py" "$@"

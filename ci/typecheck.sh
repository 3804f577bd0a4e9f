#!/usr/bin/env bash
# Type-check job: mypy --strict over the installed stubs, on correct usage (must pass) and on marked misuses (must fail exactly there).
#
# Usage: bash ci/typecheck.sh
# Steps:
#   1. A fresh venv gets mypy from PyPI and movra (built from the repository, or the wheel
#      named by MOVRA_WHEEL), so mypy reads the stubs as a user's installation has them.
#   2. mypy --strict must accept the stubs themselves, tests/typing/usage_ok.py and
#      the `movra` command (cli/movra_cli.py); usage_ok.py then runs, so that what the stubs allow works.
#   3. mypy --strict on tests/typing/usage_bad.py must report an error on every line marked
#      `# E: <code>[, <code>...]` with exactly those error codes, and no error anywhere else.
# Environment:
#   PYTHON=/path/to/python   interpreter for the venv (default: python3)
#   MOVRA_WHEEL=path.whl     install this wheel instead of building the repository
set -euo pipefail

REPO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PYTHON=${PYTHON:-python3}
# Different getter and setter types of a property are understood from mypy 1.16 on.
MYPY_REQUIREMENT='mypy>=1.16'

LOG_TAG=typecheck
# shellcheck source=scripts/lib.sh
source "$REPO_ROOT/scripts/lib.sh"

require_python "$PYTHON"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/movra-typecheck.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

log "venv with $MYPY_REQUIREMENT and movra"
ensure_venv "$WORK/venv" "$PYTHON" "$PY_REAL"
VPY=$WORK/venv/bin/python
pip_install "$VPY" --quiet "$MYPY_REQUIREMENT" "${MOVRA_WHEEL:-$REPO_ROOT}"
"$VPY" -m mypy --version

# mypy runs from an empty folder with its cache there, so that `movra` can only resolve to the
# installed stubs; the check below makes sure it did.
cd "$WORK"
MYPY=("$VPY" -m mypy --strict --cache-dir "$WORK/mypy-cache" --no-error-summary)
"${MYPY[@]}" -v "$REPO_ROOT/tests/typing/usage_ok.py" 2>"$WORK/verbose.log" >/dev/null || true
grep -E "Parsing .*site-packages/movra-stubs/__init__\.pyi \(movra\)" "$WORK/verbose.log" ||
  die "mypy did not take movra from the installed movra-stubs; it logged: $(grep -E 'movra' "$WORK/verbose.log" | head -5)"

status=0
run_ok() {
  log "mypy --strict $1 (must pass)"
  if "${MYPY[@]}" "$2"; then
    echo "Success: no issues found in $1"
  else
    status=1
  fi
}
# The stubs alone, outside site-packages, where mypy would not report their own errors.
mkdir "$WORK/stub"
cp "$REPO_ROOT/movra.pyi" "$WORK/stub/movra.pyi"
run_ok movra.pyi "$WORK/stub/movra.pyi"
run_ok tests/typing/usage_ok.py "$REPO_ROOT/tests/typing/usage_ok.py"
run_ok cli/movra_cli.py "$REPO_ROOT/cli/movra_cli.py"
((status == 0)) || die "mypy rejected correct usage (above)"

log "python tests/typing/usage_ok.py (what the stubs accept runs)"
"$VPY" "$REPO_ROOT/tests/typing/usage_ok.py" >"$WORK/usage_ok.out"
log "usage_ok.py ran; it printed: $(tr '\n' '|' <"$WORK/usage_ok.out")"

log "mypy --strict tests/typing/usage_bad.py (must report exactly the marked errors)"
BAD=$REPO_ROOT/tests/typing/usage_bad.py
rc=0
"${MYPY[@]}" "$BAD" >"$WORK/bad.out" 2>&1 || rc=$?
cat "$WORK/bad.out"
[[ $rc -eq 1 ]] || die "mypy exited with $rc on usage_bad.py (1 expected: errors found)"
"$VPY" - "$BAD" "$WORK/bad.out" <<'EOF'
import re
import sys

bad, output = sys.argv[1], sys.argv[2]
expected = set()
with open(bad, encoding="utf-8") as f:
    for number, line in enumerate(f, start=1):
        m = re.search(r"#\s*E:\s*([a-z-]+(?:\s*,\s*[a-z-]+)*)\s*$", line)
        if m:
            expected |= {(number, code.strip()) for code in m.group(1).split(",")}
reported = set()
with open(output, encoding="utf-8") as f:
    for line in f:
        m = re.match(r"[^:]+:(\d+): error: .*\[([a-z-]+)\]$", line.rstrip("\n"))
        if m:
            reported.add((int(m.group(1)), m.group(2)))
        elif ": error: " in line:
            sys.exit(f"[typecheck] ERROR: an error without a code: {line.strip()}")
missing = sorted(expected - reported)
unexpected = sorted(reported - expected)
for number, code in missing:
    print(f"[typecheck] expected but not reported: line {number} [{code}]")
for number, code in unexpected:
    print(f"[typecheck] reported but not expected: line {number} [{code}]")
if missing or unexpected or not expected:
    sys.exit("[typecheck] ERROR: usage_bad.py did not fail exactly as marked")
lines = sorted({n for n, _ in expected})
print(f"[typecheck] usage_bad.py: all {len(expected)} marked errors reported on {len(lines)} lines, none elsewhere")
EOF
log "all type checks passed"

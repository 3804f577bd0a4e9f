#!/usr/bin/env bash
# Memcheck job: runs the fast part of the Python suite under valgrind and fails on leaks or memory errors in movra's own code.
#
# Usage: bash ci/valgrind.sh [extra pytest arguments]
# Environment:
#   PYTHON=/path/to/python    interpreter to test with (default: python3); it gets its own venv,
#                             .venv-valgrind-<version>/, and build folder build/valgrind-<version>/
#   MOVRA_VALGRIND_OUT=dir    where valgrind's XML and log are kept (default: a temporary folder,
#                             removed when the job passes)
#
# The module is built RelWithDebInfo, so valgrind's stacks name our functions and lines, and the
# interpreter runs with PYTHONMALLOC=malloc, so every object allocation is seen by valgrind.
# Findings are ours when a frame of the stack lies in the movra extension or in movra's sources;
# everything else (the interpreter's own caches and start-up allocations) is counted but not held
# against the job, and so are blocks made once by the module's import (attribute names that the
# interpreter interns and, from Python 3.12 on, never frees). The job fails on any "definitely lost" block of ours and on any memcheck error
# (invalid read or write, use of uninitialised memory, bad free) of ours, and when pytest fails.
set -euo pipefail

REPO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PYTHON=${PYTHON:-python3}

LOG_TAG=valgrind
# shellcheck source=scripts/lib.sh
source "$REPO_ROOT/scripts/lib.sh"

command -v valgrind >/dev/null 2>&1 || need_debs valgrind
require_python "$PYTHON"
VENV=$REPO_ROOT/.venv-valgrind-$PY_VERSION
BUILD_DIR=$REPO_ROOT/build/valgrind-$PY_VERSION
ensure_venv "$VENV" "$PYTHON" "$PY_REAL"
VPY=$VENV/bin/python

log "pip install .[test] (RelWithDebInfo, build folder $BUILD_DIR)"
install_movra "$VPY" -q \
  --config-settings=cmake.build-type=RelWithDebInfo \
  --config-settings=build-dir="$BUILD_DIR"

job_output_dir "${MOVRA_VALGRIND_OUT:-}" valgrind
XML=$OUT_DIR/memcheck.xml
LOG=$OUT_DIR/memcheck.log
RUN_DIR=$(mktemp -d "${TMPDIR:-/tmp}/movra-valgrind-run.XXXXXX")
trap 'rm -rf "$RUN_DIR"' EXIT

MODULE=$(cd "$RUN_DIR" && "$VPY" -c 'import os, movra; print(os.path.realpath(movra.__file__))')
log "module under test: $MODULE"

# The fast tests: the thread stress file, the corpus sweeps and the hostile tests of ten-megabyte
# texts and exhausted memory are left out (they are slow under valgrind and add no code paths of
# their own); tests that start subprocesses run those natively, since children are not traced.
# The allocation-failure sweeps are left out too: they run only in children, so valgrind sees none
# of them, and with the PYTHONMALLOC=malloc this job sets, their heap totals would count the C
# allocator's own caches (the suite runs them with the interpreter's allocator, and under ASan).
PYTEST_ARGS=(
  -q
  --ignore="$REPO_ROOT/tests/python/test_threads.py"
  --ignore="$REPO_ROOT/tests/python/test_nomemory.py"
  -k "not corpus and not ten_megabyte and not address_space_limit"
  "$@"
)
SUPPRESSIONS=()
for f in /usr/lib/valgrind/python3.supp /usr/lib/*-linux-gnu/valgrind/python3.supp; do
  [[ -f $f ]] && SUPPRESSIONS+=("--suppressions=$f")
done

log "pytest under valgrind memcheck (Python $PY_VERSION, PYTHONMALLOC=malloc)"
start=$SECONDS
rc=0
(cd "$RUN_DIR" && run_pytest "$REPO_ROOT" env PYTHONMALLOC=malloc valgrind \
  --tool=memcheck --leak-check=full --show-leak-kinds=definite,indirect \
  --errors-for-leak-kinds=definite --num-callers=50 --track-origins=no \
  "${SUPPRESSIONS[@]}" \
  --xml=yes --xml-file="$XML" --log-file="$LOG" \
  "$VPY" -- "${PYTEST_ARGS[@]}") || rc=$?
log "valgrind run took $((SECONDS - start)) s (pytest exit code $rc)"

verdict=0
"$VPY" - "$XML" "$MODULE" "$REPO_ROOT/src" <<'EOF' || verdict=$?
# Sorts memcheck's findings into ours (a frame in the module or its sources) and the interpreter's.
import collections
import sys
import xml.etree.ElementTree as ET

xml_path, module, src_dir = sys.argv[1:4]


def frame_is_ours(frame):
    obj = frame.findtext("obj") or ""
    directory = frame.findtext("dir") or ""
    return obj == module or obj.endswith("/" + module.rsplit("/", 1)[-1]) or directory.startswith(src_dir)


def describe(frame):
    fn = frame.findtext("fn") or frame.findtext("ip") or "?"
    where = frame.findtext("file")
    return f"{fn} ({where}:{frame.findtext('line')})" if where else f"{fn} ({frame.findtext('obj') or '?'})"


root = ET.parse(xml_path).getroot()
totals = collections.Counter()
ours = collections.Counter()
ours_bytes = collections.Counter()
at_import = collections.Counter()
reports = []
for error in root.iter("error"):
    kind = error.findtext("kind")
    frames = error.findall("./stack/frame")
    leak = error.find("xwhat")
    blocks = int(leak.findtext("leakedblocks")) if leak is not None else 1
    nbytes = int(leak.findtext("leakedbytes")) if leak is not None else 0
    totals[kind] += blocks
    if any(frame_is_ours(f) for f in frames):
        if kind.startswith("Leak_") and any(f.findtext("fn") == "PyInit_movra" for f in frames):
            # Made once, while the module is imported: the names of the module's attributes,
            # which the interpreter interns (and from 3.12 on keeps immortal, unfreed at exit).
            at_import[kind] += blocks
            continue
        ours[kind] += blocks
        ours_bytes[kind] += nbytes
        text = (leak.findtext("text") if leak is not None else error.findtext("what")) or kind
        stack = "\n".join("      " + describe(f) for f in frames[:25])
        reports.append(f"  {kind}: {text}\n{stack}")

definite_total = totals["Leak_DefinitelyLost"]
definite_ours = ours["Leak_DefinitelyLost"]
errors_ours = sum(n for k, n in ours.items() if not k.startswith("Leak_"))
errors_total = sum(n for k, n in totals.items() if not k.startswith("Leak_"))
print(f"[valgrind] definitely lost blocks: {definite_total} in all, {definite_ours} with movra frames "
      f"({ours_bytes['Leak_DefinitelyLost']} bytes)")
if at_import:
    print(f"[valgrind] not counted: {sum(at_import.values())} lost blocks made once by the module's import")
print(f"[valgrind] indirectly lost blocks: {totals['Leak_IndirectlyLost']} in all, "
      f"{ours['Leak_IndirectlyLost']} with movra frames")
print(f"[valgrind] memory errors: {errors_total} in all, {errors_ours} with movra frames")
if reports:
    print("[valgrind] findings with movra frames:")
    print("\n".join(reports))
sys.exit(1 if definite_ours or errors_ours else 0)
EOF

if [[ $verdict -ne 0 || $rc -ne 0 ]]; then
  [[ $KEEP_OUT -eq 1 ]] || log "valgrind output kept in $OUT_DIR"
  [[ $verdict -eq 0 ]] || die "memcheck found leaks or memory errors in movra (see above, and $LOG)"
  die "pytest failed under valgrind (exit code $rc); valgrind log: $LOG"
fi
[[ $KEEP_OUT -eq 1 ]] || rm -rf "$OUT_DIR"
log "passed: no definitely-lost block and no memory error with movra frames"

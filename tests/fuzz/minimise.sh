#!/usr/bin/env bash
# Minimises what the fuzzing runs found into the committed corpus, tests/fuzz/corpus/<target>/.
#
# Usage: bash tests/fuzz/minimise.sh [target...]      (default: fuzz_parse fuzz_forms)
# Environment:
#   MOVRA_FUZZ_DIR   the work folder of tests/fuzz/run.sh (default: build/fuzz), whose binaries and
#                    grown corpora are read; run tests/fuzz/run.sh first
#
# libFuzzer's -merge=1 keeps, out of the committed corpus and the grown one together, a smallest
# set of inputs that reaches every feature (coverage edge and counter) any of them reaches. The
# result replaces the committed folder; tests/fuzz/run.sh seeds every later run from it.
set -euo pipefail

FUZZ_SRC=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO_ROOT=$(cd "$FUZZ_SRC/../.." && pwd)
WORK=${MOVRA_FUZZ_DIR:-$REPO_ROOT/build/fuzz}
TARGETS=("$@")
((${#TARGETS[@]})) || TARGETS=(fuzz_parse fuzz_forms)

LOG_TAG=fuzz-minimise
# shellcheck source=scripts/lib.sh
source "$REPO_ROOT/scripts/lib.sh"

for t in "${TARGETS[@]}"; do
  bin=$WORK/bin/$t
  grown=$WORK/corpus/$t
  committed=$FUZZ_SRC/corpus/$t
  [[ -x $bin ]] || die "no $bin: run tests/fuzz/run.sh first"
  mkdir -p "$committed"
  fresh=$(mktemp -d "${TMPDIR:-/tmp}/movra-minimise.XXXXXX")
  inputs=("$committed")
  [[ -d $grown ]] && inputs+=("$grown")
  "$bin" -merge=1 -timeout=30 -rss_limit_mb=2048 "$fresh" "${inputs[@]}" >"$WORK/logs/$t.merge.log" 2>&1 ||
    die "merge of $t failed (log: $WORK/logs/$t.merge.log)"
  rm -rf "$committed"
  mkdir -p "$committed"
  cp "$fresh"/* "$committed"/ 2>/dev/null || true
  rm -rf "$fresh"
  log "$t: $(find "$committed" -type f | wc -l) inputs, $(du -sk "$committed" | cut -f1) KB ($(grep -a 'MERGE-OUTER: [0-9]* new files' "$WORK/logs/$t.merge.log" | tail -n1))"
done

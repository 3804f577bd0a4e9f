#!/usr/bin/env bash
# A long fuzzing campaign: many executions per target with the fast build, then every input it
# grew replayed under the full AddressSanitizer and UndefinedBehaviorSanitizer build.
#
# Usage: bash tests/fuzz/campaign.sh [executions-per-target] [target...]
#        (default: 10000000 executions, targets fuzz_parse and fuzz_forms)
# Environment:
#   MOVRA_FUZZ_DIR   the campaign's folder (default: build/fuzz-campaign); each target works in a
#                    folder of its own below it, <dir>/<target>, so that the targets run at the
#                    same time, one per core
#
# The fast build (tests/fuzz/run.sh with MOVRA_FUZZ_FAST=1) drops ASan and the core's comparison
# tracing, which cost two thirds of the executions; the replay afterwards puts every grown input
# through the full build, so that a fault ASan alone would see is still found. Commit what the
# campaign found with: MOVRA_FUZZ_DIR=<dir>/<target> bash tests/fuzz/minimise.sh <target>
set -euo pipefail

FUZZ_SRC=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO_ROOT=$(cd "$FUZZ_SRC/../.." && pwd)
RUNS=${1:-10000000}
shift || true
TARGETS=("$@")
((${#TARGETS[@]})) || TARGETS=(fuzz_parse fuzz_forms)

LOG_TAG=fuzz-campaign
# shellcheck source=scripts/lib.sh
source "$REPO_ROOT/scripts/lib.sh"

[[ $RUNS =~ ^[1-9][0-9]*$ ]] || die "executions-per-target must be a positive integer: '$RUNS'"
CAMPAIGN=${MOVRA_FUZZ_DIR:-$REPO_ROOT/build/fuzz-campaign}
mkdir -p "$CAMPAIGN"
CAMPAIGN=$(cd "$CAMPAIGN" && pwd)

# campaign <target>: both passes in the target's own folder, the output in its log.
campaign() {
  local t=$1 dir=$CAMPAIGN/$1
  mkdir -p "$dir"
  {
    MOVRA_FUZZ_DIR=$dir MOVRA_FUZZ_TARGETS=$t MOVRA_FUZZ_FAST=1 MOVRA_FUZZ_RUNS=$RUNS bash "$FUZZ_SRC/run.sh" &&
      MOVRA_FUZZ_DIR=$dir MOVRA_FUZZ_TARGETS=$t MOVRA_FUZZ_RUNS=0 bash "$FUZZ_SRC/run.sh"
  } >"$dir/campaign.log" 2>&1
}

declare -A pids
for t in "${TARGETS[@]}"; do
  [[ -f $FUZZ_SRC/$t.cpp ]] || die "unknown target $t (no $FUZZ_SRC/$t.cpp)"
  log "$t: $RUNS executions, then the replay (log: $CAMPAIGN/$t/campaign.log)"
  campaign "$t" &
  pids[$t]=$!
done

failed=0
for t in "${TARGETS[@]}"; do
  if wait "${pids[$t]}"; then
    log "$t: done"
  else
    failed=1
    log "$t: FAILED; the end of its log:"
    tail -n 40 "$CAMPAIGN/$t/campaign.log" | sed 's/^/    /'
  fi
  grep -a -A3 'summary' "$CAMPAIGN/$t/campaign.log" | grep -a "^  $t" | sed 's/^/    /' || true
done
((failed == 0)) || die "the campaign found something (see above)"
log "no findings"

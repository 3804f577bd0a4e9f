#!/usr/bin/env bash
# Coverage-guided fuzzing: builds the libFuzzer targets with ASan and UBSan and runs each for a bounded time.
#
# Usage: bash tests/fuzz/run.sh [seconds-per-target]      (default 60)
# Environment:
#   MOVRA_FUZZ_DIR      work folder for objects, binaries, corpora, logs and findings
#                       (default: build/fuzz in the repository); the grown corpora are kept there
#                       and reused by later runs
#   MOVRA_FUZZ_TARGETS  the targets to run (default: "fuzz_parse fuzz_forms")
#   MOVRA_FUZZ_SEEDS    how many lines of tests/data/registry-versions.txt (real published
#                       versions) to sample as seeds (default 3000)
#   MOVRA_FUZZ_RUNS     when set, each target runs this many executions instead of a time (0 replays
#                       the corpora only: every input once, then stop)
#   MOVRA_FUZZ_FAST     1 builds for speed rather than reach: UndefinedBehaviorSanitizer alone, -O2,
#                       and the core without comparison tracing; a long campaign runs this build
#                       and then replays what it grew under the full one (tests/fuzz/campaign.sh)
#   CXX                 a clang++ to build with (default: clang++, else the newest clang++-N);
#                       Debian's clang and its fuzzer runtime are installed when missing (root)
# Exit status: 0 when no target found anything, 1 on a finding (crash, sanitizer report, leak,
# timeout, out-of-memory) or when the build fails.
#
# The build is CMake's with MOVRA_FUZZ=ON: the core library instrumented for coverage, the fuzz
# targets built with the sanitizers but without coverage, so that "cov" and "ft" count the
# library's code only.
set -euo pipefail

FUZZ_SRC=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO_ROOT=$(cd "$FUZZ_SRC/../.." && pwd)
SECONDS_PER_TARGET=${1:-60}
TARGETS=(${MOVRA_FUZZ_TARGETS:-fuzz_parse fuzz_forms})
SEED_COUNT=${MOVRA_FUZZ_SEEDS:-3000}
RUNS=${MOVRA_FUZZ_RUNS:-}
FAST=${MOVRA_FUZZ_FAST:-0}

LOG_TAG=fuzz
# shellcheck source=scripts/lib.sh
source "$REPO_ROOT/scripts/lib.sh"

[[ $SECONDS_PER_TARGET =~ ^[1-9][0-9]*$ ]] || die "seconds-per-target must be a positive integer: '$SECONDS_PER_TARGET'"
[[ $SEED_COUNT =~ ^[0-9]+$ ]] || die "MOVRA_FUZZ_SEEDS must be a number: '$SEED_COUNT'"
[[ -z $RUNS || $RUNS =~ ^[0-9]+$ ]] || die "MOVRA_FUZZ_RUNS must be a number: '$RUNS'"
[[ $FAST == 0 || $FAST == 1 ]] || die "MOVRA_FUZZ_FAST must be 0 or 1: '$FAST'"

CORPUS_FILE=$REPO_ROOT/tests/data/registry-versions.txt
[[ -f $CORPUS_FILE ]] || die "seed corpus not found: $CORPUS_FILE"

WORK=${MOVRA_FUZZ_DIR:-$REPO_ROOT/build/fuzz}
mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)
# One run at a time per work folder: two would write into the same corpora and binaries.
exec 9>"$WORK/.lock"
flock -w 3600 9 || die "could not lock $WORK/.lock"

# --- toolchain -----------------------------------------------------------------------------------

find_clang() {
  if [[ -n ${CXX:-} ]]; then
    command -v "$CXX" && return
  fi
  if command -v clang++ >/dev/null; then
    command -v clang++
    return
  fi
  compgen -c clang++- | grep -E '^clang\+\+-[0-9]+$' | sort -t- -k2 -n | tail -n1 | xargs -r -n1 sh -c 'command -v "$0"'
}

CLANG=$(find_clang || true)
if [[ -z $CLANG ]]; then
  need_debs clang
  CLANG=$(find_clang || true)
  [[ -n $CLANG ]] || die "clang++ not found after installing clang"
fi
CLANG_MAJOR=$("$CLANG" -dumpversion | cut -d. -f1)

# The fuzzer and sanitizer runtimes come in Debian's libclang-rt-N-dev; a probe link tells.
fuzzer_runtime_works() {
  local probe=$WORK/probe
  printf '%s\n' '#include <cstddef>' '#include <cstdint>' \
    'extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }' >"$probe.cpp"
  "$CLANG" -fsanitize=fuzzer,address,undefined "$probe.cpp" -o "$probe" >/dev/null 2>&1
}
if ! fuzzer_runtime_works; then
  need_debs "libclang-rt-$CLANG_MAJOR-dev"
  fuzzer_runtime_works || die "$CLANG cannot link -fsanitize=fuzzer,address,undefined"
fi
rm -f "$WORK/probe" "$WORK/probe.cpp"
log "compiler: $CLANG ($("$CLANG" --version | head -n1))"

# --- build ---------------------------------------------------------------------------------------

# CMake's fuzzing build (MOVRA_FUZZ) in $WORK/build, the binaries in $WORK/bin (the fast build in
# build-fast and bin-fast); a change of compiler starts the build afresh.
find_cmake_ninja
BUILD_OPTIONS=()
if ((FAST)); then
  BUILD=$WORK/build-fast
  BIN=$WORK/bin-fast
  BUILD_OPTIONS=(-DMOVRA_FUZZ_SANITIZERS=undefined -DMOVRA_FUZZ_OPT=-O2
    -DMOVRA_FUZZ_CORE_FLAGS=-fno-sanitize-coverage=trace-cmp)
else
  BUILD=$WORK/build
  BIN=$WORK/bin
fi
if [[ ! -f $BUILD/.compiler || $(cat "$BUILD/.compiler") != "$CLANG" ]]; then
  rm -rf "$BUILD"
  mkdir -p "$BUILD"
  printf '%s\n' "$CLANG" >"$BUILD/.compiler"
fi
for t in "${TARGETS[@]}"; do
  [[ -f $FUZZ_SRC/$t.cpp ]] || die "unknown target $t (no $FUZZ_SRC/$t.cpp)"
done
log "building ${TARGETS[*]} in $BUILD"
"$CMAKE" -S "$REPO_ROOT" -B "$BUILD" -G Ninja -DCMAKE_MAKE_PROGRAM="$NINJA" -DCMAKE_CXX_COMPILER="$CLANG" \
  -DCMAKE_RUNTIME_OUTPUT_DIRECTORY="$BIN" -DMOVRA_FUZZ=ON -DMOVRA_BUILD_MODULE=OFF "${BUILD_OPTIONS[@]}" \
  >"$BUILD/configure.log" 2>&1 ||
  { cat "$BUILD/configure.log"; die "CMake configure failed"; }
"$CMAKE" --build "$BUILD" -j "$(nproc 2>/dev/null || echo 2)" --target "${TARGETS[@]}" || die "building failed (see above)"

# --- seeds ---------------------------------------------------------------------------------------

# A deterministic sample of distinct corpus lines, one seed file each, rebuilt when the corpus or
# the sample size changes: two thirds from lines other than plain digits and dots (rarer, more
# varied), one third from all lines.
SEEDS=$WORK/seeds
SEED_STAMP="$(stat -c '%s %Y' "$CORPUS_FILE") $SEED_COUNT"
if [[ ! -f $SEEDS/.stamp || $(cat "$SEEDS/.stamp") != "$SEED_STAMP" ]]; then
  rm -rf "$SEEDS" && mkdir -p "$SEEDS"
  sample() {  # sample <count>: every k-th line of the sorted distinct lines on standard input
    awk -v want="$1" '{ lines[NR] = $0 } END {
      if (want <= 0 || NR == 0) exit
      step = NR / want; if (step < 1) step = 1
      for (i = 1; i <= NR; i += step) print lines[int(i)] }'
  }
  {
    LC_ALL=C grep -av '^[0-9.]*$' "$CORPUS_FILE" | LC_ALL=C sort -u | sample $((SEED_COUNT * 2 / 3))
    LC_ALL=C sort -u "$CORPUS_FILE" | sample $((SEED_COUNT - SEED_COUNT * 2 / 3))
  } | LC_ALL=C awk -v dir="$SEEDS" '!seen[$0]++ { f = sprintf("%s/seed-%05d", dir, NR); printf "%s", $0 > f; close(f) }'
  printf '%s\n' "$SEED_STAMP" >"$SEEDS/.stamp"
fi
log "seeds: $(find "$SEEDS" -name 'seed-*' | wc -l) sampled from $CORPUS_FILE, plus $(find "$FUZZ_SRC/seeds" -type f | wc -l) in tests/fuzz/seeds and $(find "$FUZZ_SRC/corpus" -type f 2>/dev/null | wc -l) in tests/fuzz/corpus"

# --- runs ----------------------------------------------------------------------------------------

export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
found=0
SUMMARY=()
for t in "${TARGETS[@]}"; do
  corpus=$WORK/corpus/$t
  findings=$WORK/findings/$t
  logfile=$WORK/logs/$t.log
  mkdir -p "$corpus" "$findings" "$(dirname "$logfile")"
  mapfile -t before < <(find "$findings" -type f | LC_ALL=C sort)
  if [[ -n $RUNS ]]; then
    limit=(-runs="$RUNS")
    log "running $t for $RUNS executions (log: $logfile)"
  else
    limit=(-max_total_time="$SECONDS_PER_TARGET")
    log "running $t for $SECONDS_PER_TARGET s (log: $logfile)"
  fi
  rc=0
  # New inputs go into the first folder only; the seed folders are read. The committed corpus,
  # minimised from long campaigns (tests/fuzz/minimise.sh), starts every run where they ended.
  seed_dirs=("$SEEDS" "$FUZZ_SRC/seeds")
  if [[ -d $FUZZ_SRC/corpus/$t ]]; then seed_dirs+=("$FUZZ_SRC/corpus/$t"); fi
  "$BIN/$t" "${limit[@]}" -print_final_stats=1 -timeout=30 \
    -rss_limit_mb=2048 -artifact_prefix="$findings/" \
    "$corpus" "${seed_dirs[@]}" >"$logfile" 2>&1 || rc=$?
  mapfile -t new_artifacts < <(comm -13 <(printf '%s\n' "${before[@]}" | sed '/^$/d') \
    <(find "$findings" -type f | LC_ALL=C sort))

  status=$(grep -aE '^#[0-9]+[[:space:]]+[A-Z]+[[:space:]]+cov:' "$logfile" | tail -n1 || true)
  final_stat() { grep -a "^stat::$1:" "$logfile" | awk '{ print $2 }' | tail -n1; }
  field() { printf '%s\n' "$status" | grep -oE "$1: [0-9]+" | awk '{ print $2 }' | grep . || echo -; }
  execs=$(final_stat number_of_executed_units)
  SUMMARY+=("$(printf '%-12s execs %-10s exec/s %-7s cov %-6s ft %-7s corp %-6s new units %s' \
    "$t" "${execs:-?}" "$(final_stat average_exec_per_sec)" "$(field cov)" "$(field ft)" \
    "$(field corp)" "$(final_stat new_units_added)")")
  if ((rc != 0 || ${#new_artifacts[@]} > 0)); then
    found=1
    SUMMARY+=("             FINDING: exit code $rc; artifacts in $findings")
    log "$t: FINDING (exit code $rc); last lines of the log:"
    tail -n 60 "$logfile" | sed 's/^/    /'
    if ((${#new_artifacts[@]})); then printf '    artifact: %s\n' "${new_artifacts[@]}"; fi
    log "reproduce with: $BIN/$t <artifact>"
  fi
done

log "summary (cov, ft and corp from the final status line of each run; the grown corpora are in $WORK/corpus)"
printf '  %s\n' "${SUMMARY[@]}"
if ((found)); then
  log "FAILED: findings above"
  exit 1
fi
log "no findings"

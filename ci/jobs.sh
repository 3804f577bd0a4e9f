# shellcheck shell=bash disable=SC2016  # the steps expand where they run
# The CI jobs, each declared once: `job NAME WHERE TITLE STEP...`. `bash ci/job.sh NAME [ARG...]`
# runs one, `bash ci/job.sh --list` lists them, and .ci/run runs them in order (docs/ci.md).
#   WHERE  host: this machine, with python3 or $PYTHON;
#          TREE:X.Y: inside the Debian tree TREE (DEBIAN_TREES in scripts/debian_trees.sh) with
#          its CPython X.Y as PYTHON, each step in a fresh copy of the repository (run_in_tree);
#          a job argument that names a file here is copied in and becomes its path there.
#   STEP   a shell command, run from the repository (or its copy) in turn; the job's arguments
#          are its "$@".
# Sourced by ci/job.sh and .ci/run after scripts/lib.sh.

declare -A JOB_WHERE JOB_TITLE JOB_STEPS
JOB_NAMES=()
# shellcheck disable=SC2034  # the tables are read by ci/job.sh and ci/pipeline.sh
job() {
  local name=$1 where=$2 title=$3 step
  shift 3
  [[ ! -v JOB_WHERE[$name] ]] || die "job $name is declared twice"
  JOB_NAMES+=("$name")
  JOB_WHERE[$name]=$where
  JOB_TITLE[$name]=$title
  JOB_STEPS[$name]=""
  for step in "$@"; do JOB_STEPS[$name]+="$step"$'\x1f'; done
}

# On this machine ---------------------------------------------------------------------------------
job test host "test command: build with warnings as errors, Python and C++ suites" \
  'bash scripts/test.sh'
job python-suite host "the test command's Python suite on another CPython (the argument)" \
  'PYTHON=$1 MOVRA_SKIP_CPP_TESTS=1 bash scripts/test.sh'
job leak-soak host "leak soak (200000 cycles) of the module the test command installed" \
  'bash ci/leak-soak.sh "$@"'
job valgrind host "valgrind memcheck of the Python suite" \
  'bash ci/valgrind.sh "$@"'
job typecheck host "type checks: mypy --strict on the installed stubs" \
  'bash ci/typecheck.sh'
job packaging host "packaging: sdist, wheel from the sdist alone, suite on the installed wheel, auditwheel" \
  'bash ci/wheel.sh'
job sanitize host "sanitizers: ASan + UBSan, Python suite" \
  'bash ci/sanitize.sh "$@"'
job tsan host "ThreadSanitizer: the access state without the GIL, on plain C++ threads" \
  'bash ci/access-threads-tsan.sh'
job alloc-faults host "allocation failures: failing operator new under ASan, core and module" \
  'bash ci/alloc-faults.sh'
job fuzz host "fuzzing: libFuzzer, 60 s per target" \
  'bash tests/fuzz/run.sh 60'
job cross-platforms host "macOS and Windows: core and C++ suite by zig for x86_64-macos, aarch64-macos and x86_64-windows-gnu, the Windows suite under Wine" \
  'bash ci/cross-platforms.sh "$@"'
job wheels host "wheels: manylinux from the sdist (the arguments: processors or wheels; none: all)" \
  'bash ci/wheels.sh "$@"'
job wheel-tests host "wheel tests: each wheel's Python suite on its own CPython (the arguments: processors or wheels)" \
  'bash ci/wheel-tests.sh "$@"'
job big-endian host "big-endian: sdist, Python and C++ suites on Debian s390x (emulated)" \
  'bash ci/big-endian.sh'
job trees host "the Debian trees named (ARCH or ARCH-bookworm), made ahead of the jobs" \
  'bash ci/trees.sh "$@"'

# In a Debian tree --------------------------------------------------------------------------------
job target-i386 i386:3.14 "target platform: Debian unstable i386, Python 3.14" \
  'bash scripts/test.sh' \
  'bash ci/leak-soak.sh 100000' \
  'MOVRA_SANITIZE_LEAKS=0 bash ci/sanitize.sh'
job target-i386-extra i386:3.14 "libFuzzer (60 s per target) and valgrind memcheck on the 32-bit build" \
  'MOVRA_FUZZ_DIR=/movra/fuzz bash tests/fuzz/run.sh 60' \
  'bash ci/valgrind.sh'
job python-3.15 amd64:3.15 "Python 3.15: build with warnings as errors, Python suite (Debian unstable amd64)" \
  'MOVRA_SKIP_CPP_TESTS=1 bash scripts/test.sh'
job debug-interpreter amd64:3.14 "debug interpreter: reference and block counts of every operation flat, python3.14-dbg (Debian unstable amd64)" \
  'bash ci/debug-interpreter.sh "$@"'
job bench-i386 i386:3.14 "benchmark of the source build on the 32-bit target (the arguments: bench.py's)" \
  'bash bench/run.sh "$@"'
job bench-wheel-i386 i386:3.14 "benchmark of an i686 wheel on the 32-bit target (the arguments: the wheel, then bench.py's)" \
  'MOVRA_BENCH_WHEEL=$1 bash bench/run.sh "${@:2}"'

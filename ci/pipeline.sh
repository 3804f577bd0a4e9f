# shellcheck shell=bash
# What .ci/run is made of: `stage NAME [ARG...]` runs the job NAME of ci/jobs.sh (by ci/job.sh)
# and times it; at the end, or at the first failure, the summary lists every stage's time.
# `trees_in_background TREE...` makes Debian trees while the stages run: debootstrap is mostly
# downloading and unpacking (and ten minutes and more a tree under emulation); a stage that needs
# a tree still being made waits for it (scripts/debian_trees.sh makes a tree one job at a time),
# and the stage `trees-made` checks at the end that every one was made.
# Sourced by .ci/run after scripts/lib.sh.
# shellcheck source=ci/jobs.sh
source "$REPO_ROOT/ci/jobs.sh"

CI_START=$SECONDS
TIMINGS=()
CURRENT=""
section() { printf '\n==================== %s ====================\n' "$*"; }
summary() {
  local rc=$?
  stop_trees 2>/dev/null || true
  section "summary"
  if ((${#TIMINGS[@]})); then printf '%s\n' "${TIMINGS[@]}"; fi
  printf '%5d s  total\n' $((SECONDS - CI_START))
  if ((rc != 0)); then
    echo "FAILED (exit code $rc)${CURRENT:+ in: $CURRENT}"
  else
    echo "all CI stages passed"
  fi
}
trap summary EXIT

# stage NAME [ARG...]: the job, with its title, timed.
stage() {
  local start=$SECONDS label="$*: ${JOB_TITLE[$1]:-}"
  section "$label"
  CURRENT=$label
  if [[ $1 == trees-made ]]; then wait_trees; else bash "$REPO_ROOT/ci/job.sh" "$@" </dev/null; fi
  CURRENT=""
  TIMINGS+=("$(printf '%5d s  %s' $((SECONDS - start)) "$label")")
}
JOB_TITLE[trees-made]="the Debian trees made in the background"

TREE_LOGS=$(mktemp -d "${TMPDIR:-/tmp}/movra-ci-trees.XXXXXX")
TREE_JOBS=()
# trees_in_background TREE...: one background job makes them, one after the other (as root
# only: elsewhere the stages that need a tree fail on their own).
trees_in_background() {
  [[ $(id -u) -eq 0 ]] || return 0
  # the tools they need, installed before the jobs start in parallel
  ((${#TREE_JOBS[@]})) || need_debs debootstrap debian-archive-keyring util-linux </dev/null
  setsid bash "$REPO_ROOT/ci/trees.sh" "$@" >"$TREE_LOGS/$1.log" 2>&1 </dev/null &
  TREE_JOBS+=("$!:$1")
}
# stop_trees: ends the background bootstraps still running (at an early exit).
stop_trees() {
  local job
  for job in "${TREE_JOBS[@]}"; do
    kill -0 "${job%%:*}" 2>/dev/null && kill -- "-${job%%:*}" 2>/dev/null || true
  done
}
# wait_trees: every background bootstrap must have ended well; shows their logs' last lines.
wait_trees() {
  local job rc=0
  for job in "${TREE_JOBS[@]}"; do
    if ! wait "${job%%:*}"; then
      rc=1
      echo "background trees from ${job#*:} on failed:"
    fi
    tail -n 5 "$TREE_LOGS/${job#*:}.log"
  done
  return "$rc"
}

# other_pythons: pyenv's CPython x.y.z (no dev or free-threaded builds) from 3.11 on, one path a
# line, but for the default python3.
other_pythons() {
  local root=${PYENV_ROOT:-$HOME/.pyenv} names v default
  default=$(python3 -c 'import os, sys; print(os.path.realpath(sys.executable))')
  if command -v pyenv >/dev/null 2>&1; then
    names=$(pyenv versions --bare 2>/dev/null || true)
    root=$(pyenv root 2>/dev/null || printf '%s' "$root")
  else
    names=$(ls "$root/versions" 2>/dev/null || true)
  fi
  for v in $names; do
    [[ $v =~ ^3\.([0-9]+)\.[0-9]+$ ]] || continue
    ((BASH_REMATCH[1] >= 11)) || continue
    [[ -x $root/versions/$v/bin/python3 ]] || continue
    [[ $(realpath "$root/versions/$v/bin/python3") != "$default" ]] || continue
    printf '%s\n' "$root/versions/$v/bin/python3"
  done
}

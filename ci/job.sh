#!/usr/bin/env bash
# Runs one CI job of ci/jobs.sh by name, or lists them.
#
# Usage: bash ci/job.sh NAME [ARGUMENT...]
#        bash ci/job.sh --list
# The jobs in a Debian tree, and those that make wheels, need root.
set -euo pipefail

REPO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
LOG_TAG=job
# shellcheck source=scripts/lib.sh
source "$REPO_ROOT/scripts/lib.sh"
# shellcheck source=scripts/debian_trees.sh
source "$REPO_ROOT/scripts/debian_trees.sh"
# shellcheck source=ci/jobs.sh
source "$REPO_ROOT/ci/jobs.sh"

list_jobs() {
  local name step steps
  for name in "${JOB_NAMES[@]}"; do
    printf '%-18s %-11s %s\n' "$name" "${JOB_WHERE[$name]}" "${JOB_TITLE[$name]}"
    IFS=$'\x1f' read -ra steps <<<"${JOB_STEPS[$name]}"
    for step in "${steps[@]}"; do printf '%31s %s\n' '' "$step"; done
  done
}

# run_job NAME [ARGUMENT...]
run_job() {
  local name=$1 steps step where args=() inputs=() a
  shift
  [[ -v JOB_WHERE[$name] ]] || die "no job $name (bash ci/job.sh --list)"
  where=${JOB_WHERE[$name]}
  IFS=$'\x1f' read -ra steps <<<"${JOB_STEPS[$name]}"
  LOG_TAG=$name
  if [[ $where == host ]]; then
    for step in "${steps[@]}"; do
      log "$step"
      (cd "$REPO_ROOT" && bash -c 'set -eo pipefail; step=$1; shift; eval "$step"' "$name" "$step" "$@") ||
        die "failed: $step"
    done
    return
  fi
  for a in "$@"; do
    if [[ -f $a ]]; then
      inputs+=(--input "$a")
      a=/movra/in/$(basename "$a")
    fi
    args+=("$a")
  done
  if ((${#args[@]})); then
    for a in "${!steps[@]}"; do steps[a]="set -- $(printf '%q ' "${args[@]}"); ${steps[a]}"; done
  fi
  run_in_tree "${where%%:*}" "${inputs[@]}" PYTHON="python${where#*:}" -- "${steps[@]}"
}

case ${1:-} in
  --list) list_jobs ;;
  "" | -h | --help) sed -n '2,7p' "${BASH_SOURCE[0]}" ;;
  *) run_job "$@" ;;
esac

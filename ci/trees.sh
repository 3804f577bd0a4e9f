#!/usr/bin/env bash
# Makes the shared Debian trees named on the command line (DEBIAN_TREES in
# scripts/debian_trees.sh: i386, amd64, i386-bookworm, riscv64, ...), one after the other, each
# once; a tree already made the same way is reused. CI calls it in the background for the trees
# its later stages need, so that their bootstraps (minutes each under emulation) overlap with
# other work.
#
# Usage (as root): bash ci/trees.sh TREE...
set -euo pipefail

REPO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
LOG_TAG=trees
# shellcheck source=scripts/lib.sh
source "$REPO_ROOT/scripts/lib.sh"
# shellcheck source=scripts/debian_trees.sh
source "$REPO_ROOT/scripts/debian_trees.sh"

[[ $(id -u) -eq 0 ]] || die "must run as root (debootstrap needs it)"
for t in "$@"; do ensure_tree "$t"; done

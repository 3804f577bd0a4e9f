#!/usr/bin/env bash
# Makes the shared Debian trees named on the command line (ARCH or ARCH-SUITE: amd64, i386-bookworm,
# riscv64-sid, ...), one after the other, each once; a tree already made the same way is reused.
# CI calls it in the background for the trees its later stages need, so that their bootstraps
# (minutes each under emulation) overlap with other work.
#
# Usage (as root): bash ci/trees.sh TREE...
# Environment: MOVRA_TREE_ROOT, MOVRA_DEBIAN_MIRROR, MOVRA_CHROOT_REBUILD as for
# scripts/debian_trees.sh.
set -euo pipefail

REPO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
LOG_TAG=trees
# shellcheck source=scripts/lib.sh
source "$REPO_ROOT/scripts/lib.sh"
# shellcheck source=scripts/debian_trees.sh
source "$REPO_ROOT/scripts/debian_trees.sh"

[[ $(id -u) -eq 0 ]] || die "must run as root (debootstrap needs it)"
for t in "$@"; do
  [[ $t =~ ^([a-z0-9]+)(-(sid|bookworm))?$ ]] || die "not a tree: $t (ARCH or ARCH-SUITE)"
  ensure_arch_tree "${BASH_REMATCH[1]}" "${BASH_REMATCH[3]:-sid}"
done

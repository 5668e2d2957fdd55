#!/usr/bin/env bash
# Runs every benchmark program built in $1 (default build/release-bench).
# QUICK=1 asks each for a short run (under two minutes in all).
set -euo pipefail
dir=${1:-build/release-bench}
status=0
for program in "$dir"/bench/*_bench; do
  [ -x "$program" ] || continue
  echo "== $(basename "$program")"
  "$program" || status=1
done
exit $status

#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for FUZZ_SECONDS (default 60) each, on a
# working corpus under the build folder seeded from fuzz/corpus/<target>/ (the
# repository's seeds are never written to). Inputs kept in fuzz/regressions/<target>/
# are replayed first. A crash, leak, timeout or out-of-memory fails the run: its
# input is copied into fuzz/regressions/<target>/ and printed in hex.
# Usage: fuzz/run.sh [build-folder]   (default build/fuzz)
set -uo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/fuzz}
seconds=${FUZZ_SECONDS:-60}
shopt -s nullglob

targets=("$build"/fuzz/*_fuzz)
if ((${#targets[@]} == 0)); then
  echo "fuzz/run.sh: no fuzz targets in $build/fuzz (build with make fuzz)" >&2
  exit 1
fi

failed=()
report=()

keep_artifacts() {  # target, artifacts folder
  local name=$1 artifacts=$2 file kept
  mkdir -p "fuzz/regressions/$name"
  for file in "$artifacts"/*; do
    kept="fuzz/regressions/$name/$(basename "$file")"
    cp "$file" "$kept"
    echo "---- kept $kept ($(stat -c %s "$file") bytes):"
    od -A x -t x1z -v "$file" | head -64
  done
}

for bin in "${targets[@]}"; do
  name=$(basename "$bin")
  work="$build/work/$name"
  mkdir -p "$work/corpus"
  rm -rf "$work/artifacts" && mkdir -p "$work/artifacts"
  seeds=(fuzz/corpus/"$name"/*)
  ((${#seeds[@]})) && cp -n "${seeds[@]}" "$work/corpus/"

  args=(-print_final_stats=1 -timeout=30 -rss_limit_mb=2048 -artifact_prefix="$work/artifacts/")
  [[ -f fuzz/$name.dict ]] && args+=(-dict="fuzz/$name.dict")

  regressions=(fuzz/regressions/"$name"/*)
  if ((${#regressions[@]})); then
    if ! "$bin" "${args[@]}" "${regressions[@]}" >"$work/replay.log" 2>&1; then
      echo "== $name: a kept regression input fails again"
      tail -40 "$work/replay.log"
      failed+=("$name (regression)")
      report+=("$(printf '%-24s %12s  %s' "$name" "-" "regression fails")")
      continue
    fi
  fi

  echo "== $name: fuzzing ${seconds}s (${#regressions[@]} regression inputs replayed)"
  "$bin" "${args[@]}" -max_total_time="$seconds" "$work/corpus" >"$work/fuzz.log" 2>&1
  status=$?
  execs=$(awk '/stat::number_of_executed_units/ {print $2}' "$work/fuzz.log" | tail -1)
  grep '^stat::' "$work/fuzz.log"
  if ((status != 0)); then
    echo "== $name: FAILED (exit $status)"
    grep -v '^ *#[0-9]* 0x' "$work/fuzz.log" | tail -40
    keep_artifacts "$name" "$work/artifacts"
    failed+=("$name")
    report+=("$(printf '%-24s %12s  %s' "$name" "${execs:-?}" "FAILED")")
  else
    report+=("$(printf '%-24s %12s  %s' "$name" "${execs:-?}" "ok")")
  fi
done

echo
printf '%-24s %12s  %s\n' "target" "executions" "result"
printf '%s\n' "${report[@]}"
if ((${#failed[@]})); then
  echo "fuzzing failed: ${failed[*]}"
  exit 1
fi
echo "fuzzing passed: ${#targets[@]} targets, ${seconds}s each"

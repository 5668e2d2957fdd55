#!/usr/bin/env bash
# Prints each test that CTest's last run in BUILD_DIR skipped, with its reason, read
# from the tests' output in CTest's log: a GoogleTest skip's message (the lines
# between "Skipped" and "[  SKIPPED ]"), or the "SKIP: " line of a shell test that
# exits 77. Prints nothing when none was skipped. usage: skip_reasons.sh BUILD_DIR
log=${1:-.}/Testing/Temporary/LastTest.log
[[ -r $log ]] || exit 0
awk '
  function record(reason) {
    if (seen[name]++) return
    skipped[++count] = name ": " (reason == "" ? "(no reason given)" : reason)
  }
  /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); taking = 0; next }
  taking && /^\[  SKIPPED \]/ { taking = 0; record(reason); next }
  taking { if ($0 != "") reason = reason (reason == "" ? "" : " ") $0; next }
  /: Skipped$/ { taking = 1; reason = ""; next }
  /^SKIP: / { record(substr($0, 7)); next }
  END {
    if (count == 0) exit
    printf "Skipped, with the reason each gave (%d):\n", count
    for (i = 1; i <= count; ++i) printf "  %s\n", skipped[i]
  }
' "$log"

#!/usr/bin/env bash
# Runs a GoogleTest program as N shards side by side and fails when any shard fails or runs past
# the time limit (a hung test would otherwise hold the whole run); each shard's output is printed
# when it fails.
set -uo pipefail
program="$1"
shards="$2"
logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT
pids=()
for ((i = 0; i < shards; i++)); do
  GTEST_TOTAL_SHARDS="$shards" GTEST_SHARD_INDEX="$i" timeout 1800 "$program" >"$logs/$i" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then
    failed=1
    echo "Shard $i of $program failed:"
    cat "$logs/$i"
  fi
done
[ "$failed" -eq 0 ] && echo "All $shards shards of $program passed."
exit "$failed"

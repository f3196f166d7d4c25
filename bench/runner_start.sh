#!/usr/bin/env bash
# From process start to the main window visible, under wine: kestrune.exe against a bare
# program that only shows the stand-in engine's view after its first frame (bench/win). Each
# runs 20 times, the stand-in application closing the window as soon as it shows; the medians
# are compared. Every run must have shown its window and ended with 0.
# Usage: bench/runner_start.sh [cross build folder, default build-win]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build-win}" && pwd)"
runs=20
# Runs itself again on a virtual screen.
if [ -z "${TAVRINE_BENCH_ON_XVFB:-}" ]; then
  TAVRINE_BENCH_ON_XVFB=1 exec xvfb-run -a -s "-screen 0 2560x1600x24" "$0" "$build"
fi
export WINEPREFIX="$build/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

measure() { # program; prints milliseconds from start to exit of each run
  local work="$build/bench-start" program="$1"
  mkdir -p "$work"
  printf 'await_shown\nclose\n' >"$work/script"
  local windows_work="Z:${work//\//\\}"
  for _ in $(seq "$runs"); do
    rm -f "$work/transcript"
    local start end
    start=$(date +%s%N)
    TAVRINE_STANDIN_SCRIPT="$windows_work\\script" \
      TAVRINE_STANDIN_TRANSCRIPT="$windows_work\\transcript" wine "$build/$program" ||
      { echo "$program failed" >&2; exit 1; }
    end=$(date +%s%N)
    grep -qxF '{"event":"after_first_frame","host_visible":true}' "$work/transcript" ||
      { echo "$program did not show its window" >&2; exit 1; }
    echo $(((end - start) / 1000000))
  done
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

wineboot -i && wineserver -w
runner=$(measure kestrune.exe | median)
bare=$(measure bare_window.exe | median)
wineserver -k
awk -v r="$runner" -v b="$bare" 'BEGIN {
  printf "start to visible, median of 20: kestrune %.0f ms, bare window %.0f ms, ratio %.2f (limit 1.30)\n", r, b, r / b
  exit (r / b <= 1.3) ? 0 : 1 }'

#!/usr/bin/env bash
# A 1 MB "setHtml" under wine, from the call to the reply through the stand-in engine's
# channel, against the bare clipboard calls (open, empty, two set-data of memory prepared
# beforehand, close) in the same process. The stand-in application measures both 20 times and
# checks every reply was a success; the medians are compared.
# Usage: bench/clipboard_write.sh [cross build folder, default build-win]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build-win}" && pwd)"
# Runs itself again on a virtual screen.
if [ -z "${TAVRINE_BENCH_ON_XVFB:-}" ]; then
  TAVRINE_BENCH_ON_XVFB=1 exec xvfb-run -a -s "-screen 0 2560x1600x24" "$0" "$build"
fi
export WINEPREFIX="$build/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

work="$build/bench-clipboard"
mkdir -p "$work"
rm -f "$work/transcript"
printf '%s\n' await_shown bench_set_html bench_bare_clipboard report_clipboard_bench close \
  >"$work/script"
windows_work="Z:${work//\//\\}"
wineboot -i && wineserver -w
TAVRINE_STANDIN_SCRIPT="$windows_work\\script" TAVRINE_STANDIN_TRANSCRIPT="$windows_work\\transcript" \
  timeout 300 wine "$build/kestrune.exe"
wineserver -k
line="$(grep '"event":"clipboard_bench"' "$work/transcript")" ||
  { echo "no figures: $(cat "$work/transcript")" >&2; exit 1; }
! grep -q clipboard_bench_failed "$work/transcript" || { echo "a write failed" >&2; exit 1; }
echo "$line"
ratio="$(sed 's/.*"ratio":\([0-9.e+-]*\).*/\1/' <<<"$line")"
awk -v r="$ratio" 'BEGIN { printf "setHtml of 1 MB against the bare clipboard calls: ratio %.2f (limit 1.50)\n", r
  exit (r <= 1.5) ? 0 : 1 }'

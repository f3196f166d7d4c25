#!/usr/bin/env bash
# Under a virtual X server, kestrune owns the clipboard after a successful "setHtml", and another
# program (xclip) reads the HTML and the plain text back from it.
set -u
program="$1"
library="$2"
if ! command -v xclip >/dev/null; then
  echo "xclip is missing (scripts/setup.sh installs it)"
  exit 77
fi
folder="$(mktemp -d)"
trap 'rm -rf "$folder"' EXIT
cp "$program" "$folder/kestrune"
mkdir -p "$folder/data"
cp "$library" "$folder/data/app.so"
# The texts end without a line feed, since they travel as command-line arguments.
printf 'zwei \xC3\xBC\nzeile <3' > "$folder/plain"
printf '<p>zwei \xC3\xBC<br>zeile &lt;3</p>' > "$folder/html"

cat > "$folder/check.sh" <<'CHECK'
set -u
folder="$1"
# The test run sets the offscreen platform, whose clipboard no other program can read. The X
# keyboard library hands strndup a reply buffer that holds no terminating NUL, which is within
# strndup's contract but fails the sanitizer's strict string checks, so those are off here.
ASAN_OPTIONS="${ASAN_OPTIONS:-}:strict_string_checks=0" \
QT_QPA_PLATFORM=xcb "$folder/kestrune" --copy "$(cat "$folder/plain")" "$(cat "$folder/html")" >"$folder/out" 2>&1 &
host=$!
for _ in $(seq 200); do
  grep -qs '^setHtml: ' "$folder/out" && break
  sleep 0.1
done
status=0
if ! grep -qx 'setHtml: success' "$folder/out"; then
  echo "setHtml did not succeed:"; cat "$folder/out"; status=1
else
  for type in html plain; do
    timeout 10 xclip -selection clipboard -o -t "text/$type" >"$folder/read.$type"
    if ! cmp -s "$folder/$type" "$folder/read.$type"; then
      echo "text/$type read back differs:"; od -c "$folder/read.$type" | head; status=1
    fi
  done
fi
kill "$host"
wait "$host" 2>/dev/null
exit "$status"
CHECK
if ! xvfb-run -a bash "$folder/check.sh" "$folder"; then
  exit 1
fi
echo "ok"

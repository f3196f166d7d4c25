#!/usr/bin/env bash
# A start-up step that fails (here: a damaged language table) is never silent: kestrune says
# why on standard error and exits with 1.
set -u
program="$1"
data="$2"
folder="$(mktemp -d)"
trap 'rm -rf "$folder"' EXIT
cp "$program" "$folder/kestrune"
mkdir -p "$folder/data"
cp "$data/app.so" "$folder/data/app.so"
cp -r "$data/assets" "$folder/data/assets"
printf '[not an object]' > "$folder/data/assets/i18n/zh.json"
mkdir -p "$folder/home"
HOME="$folder/home" XDG_DATA_HOME="$folder/home/data" QT_QPA_PLATFORM=offscreen \
  timeout 60 "$folder/kestrune" 2>"$folder/stderr"
status=$?
if [ "$status" -ne 1 ] || ! grep -q "start-up failed" "$folder/stderr"; then
  echo "expected status 1 and a message, got $status:"; cat "$folder/stderr"
  exit 1
fi
echo "ok"

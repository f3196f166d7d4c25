#!/usr/bin/env bash
# kestrune without a usable data/app.so exits with 1 and says why on standard error.
set -u
program="$1"
folder="$(mktemp -d)"
trap 'rm -rf "$folder"' EXIT
cp "$program" "$folder/kestrune"
mkdir -p "$folder/data"
printf 'not a library' > "$folder/data/app.so"
for case in missing broken; do
  [ "$case" = missing ] && mv "$folder/data/app.so" "$folder/data/app.so.off"
  [ "$case" = broken ] && mv "$folder/data/app.so.off" "$folder/data/app.so"
  QT_QPA_PLATFORM=offscreen "$folder/kestrune" 2>"$folder/stderr"
  status=$?
  if [ "$status" -ne 1 ] || ! grep -q "could not create the view" "$folder/stderr"; then
    echo "$case app.so: expected status 1 and a message, got $status:"; cat "$folder/stderr"
    exit 1
  fi
done
echo "ok"

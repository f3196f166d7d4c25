#!/usr/bin/env bash
# Makes the sound tests' speech files in the given folder: a short English sentence spoken by
# espeak-ng as 16 kHz mono 16-bit PCM and as a WAV, and its first half second as a WAV and an MP3
# for the player. Nothing of this is committed.
set -euo pipefail
out="$1"
mkdir -p "$out"
spoken="$(mktemp --suffix=.wav)"
trap 'rm -f "$spoken"' EXIT
espeak-ng -v en -w "$spoken" "Please read the next message aloud."
sox "$spoken" -r 16000 -c 1 -b 16 -e signed-integer "$out/sentence.wav"
sox "$out/sentence.wav" -t raw -e signed-integer -b 16 -L "$out/sentence.pcm"
sox "$out/sentence.wav" "$out/half-second.wav" trim 0 0.5
sox "$out/half-second.wav" -C 128 "$out/half-second.mp3"

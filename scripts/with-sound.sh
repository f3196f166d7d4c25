#!/usr/bin/env bash
# Runs a command beside a private PulseAudio server with a silent speaker (a null sink) and a
# microphone fed through a FIFO, so the recorder and the player are tested on real sound. The
# server's runtime, cookie and GStreamer's registry live in throw-away folders, never in the
# user's home. Exports TAVRINE_TEST_MICROPHONE (the FIFO) and passes on the command's status.
set -euo pipefail
scratch="$(mktemp -d)"
daemon=""
cleanup() {
  if [ -n "$daemon" ]; then
    kill "$daemon" 2>/dev/null || true
    wait "$daemon" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
# Inside scripts/with-keyring.sh the private runtime folder is already there; alone, make one.
if [ -z "${TAVRINE_KEYRING_SESSION:-}" ] || [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  export XDG_RUNTIME_DIR="$scratch/run"
  mkdir -p "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
fi
export XDG_CONFIG_HOME="$scratch/config" XDG_CACHE_HOME="$scratch/cache"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
unset PULSE_SERVER PULSE_SINK PULSE_SOURCE
microphone="$XDG_RUNTIME_DIR/microphone.fifo"
# The pipe source makes the FIFO itself and refuses one that is already there.
rm -f "$microphone"
pulseaudio --daemonize=no -n --exit-idle-time=-1 --disallow-exit --log-target=stderr \
  --log-level=error \
  -L "module-native-protocol-unix auth-anonymous=1" \
  -L "module-null-sink sink_name=tavrine_speaker" \
  -L "module-pipe-source source_name=tavrine_microphone file=$microphone format=s16le rate=16000 channels=1" \
  2>"$scratch/pulseaudio.log" &
daemon=$!
ready=""
for _ in $(seq 1 100); do
  if pactl info >/dev/null 2>&1; then
    ready=1
    break
  fi
  if ! kill -0 "$daemon" 2>/dev/null; then
    break
  fi
  sleep 0.1
done
if [ -z "$ready" ]; then
  echo "with-sound.sh: the sound server did not come up" >&2
  cat "$scratch/pulseaudio.log" >&2
  exit 1
fi
if ! pactl list short sources | grep -q "tavrine_microphone"; then
  echo "with-sound.sh: the test microphone is missing" >&2
  exit 1
fi
pactl set-default-source tavrine_microphone >/dev/null
pactl set-default-sink tavrine_speaker >/dev/null
export TAVRINE_TEST_MICROPHONE="$microphone" QT_MEDIA_BACKEND=gstreamer
status=0
"$@" || status=$?
exit "$status"

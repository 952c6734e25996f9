#!/usr/bin/env bash
# Runs a command beside a private PulseAudio server whose only (so default)
# output is a null sink named mv_null, for the sound tests under Wine: Wine's
# audio driver finds the server through PULSE_SERVER, plays into the sink and
# WASAPI loopback records its monitor. Each run has its own server in its own
# folder, so parallel tests never share one; the server ends with the command.
#
#   pulse-run.sh COMMAND [ARGS...]   exit with the command's code
#
# Without pulseaudio the command runs unchanged (and finds no sound device).
set -uo pipefail

[ $# -ge 1 ] || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }

if ! command -v pulseaudio >/dev/null; then
  echo "pulse-run: pulseaudio is missing (run tools/setup.sh); running without sound" >&2
  exec "$@"
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/mv-pulse.XXXXXX")
export XDG_RUNTIME_DIR="$dir/run"
export PULSE_RUNTIME_PATH="$XDG_RUNTIME_DIR/pulse"
export PULSE_STATE_PATH="$dir/state"
export PULSE_SERVER="unix:$PULSE_RUNTIME_PATH/native"
mkdir -p "$PULSE_RUNTIME_PATH" "$PULSE_STATE_PATH"
chmod 700 "$XDG_RUNTIME_DIR"

stop_server() {
  local pid
  pid=$(cat "$PULSE_RUNTIME_PATH/pid" 2>/dev/null || true)
  if [ -n "$pid" ] && [ "$(cat "/proc/$pid/comm" 2>/dev/null || true)" = pulseaudio ]; then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do [ -d "/proc/$pid" ] || break; sleep 0.1; done
  fi
  rm -rf "$dir"
}
trap stop_server EXIT
# A stopped run (ctest ending a test) still ends its server.
trap 'exit 143' TERM
trap 'exit 130' INT

# -n: no default script (no hardware modules); it warns when run as root.
HOME="$dir" pulseaudio --daemonize=yes --exit-idle-time=-1 -n --use-pid-file=yes \
  --load="module-null-sink sink_name=mv_null rate=48000 channels=2" \
  --load="module-native-protocol-unix" </dev/null >"$dir/pulse.log" 2>&1 9>&- ||
  { echo "pulse-run: pulseaudio did not start:" >&2; cat "$dir/pulse.log" >&2; }
for _ in $(seq 50); do [ -S "$PULSE_RUNTIME_PATH/native" ] && break; sleep 0.1; done

"$@"

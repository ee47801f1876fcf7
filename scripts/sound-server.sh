#!/usr/bin/env bash
# A real sound server with a virtual device: PulseAudio for this user in a folder of its
# own, with a null sink and a null source, and ALSA's default device pointed at it
# through the pulse plugin. PortAudio then opens a paced capture and playback device
# through the same code path as on a machine with a sound card. The caller's
# XDG_RUNTIME_DIR is left alone (Orvanta keeps its single-instance lock there); only the
# sound server itself runs with a runtime folder of its own.
#
# Sourced by scripts/test.sh and scripts/run.sh --virtual-sound:
#   . scripts/sound-server.sh; sound_server_start; ...; sound_server_stop
# Run on its own, it starts the server and prints the variables to export:
#   eval "$(scripts/sound-server.sh start)"   ...   scripts/sound-server.sh stop <folder>

sound_server_start() {
  if ! command -v pulseaudio >/dev/null 2>&1; then
    echo "sound-server: pulseaudio is not installed" >&2
    return 1
  fi
  SOUND_SERVER_DIR=$(mktemp -d /tmp/orvanta-sound.XXXXXX)
  chmod 700 "$SOUND_SERVER_DIR"
  local runtime="$SOUND_SERVER_DIR/run"
  mkdir -p "$runtime/pulse" "$SOUND_SERVER_DIR/state"
  chmod 700 "$runtime"
  export PULSE_SERVER="unix:$runtime/pulse/native"
  # The server's cookie and state stay in the temporary folder, not in the user's home.
  export PULSE_STATE_PATH="$SOUND_SERVER_DIR/state"
  export PULSE_COOKIE="$SOUND_SERVER_DIR/state/cookie"

  cat >"$SOUND_SERVER_DIR/server.pa" <<EOF
load-module module-native-protocol-unix auth-anonymous=1 auth-cookie-enabled=0 socket=$runtime/pulse/native
load-module module-null-sink sink_name=orvanta_out sink_properties=device.description=Orvanta-Null-Output
load-module module-null-source source_name=orvanta_in description=Orvanta-Null-Input
set-default-sink orvanta_out
set-default-source orvanta_in
EOF

  cat >"$SOUND_SERVER_DIR/asound.conf" <<EOF
pcm.!default {
    type pulse
    server "$PULSE_SERVER"
    hint { show on description "Virtual sound device of the test run" }
}
ctl.!default {
    type pulse
    server "$PULSE_SERVER"
}
EOF
  # ALSA reads its own configuration first, then ours, which replaces the default device.
  export ALSA_CONFIG_PATH="/usr/share/alsa/alsa.conf:$SOUND_SERVER_DIR/asound.conf"

  # Running as root (CI) is allowed: the server only warns. No exit on idle, no
  # real-time scheduling requests, no autospawn of a second server by a client.
  XDG_RUNTIME_DIR="$runtime" pulseaudio --daemonize=yes --use-pid-file=yes --exit-idle-time=-1 --disallow-exit=yes \
    --realtime=no --high-priority=no --system=no -n -F "$SOUND_SERVER_DIR/server.pa" \
    --log-target=file:"$SOUND_SERVER_DIR/pulseaudio.log" >/dev/null 2>&1 || true
  export PULSE_CLIENTCONFIG="$SOUND_SERVER_DIR/client.conf"
  printf 'autospawn = no\n' >"$PULSE_CLIENTCONFIG"

  local i
  for i in $(seq 1 100); do
    if pactl info >/dev/null 2>&1; then
      export ORVANTA_SOUND_SERVER=1
      echo "sound-server: PulseAudio running in $runtime"
      return 0
    fi
    sleep 0.1
  done
  echo "sound-server: PulseAudio did not start; its log follows" >&2
  cat "$SOUND_SERVER_DIR/pulseaudio.log" >&2 2>/dev/null || true
  return 1
}

sound_server_stop() {
  [ -n "${SOUND_SERVER_DIR:-}" ] || return 0
  local pidfile="$SOUND_SERVER_DIR/run/pulse/pid" pid=""
  [ -f "$pidfile" ] && pid=$(cat "$pidfile" 2>/dev/null || true)
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    local i
    for i in $(seq 1 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -rf "$SOUND_SERVER_DIR"
  unset SOUND_SERVER_DIR ORVANTA_SOUND_SERVER
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  case "${1:-}" in
    start)
      sound_server_start >&2
      for v in PULSE_SERVER PULSE_STATE_PATH PULSE_COOKIE PULSE_CLIENTCONFIG \
               ALSA_CONFIG_PATH ORVANTA_SOUND_SERVER SOUND_SERVER_DIR; do
        printf 'export %s=%q\n' "$v" "${!v}"
      done
      ;;
    stop)
      SOUND_SERVER_DIR=${2:-${SOUND_SERVER_DIR:-}}
      sound_server_stop
      ;;
    *)
      echo "usage: $0 start | stop <folder>" >&2
      exit 2
      ;;
  esac
fi

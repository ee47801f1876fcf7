#!/usr/bin/env bash
# Installs what the project needs, builds it, and runs Orvanta from the build folder.
#
# usage: scripts/run.sh [--virtual-sound] [--sip-address ADDRESS] [--sip-port PORT] [--] [program parameters]
#
# --virtual-sound  runs on a virtual, silent sound device, for a machine without a sound card
# --sip-address, --sip-port (or ORVANTA_SIP_ADDRESS, ORVANTA_SIP_PORT)
#                  the system's own SIP address and port, stored when "Config.a" is made
# The program parameters (a start-up program, a start-up delay) go to build/bin/orvanta.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  sed -n '4,9s/^# \{0,1\}//p' "$0" >&2
  exit 2
}

virtual_sound=0
create_options=()
while [ $# -gt 0 ]; do
  case "$1" in
    --virtual-sound) virtual_sound=1; shift ;;
    --sip-address|--sip-port)
      [ $# -ge 2 ] || usage
      create_options+=("$1" "$2"); shift 2 ;;
    --help|-h) usage ;;
    --) shift; break ;;
    *) break ;;
  esac
done

scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Only what this command runs (the programs and the sounds they play); scripts/test.sh
# builds everything.
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target orvanta orvanta-create-config orvanta_sounds

# The program folder gets its first "Config.a" here when it has none; the administrator's
# password (and, when given, the SIP address and port) are chosen now (see README.md).
home="${ORVANTA_HOME:-build/bin}"
mkdir -p "$home"
if [ ! -e "$home/Config.a" ] || [ ${#create_options[@]} -gt 0 ]; then
  build/bin/orvanta-create-config "${create_options[@]}" "$home"
fi

if [ "$virtual_sound" -eq 0 ]; then
  exec build/bin/orvanta "$@"
fi

# A private sound server with a silent input and a silent output for this run only. The
# single-instance lock stays where it always is ($XDG_RUNTIME_DIR or /tmp).
# shellcheck disable=SC1091
. scripts/sound-server.sh
sound_server_start >/dev/null
trap sound_server_stop EXIT
cat >&2 <<'EOF'
Virtual sound: Orvanta runs on a virtual, silent sound device (no sound card is used).
  Microphone broadcasts from the console carry silence, and monitoring a station plays
  to nowhere. Schedules with music files, calls through the PBX, peer hosts and ATA
  accounts, and the earthquake warning work as on a machine with a sound card.
EOF
build/bin/orvanta "$@" &
program=$!
# A service stop or Ctrl+C reaches the program, which stops cleanly; then the sound
# server goes.
trap 'kill -TERM "$program" 2>/dev/null || true' TERM INT HUP
status=0
wait "$program" || status=$?
# A signal interrupts the first wait; the program is still ending.
while kill -0 "$program" 2>/dev/null; do
  wait "$program" || status=$?
done
exit "$status"

#!/usr/bin/env bash
# Installs what the project needs, builds a program, and runs it on its program folder.
#
# usage: scripts/run.sh [--virtual-sound] [--sip-address ADDRESS] [--sip-port PORT] [--] [Orvanta's parameters]
#        scripts/run.sh --sonvira [--virtual-sound] [--] [--headless]
#
# Without --sonvira it runs Orvanta; --sonvira runs the music server Sonvira instead.
# --virtual-sound  runs on a virtual, silent sound device, for a machine without a sound card
# --sip-address, --sip-port (or ORVANTA_SIP_ADDRESS, ORVANTA_SIP_PORT)
#                  Orvanta's own SIP address and port, stored when "Config.a" is made
# What follows goes to the program: Orvanta's start-up program and start-up delay, or
# Sonvira's --headless (no window).
# The program folder: $ORVANTA_HOME (--sonvira: $SONVIRA_HOME), otherwise
# ~/.local/share/orvanta (sonvira) under $XDG_DATA_HOME, or a site already in build/bin.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  if [ "${1:-2}" -eq 0 ]; then
    sed -n '4,14s/^# \{0,1\}//p' "$0"
  else
    sed -n '4,14s/^# \{0,1\}//p' "$0" >&2
  fi
  exit "${1:-2}"
}

program=orvanta
virtual_sound=0
create_options=()
while [ $# -gt 0 ]; do
  case "$1" in
    --sonvira) program=sonvira; shift ;;
    --virtual-sound) virtual_sound=1; shift ;;
    --sip-address|--sip-port)
      [ $# -ge 2 ] || usage
      create_options+=("$1" "$2"); shift 2 ;;
    --help|-h) usage 0 ;;
    --) shift; break ;;
    *) break ;;
  esac
done
if [ "$program" = sonvira ] && [ ${#create_options[@]} -gt 0 ]; then
  echo "Sonvira's SIP port is [SIP] Port of its sonvira.ini (see README.md)." >&2
  usage
fi

# shellcheck disable=SC1091
. scripts/program-folders.sh

scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Only what this command runs; scripts/test.sh builds everything.
jobs="$(nproc 2>/dev/null || echo 2)"
if [ "$program" = orvanta ]; then
  # The program and the sounds it plays.
  cmake --build build -j "$jobs" --target orvanta orvanta-create-config orvanta_sounds
  # The program folder gets its first "Config.a" here when it has none; the
  # administrator's password (and, when given, the SIP address and port) are chosen now.
  home=$(program_folder orvanta)
  mkdir -p "$home"
  if [ ! -e "$home/Config.a" ] || [ ${#create_options[@]} -gt 0 ]; then
    build/bin/orvanta-create-config "${create_options[@]}" "$home"
  fi
  export ORVANTA_HOME="$home"
else
  # The program and its language files.
  cmake --build build -j "$jobs" --target sonvira
  home=$(program_folder sonvira)
  mkdir -p "$home"
  export SONVIRA_HOME="$home"
fi
echo "Program folder: $home" >&2

if [ "$virtual_sound" -eq 0 ]; then
  exec "build/bin/$program" "$@"
fi

# A private sound server with a silent input and a silent output for this run only. The
# single-instance lock stays where it always is ($XDG_RUNTIME_DIR or /tmp).
if [ "$program" = orvanta ]; then
  cat >&2 <<'EOF'
Virtual sound: Orvanta runs on a virtual, silent sound device (no sound card is used).
  Microphone broadcasts from the console carry silence, and listening to a station
  plays to nowhere. Schedules with music files, calls through the PBX, peer hosts and
  ATA accounts, and the earthquake warning work as on a machine with a sound card.
EOF
else
  cat >&2 <<'EOF'
Virtual sound: Sonvira runs on a virtual, silent sound device (no sound card is used).
  Live lists play silence and "test this song" plays to nowhere; songs, playlists and
  quick lists reach the speakers as on a machine with a sound card.
EOF
fi
exec scripts/start-program.sh --virtual-sound "build/bin/$program" "$@"

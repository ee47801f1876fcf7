#!/usr/bin/env bash
# Runs a program with what the machine may lack: a virtual, silent sound device
# (--virtual-sound: a PulseAudio server of this run alone, scripts/sound-server.sh) and a
# virtual display (--virtual-display: Xvfb through xvfb-run). A stop signal (TERM, INT,
# HUP) goes to the program alone, which ends cleanly while its display and sound device
# still exist; they go after it. The exit status is the program's.
#
# usage: start-program.sh [--virtual-sound] [--virtual-display] PROGRAM [ARGUMENTS...]
#
# scripts/run.sh runs the built programs through it; the Orvanta service runs an
# installed copy (scripts/install-service.sh), with sound-server.sh beside it.
set -euo pipefail
here=$(dirname "$(readlink -f "$0")")

virtual_sound=0
virtual_display=0
while [ $# -gt 0 ]; do
  case "$1" in
    --virtual-sound) virtual_sound=1; shift ;;
    --virtual-display) virtual_display=1; shift ;;
    --) shift; break ;;
    *) break ;;
  esac
done
if [ $# -eq 0 ]; then
  sed -n '8s/^# //p' "$0" >&2
  exit 2
fi
if [ "$virtual_sound" -eq 0 ] && [ "$virtual_display" -eq 0 ]; then
  exec "$@"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/orvanta-start.XXXXXX")
# shellcheck disable=SC2317  # run by the traps
cleanup() {
  if [ "$virtual_sound" -eq 1 ]; then sound_server_stop; fi
  rm -rf "$work"
}
trap cleanup EXIT

if [ "$virtual_sound" -eq 1 ]; then
  # shellcheck disable=SC1091
  . "$here/sound-server.sh"
  sound_server_start >/dev/null
fi

pidfile="$work/program.pid"
if [ "$virtual_display" -eq 1 ]; then
  # The program's own process id, for the stop signal: xvfb-run runs it as its child and
  # stops the display only after it ended.
  # shellcheck disable=SC2016
  xvfb-run -a -e "$work/xvfb.log" /bin/sh -c 'echo $$ >"$0"; exec "$@"' "$pidfile" "$@" &
else
  "$@" &
  echo $! >"$pidfile"
fi
running=$!

# shellcheck disable=SC2317  # run by the traps
stop_program() {
  local target=""
  interrupted=1
  for _ in $(seq 1 50); do
    [ -s "$pidfile" ] && break
    kill -0 "$running" 2>/dev/null || break
    sleep 0.1
  done
  [ -s "$pidfile" ] && target=$(cat "$pidfile")
  kill -TERM "${target:-$running}" 2>/dev/null || true
}
trap stop_program TERM INT HUP
# A signal interrupts the wait (which then returns 128 + its number): wait again for the
# program's own status, which bash keeps once the program has ended.
while :; do
  interrupted=0
  status=0
  wait "$running" || status=$?
  [ "$interrupted" -eq 1 ] || break
done
exit "$status"

#!/usr/bin/env bash
# The time from starting Sonvira (build/bin/sonvira --headless) to its first SIP answer,
# on 127.0.0.1, with the capture devices of a sound server to list (it starts its own
# when none runs) and without any. The program's entry pauses 250 ms on purpose (a copy
# that restarts itself starts while the old one ends), so 250 ms is the floor.
# No reference run: the figure is the program's own, read against that floor (and the
# two kinds against each other: what listing the capture devices adds).
#
#   bench/sonvira_answer_bench.sh [starts] [sonvira binary]
#
# Prints each start's milliseconds and the median, minimum and maximum of each kind.
set -euo pipefail
cd "$(dirname "$0")/.."

starts=${1:-7}
program=${2:-build/bin/sonvira}
probe=build/bench/orvanta-bench-probe
for tool in "$program" "$probe"; do
  [ -x "$tool" ] || { echo "sonvira_answer_bench: $tool is not built" >&2; exit 1; }
done
port=40690

work=$(mktemp -d /tmp/sonvira-answer.XXXXXX)
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -TERM "$pid"; wait "$pid" 2>/dev/null || true; fi
  [ -n "${SOUND_SERVER_DIR:-}" ] && sound_server_stop
  rm -rf "$work"
}
trap cleanup EXIT
. scripts/sound-server.sh

one_start() {
  rm -rf "$work/home"
  mkdir -p "$work/home"
  printf '[SIP]\nPort=%d\n[RTP]\nPort=%d\n[HTTP]\nPort=0\n' "$port" $((port + 2)) >"$work/home/sonvira.ini"
  local start
  start=$(date +%s%N)
  SONVIRA_HOME="$work/home" XDG_CONFIG_HOME="$work/config" "$program" --headless >/dev/null 2>&1 &
  pid=$!
  "$probe" "$port" "$start" 10000
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=""
}

summary() {
  sort -n | awk '{v[NR]=$1} END {printf "median %s ms, min %s ms, max %s ms over %d starts\n", v[int((NR+1)/2)], v[1], v[NR], NR}'
}

for kind in "with sound devices" "without sound devices"; do
  if [ "$kind" = "with sound devices" ]; then
    [ -n "${ORVANTA_SOUND_SERVER:-}" ] || sound_server_start >/dev/null
  else
    [ -n "${SOUND_SERVER_DIR:-}" ] && sound_server_stop
    # The machine's own sound configuration with no sound server to reach (no sound card).
    unset ALSA_CONFIG_PATH
    export PULSE_SERVER=unix:/nonexistent
  fi
  times=()
  for i in $(seq 1 "$starts"); do times+=("$(one_start)"); done
  echo "$kind: ${times[*]}"
  printf '%s\n' "${times[@]}" | summary
done

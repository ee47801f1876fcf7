#!/usr/bin/env bash
# Start-up time and idle cost of build/bin/orvanta, on 127.0.0.1.
#
#   bench/idle_bench.sh [starts] [idle seconds]
#
# Start-up: the time from starting the program to its first SIP answer (a 401 to a
# REGISTER), the median of several starts of a fresh program folder with 300 stations.
# Idle: the program's processor time (utime + stime of /proc/<pid>/stat) and its
# threads' wake-ups (voluntary and involuntary context switches of /proc/<pid>/task)
# over the idle period, nobody registering, nothing playing.
#
# Run after building (scripts/test.sh or cmake --build build). Starts its own sound server
# when none is running (the program's start-up checks for a sound input).
set -euo pipefail
cd "$(dirname "$0")/.."

starts=${1:-5}
idle_seconds=${2:-30}

for tool in build/bin/orvanta build/bin/orvanta-create-config build/bench/orvanta-bench-accounts \
            build/bench/orvanta-bench-probe; do
  [ -x "$tool" ] || { echo "idle_bench: $tool is not built" >&2; exit 1; }
done

work=$(mktemp -d /tmp/orvanta-idle.XXXXXX)
pid=""
own_sound=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid"
    wait "$pid" 2>/dev/null || true
  fi
  if [ -n "$own_sound" ]; then sound_server_stop; fi
  rm -rf "$work"
}
trap cleanup EXIT

if [ -z "${ORVANTA_SOUND_SERVER:-}" ]; then
  # shellcheck disable=SC1091
  . scripts/sound-server.sh
  sound_server_start >/dev/null
  own_sound=1
fi

mkdir -p "$work/template" "$work/config" "$work/run"
chmod 700 "$work/run"
export XDG_CONFIG_HOME="$work/config"
ORVANTA_ADMIN_PASSWORD=bench-admin build/bin/orvanta-create-config "$work/template" >/dev/null
build/bench/orvanta-bench-accounts "$work/template" 40000 300
port=$((20000 + RANDOM % 20000))
sqlite3 "$work/template/Config.a" "insert into SysParameter values('127.0.0.1', $port)"
# No time synchronisation (it would ask a server outside) and no report files.
printf '[SNTP]\nActive=0\n' >"$work/template/history.ini"

# Starts the program on a fresh copy of the template folder; appends the milliseconds to
# its first SIP answer to $work/startup.
start_program() {
  rm -rf "$work/program"
  cp -a "$work/template" "$work/program"
  local t0
  t0=$(date +%s%N)
  ORVANTA_HOME="$work/program" XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=offscreen \
    build/bin/orvanta >"$work/orvanta.out" 2>&1 &
  pid=$!
  build/bench/orvanta-bench-probe "$port" "$t0" 10000 >>"$work/startup" ||
    { echo "idle_bench: orvanta did not answer" >&2; cat "$work/orvanta.out" >&2; exit 1; }
}

stop_program() {
  kill -TERM "$pid"
  wait "$pid" 2>/dev/null || true
  pid=""
}

for _ in $(seq 1 "$starts"); do
  start_program
  stop_program
done
sort -n "$work/startup" | awk -v n="$starts" '
  {t[NR] = $1} END {printf "start-up to the first SIP answer: median %.0f ms (min %.0f, max %.0f, %d starts)\n",
                    t[int((n + 1) / 2)], t[1], t[n], n}'

cpu_ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
switches() {
  cat /proc/"$pid"/task/*/status 2>/dev/null |
    awk '/^(voluntary|nonvoluntary)_ctxt_switches/ {s += $2} END {print s}'
}

start_program
sleep 3
threads=$(ls "/proc/$pid/task" | wc -l)
c0=$(cpu_ticks); w0=$(switches); t0=$(date +%s%N)
sleep "$idle_seconds"
c1=$(cpu_ticks); w1=$(switches); t1=$(date +%s%N)
hz=$(getconf CLK_TCK)
awk -v c="$((c1 - c0))" -v w="$((w1 - w0))" -v ns="$((t1 - t0))" -v hz="$hz" -v th="$threads" 'BEGIN{
  s = ns / 1e9
  printf "idle: %.2f %% of one core (%.2f s of processor time in %.0f s), %.1f wake-ups a second, %d threads\n",
    100 * c / hz / s, c / hz, s, w / s, th}'
stop_program

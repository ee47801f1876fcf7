#!/usr/bin/env bash
# The seats under load and at rest, measured on build/bin/orvanta with real stations on
# 127.0.0.x:
#
#   bench/seat_load_bench.sh idle [seconds]   the program with its five seats created and
#                                             nothing playing: CPU and thread wake-ups
#   bench/seat_load_bench.sh load [seconds]   five immediate schedules at once, each to a
#                                             group of 300 sipp stations (1,500 legs) that
#                                             send every RTP packet back: the seats' frame
#                                             pacing as the stations see it and the
#                                             program's CPU while the programme plays
#   bench/seat_load_bench.sh listen [seconds] the same with stations that send nothing back
#   bench/seat_load_bench.sh reference [seconds]  the same stations' side measuring a plain
#                                             sender instead of the program: 1,500 sockets
#                                             sending on a 20 ms timerfd grid with sendto
#                                             (what the machine's scheduling alone costs)
#   bench/seat_load_bench.sh setup            one schedule to 300 stations answering at once:
#                                             from the request to every leg connected, and
#                                             the sox conversion before it, from the
#                                             program's event lines (ms)
#
# The stations register with sipp (one process per group, each from its own loopback
# address); orvanta-bench-rtp-stations is their media side. The reference for the CPU
# figures is the same program idle, measured by the first form. Run after building;
# starts its own sound server when none runs (the program's start-up checks for a
# sound input).
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-idle}
seconds=${2:-}
[ -n "$seconds" ] || { [ "$mode" = idle ] && seconds=30 || seconds=60; }
echo_rtp=1
[ "$mode" = listen ] && echo_rtp=0
groups=5
if [ "$mode" = setup ]; then
  groups=1
  seconds=20
fi

if [ "$mode" = reference ]; then
  for tool in build/bench/orvanta-bench-rtp-stations build/bench/orvanta-bench-plain-sender; do
    [ -x "$tool" ] || { echo "seat_load_bench: $tool is not built" >&2; exit 1; }
  done
  out=$(mktemp /tmp/orvanta-seat-bench-ref.XXXXXX)
  build/bench/orvanta-bench-rtp-stations 5 $((seconds + 5)) 1 >"$out" &
  stations=$!
  for _ in $(seq 50); do [ -s "$out" ] && break; sleep 0.1; done
  read -r -a ports <"$out"
  build/bench/orvanta-bench-plain-sender "$seconds" "${ports[@]}"
  kill -INT "$stations" 2>/dev/null || true
  wait "$stations" || true
  echo "reference, plain sender 5 x 300 legs: $seconds s"
  tail -n +2 "$out"
  rm -f "$out"
  exit 0
fi

for tool in build/bin/orvanta build/bin/orvanta-create-config build/bench/orvanta-bench-accounts \
            build/bench/orvanta-bench-rtp-stations; do
  [ -x "$tool" ] || { echo "seat_load_bench: $tool is not built" >&2; exit 1; }
done
command -v sipp >/dev/null || { echo "seat_load_bench: sipp is not installed (sip-tester)" >&2; exit 1; }

work=$(mktemp -d /tmp/orvanta-seat-bench.XXXXXX)
pid=""
own_sound=""
children=()
cleanup() {
  for child in "${children[@]}"; do kill -TERM "$child" 2>/dev/null || true; done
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

mkdir -p "$work/program/Music" "$work/config" "$work/run"
chmod 700 "$work/run"
export XDG_CONFIG_HOME="$work/config"
ORVANTA_ADMIN_PASSWORD=bench-admin build/bin/orvanta-create-config "$work/program" >/dev/null
port=$((20000 + RANDOM % 10000))
sqlite3 "$work/program/Config.a" "insert into SysParameter values('127.0.0.1', $port)"
if [ "$mode" = setup ]; then
  mkdir -p "$work/program/Logs"
  printf '[SYSTEM]\nLog=1\n[SNTP]\nActive=0\n' >"$work/program/history.ini"
else
  printf '[SNTP]\nActive=0\n' >"$work/program/history.ini"
fi

# utime + stime of a process in clock ticks, and the context switches of all its threads.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
switches() {
  cat /proc/"$1"/task/*/status 2>/dev/null | awk '/ctxt_switches/ {n += $2} END {print n}'
}
measure() {  # <seconds> <label>
  local t0 c0 s0 t1 c1 s1 hz
  hz=$(getconf CLK_TCK)
  t0=$(date +%s.%N); c0=$(cpu_ticks "$pid"); s0=$(switches "$pid")
  sleep "$1"
  t1=$(date +%s.%N); c1=$(cpu_ticks "$pid"); s1=$(switches "$pid")
  awk -v l="$2" -v c=$((c1 - c0)) -v s=$((s1 - s0)) -v a="$t0" -v b="$t1" -v hz="$hz" \
      -v th="$(ls /proc/"$pid"/task | wc -l)" 'BEGIN{
    d = b - a
    printf "%s: %.1f s, CPU %.2f %% of one core, %.0f thread wake-ups/s, %d threads\n", l, d, 100 * c / hz / d, s / d, th}'
}

start_program() {
  ORVANTA_HOME="$work/program" XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=offscreen \
    build/bin/orvanta >"$work/orvanta.out" 2>&1 &
  pid=$!
  local hex
  hex=$(printf '%04X' "$port")
  for _ in $(seq 1 100); do
    grep -qi ":$hex " /proc/net/udp && return 0
    sleep 0.1
  done
  echo "seat_load_bench: orvanta did not start" >&2
  cat "$work/orvanta.out" >&2
  exit 1
}

if [ "$mode" = idle ]; then
  start_program
  sleep 3
  measure "$seconds" "idle, 5 seats x 300 legs created"
  exit 0
fi

per_group=300
build/bench/orvanta-bench-accounts "$work/program" 60000 $((groups * per_group))
for g in $(seq 1 $groups); do
  sqlite3 "$work/program/Config.a" "insert into DeviceGroup (GroupID, CustomerNO) select '0$g', CustomerNO from DeviceLists \
    where cast(CustomerNO as integer) between $((60000 + (g - 1) * per_group)) and $((60000 + g * per_group - 1))"
done
sox -n -r 8000 -c 1 -b 16 "$work/program/Music/programme.wav" synth "$seconds" sine 1000 vol 0.5
start_program

build/bench/orvanta-bench-rtp-stations $groups $((seconds + 120)) $echo_rtp >"$work/rtp.out" &
children+=($!)
for _ in $(seq 1 50); do [ -s "$work/rtp.out" ] && break; sleep 0.1; done
read -r -a rtp_ports <"$work/rtp.out"

for g in $(seq 1 $groups); do
  {
    echo SEQUENTIAL
    for n in $(seq $((60000 + (g - 1) * per_group)) $((60000 + g * per_group - 1))); do echo "$n;pw-$n;3600"; done
  } >"$work/users$g.csv"
  sipp "127.0.0.1:$port" -sf tests/peers/scenarios/register_stay.xml -oocsf tests/peers/scenarios/station_answer.xml \
    -inf "$work/users$g.csv" -m $per_group -l $per_group -r 60 -i "127.0.0.3$g" -bind_local -p $((port + 10 * g)) \
    -ci 127.0.0.1 -cp $((port + 10 * g + 1)) -mi "127.0.0.3$g" -mp $((port + 10 * g + 4)) \
    -set rtp_port "${rtp_ports[$((g - 1))]}" -buff_size 8388608 -nostdin -timeout $((seconds + 120))s \
    >"$work/sipp$g.out" 2>&1 &
  children+=($!)
done
for _ in $(seq 1 300); do
  n=$(sqlite3 -cmd ".timeout 5000" "$work/program/Config.a" "select count(*) from DeviceLists where ETime > STime")
  [ "$n" -ge $((groups * per_group)) ] && break
  sleep 0.2
done
echo "registered stations: $n"

for g in $(seq 1 $groups); do
  sqlite3 -cmd ".timeout 5000" "$work/program/Config.a" "insert into PlanNow (PlanName, TargetType, TargetID, \
    PromptMusic, PlanMusic, EndMusic, Volume, DefaultVolume, DelayPlayTime, RepeatTime, PlaySource, MicrophoneSource, \
    PlayMicrophoneTime, PlanMusic2, PlanMusic3) values ('bench', 0, '0$g', '', '$work/program/Music/programme.wav', \
    '', 20, 'false', 0, 0, 0, '', 0, '', '')"
done
if [ "$mode" = setup ]; then
  for _ in $(seq 1 300); do
    [ "$(sqlite3 -cmd ".timeout 5000" "$work/program/Config.a" "select count(*) from BroadcastLog")" -ge 1 ] && break
    sleep 0.2
  done
  # hh:nn:ss.zzz of the seat's lines: the request taken, the first station called (after
  # the conversions), the last leg connected.
  cat "$work"/program/Logs/*/Evn_* | awk '
    function ms(t) { split(t, p, /[:.]/); return ((p[1] * 60 + p[2]) * 60 + p[3]) * 1000 + p[4] }
    /Seat:0000/ && /Plan Broadcast Group:/ && !req { req = ms($1) }
    /Seat:0000/ && /SpeakerConn Timer Start/ && !call { call = ms($1) }
    /Seat:0000/ && /Start Called RTP Port\./ { last = ms($1); n++ }
    END { printf "set-up, 1 seat x 300 legs: sox conversion %d ms; stations called to %d legs connected %d ms; request to all connected %d ms\n", call - req, n, last - call, last - req }'
  exit 0
fi
# The legs connect within a few seconds; the CPU is measured while the programme plays.
sleep 5
measure $((seconds - 10)) "$mode, $groups seats x $per_group legs"
for _ in $(seq 1 300); do
  n=$(sqlite3 -cmd ".timeout 5000" "$work/program/Config.a" "select count(*) from BroadcastLog")
  [ "$n" -ge $groups ] && break
  sleep 0.2
done
sleep 3
kill -INT "${children[0]}"
wait "${children[0]}" 2>/dev/null || true
tail -n +2 "$work/rtp.out"
echo "log rows: $(sqlite3 "$work/program/Config.a" "select count(*) || ' (' || sum(ifnull(FailureTarget, '') = '') || ' without failure)' from BroadcastLog")"

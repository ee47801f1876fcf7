#!/usr/bin/env bash
# The seats under load and at rest, measured on build/bin/orvanta with real stations on
# 127.0.0.x:
#
#   bench/seat_load_bench.sh idle [seconds]   the program with its five seats created and
#                                             nothing playing: CPU and thread wake-ups
#   bench/seat_load_bench.sh load [seconds] [rounds]
#                                             five immediate schedules at once, each to a
#                                             group of 300 sipp stations (1,500 legs) that
#                                             send every RTP packet back, alternated in the
#                                             same run with the reference below: program,
#                                             reference, reference, program, program, ...
#                                             (`rounds` of each, at least 3; default 3 of
#                                             30 s). For each run the frame pacing as the
#                                             stations see it and the CPU per leg-frame;
#                                             then each program run against the reference
#                                             run beside it: the ratios, their median and
#                                             range
#   bench/seat_load_bench.sh listen [seconds] [rounds]
#                                             the same with stations that send nothing back
#   bench/seat_load_bench.sh setup            one schedule to 300 stations answering at once:
#                                             from the request to every leg connected, and
#                                             the sox conversion before it, from the
#                                             program's event lines (ms)
#
# The reference (orvanta-bench-plain-sender) does the seats' work with nothing of the
# program: per seat 300 leg sockets of its own (the seats' buffer sizes and IP_TOS)
# sending one packet each on an absolute 20 ms grid with a plain sendto loop, to the same
# station sockets, from a thread per seat; the stations' echoes come back to its legs and
# a thread per seat reads them with its own epoll look every 200 ms at nice 10, the
# interval and priority at which the program reads its latched legs. So both sides make
# the same sends and the same reads from the same number of threads, in the same run, on
# the same stations. Between the reference's runs the program stays up, idle, with the
# stations registered.
# Both sides' senders run at the normal priority. Where the reference is stronger: it
# reads an echo and only counts it (the program hands each to its leg's receive code),
# and it has no SIP, timer or console threads beside. Where it is weaker: none known (both
# sides' senders sleep on the monotonic clock to each frame's time).
#
# Pacing, from orvanta-bench-rtp-stations over all five station sockets, on the kernel's
# receive time stamps: the deviation of the gap between consecutive frames from 20 ms
# (p99 and worst), and how far frames fell behind a fixed 20 ms grid from each socket's
# first frame (frames more than 5 ms behind, the worst), the same rule for both sides.
# The called side's own schedule sends its 11th packet 15 ms early and then runs 2 us
# ahead per frame, so against that grid the program's frames from the 11th on have about
# 15 ms in hand: it must fall some 20 ms behind its own pace for a frame to count as 5 ms
# late, where the reference counts at 5 ms. The frame-gap deviation has no such offset and
# is the ratio to read for pacing. CPU: the program's from /proc (all threads), the
# reference's from getrusage, each over the middle of its run, per leg-frame sent.
#
# The stations register with sipp (one process per group, each from its own loopback
# address); orvanta-bench-rtp-stations is their media side. Ports: the program's SIP port
# and the peers' in 40000-47999, the reference's 1,500 legs there too, the program's media
# from 48000 (ORVANTA_RTP_BASE_PORT). Run after building; starts its own sound server when
# none runs (the program's start-up checks for a sound input). Run under
# `flock /tmp/orvanta-bench.lock` beside other benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-idle}
seconds=${2:-}
rounds=${3:-3}
case "$mode" in
  idle) seconds=${seconds:-30} ;;
  load | listen) seconds=${seconds:-30} ;;
  setup) seconds=20 ;;
  *) echo "usage: bench/seat_load_bench.sh idle|load|listen|setup [seconds] [rounds]" >&2; exit 2 ;;
esac
[ "$rounds" -ge 3 ] || { echo "seat_load_bench: at least 3 rounds" >&2; exit 2; }
[ "$seconds" -ge 15 ] || { echo "seat_load_bench: at least 15 seconds" >&2; exit 2; }
echo_rtp=1
[ "$mode" = listen ] && echo_rtp=0
groups=5
[ "$mode" = setup ] && groups=1
per_group=300
rtp_base=48000

tools=(build/bin/orvanta build/bin/orvanta-create-config build/bench/orvanta-bench-accounts
       build/bench/orvanta-bench-rtp-stations build/bench/orvanta-bench-plain-sender)
for tool in "${tools[@]}"; do
  [ -x "$tool" ] || { echo "seat_load_bench: $tool is not built" >&2; exit 1; }
done
command -v sipp >/dev/null || { echo "seat_load_bench: sipp is not installed (sip-tester)" >&2; exit 1; }

echo "load average at start: $(cat /proc/loadavg)"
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
  echo "load average at end: $(cat /proc/loadavg)"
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
# The program's SIP port; sipp and the stations' media use the next 99.
port=$((40000 + RANDOM % 70 * 100))
stations_port=$((port + 70))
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
# measure <seconds> <label>: the program's CPU and wake-ups; sets cpu_s and window_s.
measure() {
  local t0 c0 s0 t1 c1 s1 hz
  hz=$(getconf CLK_TCK)
  t0=$(date +%s.%N); c0=$(cpu_ticks "$pid"); s0=$(switches "$pid")
  sleep "$1"
  t1=$(date +%s.%N); c1=$(cpu_ticks "$pid"); s1=$(switches "$pid")
  cpu_s=$(awk -v c=$((c1 - c0)) -v hz="$hz" 'BEGIN {printf "%.3f", c / hz}')
  window_s=$(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.3f", b - a}')
  awk -v l="$2" -v c="$cpu_s" -v s=$((s1 - s0)) -v d="$window_s" -v th="$(ls /proc/"$pid"/task | wc -l)" 'BEGIN{
    printf "%s: %.1f s, CPU %.2f %% of one core, %.0f thread wake-ups/s, %d threads\n", l, d, 100 * c / d, s / d, th}'
}

# Starts the program with its media ports from the first of a few bases that are free
# (programs that take ports the kernel picks, tests among them, may hold some).
start_program() {
  sqlite3 "$work/program/Config.a" "delete from SysParameter; insert into SysParameter values('127.0.0.1', $port)"
  local hex
  hex=$(printf '%04X' "$port")
  for rtp_base in 48000 51050 54100 56900; do
    ORVANTA_HOME="$work/program" XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=offscreen \
      ORVANTA_RTP_BASE_PORT=$rtp_base build/bin/orvanta >"$work/orvanta.out" 2>&1 &
    pid=$!
    for _ in $(seq 1 100); do
      grep -qi ":$hex " /proc/net/udp && break
      sleep 0.1
    done
    grep -qi ":$hex " /proc/net/udp || { echo "seat_load_bench: orvanta did not start" >&2; cat "$work/orvanta.out" >&2; exit 1; }
    grep -q "bind err" "$work/orvanta.out" || return 0
    kill -TERM "$pid"
    wait "$pid" 2>/dev/null || true
    pid=""
  done
  echo "seat_load_bench: no free range of media ports from 48000 to 59999" >&2
  exit 1
}

sql() { sqlite3 -cmd ".timeout 5000" "$work/program/Config.a" "$1"; }

if [ "$mode" = idle ]; then
  start_program
  sleep 3
  measure "$seconds" "idle, 5 seats x 300 legs created"
  exit 0
fi

build/bench/orvanta-bench-accounts "$work/program" 60000 $((groups * per_group))
for g in $(seq 1 $groups); do
  sql "insert into DeviceGroup (GroupID, CustomerNO) select '0$g', CustomerNO from DeviceLists \
    where cast(CustomerNO as integer) between $((60000 + (g - 1) * per_group)) and $((60000 + g * per_group - 1))"
done
sox -n -r 8000 -c 1 -b 16 "$work/program/Music/programme.wav" synth "$seconds" sine 1000 vol 0.5
# How long the stations must stay: every run, with room for set-up and the schedules.
budget=$((rounds * (2 * seconds + 40) + 120))
start_stations() {
  build/bench/orvanta-bench-rtp-stations $stations_port $groups $budget $echo_rtp >"$work/rtp.out" 2>&1 &
  stations=$!
  for _ in $(seq 1 50); do
    grep -q ready "$work/rtp.out" && return 0
    kill -0 "$stations" 2>/dev/null || break
    sleep 0.1
  done
  wait "$stations" 2>/dev/null || true
  return 1
}
for _ in 1 2 3 4 5; do
  start_stations && break
  port=$((40000 + RANDOM % 70 * 100))
  stations_port=$((port + 70))
done
grep -q ready "$work/rtp.out" || { echo "seat_load_bench: the stations did not start" >&2; cat "$work/rtp.out" >&2; exit 1; }
children+=($stations)
start_program

# The registrations stay for the whole run.
sed "s/<pause milliseconds=\"600000\"\/>/<pause milliseconds=\"$((budget * 1000))\"\/>/" \
  tests/peers/scenarios/register_stay.xml >"$work/register_stay.xml"
for g in $(seq 1 $groups); do
  {
    echo SEQUENTIAL
    for n in $(seq $((60000 + (g - 1) * per_group)) $((60000 + g * per_group - 1))); do echo "$n;pw-$n;3600"; done
  } >"$work/users$g.csv"
  sipp "127.0.0.1:$port" -sf "$work/register_stay.xml" -oocsf tests/peers/scenarios/station_answer.xml \
    -inf "$work/users$g.csv" -m $per_group -l $per_group -r 60 -i "127.0.0.3$g" -bind_local -p $((port + 10 * g)) \
    -ci 127.0.0.1 -cp $((port + 10 * g + 1)) -mi "127.0.0.3$g" -mp $((port + 10 * g + 4)) \
    -set rtp_port $((stations_port + g - 1)) -buff_size 8388608 -nostdin -timeout ${budget}s \
    >"$work/sipp$g.out" 2>&1 &
  children+=($!)
done
for _ in $(seq 1 300); do
  n=$(sql "select count(*) from DeviceLists where ETime > STime")
  [ "$n" -ge $((groups * per_group)) ] && break
  sleep 0.2
done
echo "registered stations: $n"

schedule_all() {
  for g in $(seq 1 $groups); do
    sql "insert into PlanNow (PlanName, TargetType, TargetID, PromptMusic, PlanMusic, EndMusic, Volume, \
      DefaultVolume, DelayPlayTime, RepeatTime, PlaySource, MicrophoneSource, PlayMicrophoneTime, PlanMusic2, \
      PlanMusic3) values ('bench', 0, '0$g', '', '$work/program/Music/programme.wav', '', 20, 'false', 0, 0, 0, \
      '', 0, '', '')"
  done
}

if [ "$mode" = setup ]; then
  mkdir -p "$work/program/Logs"
  schedule_all
  for _ in $(seq 1 300); do
    [ "$(sql "select count(*) from BroadcastLog")" -ge 1 ] && break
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

# The stations' report of what arrived since the last one: the line of all sockets.
# The caller counts the reports (this runs in a subshell).
reports=0
station_report() {
  kill -USR1 "$stations"
  for _ in $(seq 1 100); do
    [ "$(grep -c '^end$' "$work/rtp.out")" -ge "$reports" ] && break
    sleep 0.1
  done
  awk -v want="$reports" '/^end$/ {n++; next} n == want - 1 && /^all:/ {print}' "$work/rtp.out"
}
# p99 gap deviation, worst gap deviation, frames late > 5 ms, worst lateness (us), frames,
# echoes, frames behind the earliest start > 5 ms (the older count) and frames off the grid,
# from a report line.
pacing() { awk '{for (i = 1; i < NF; i++) v[$i] = $(i + 1); print v["gap_dev_p99_us"], v["gap_dev_worst_us"], v["frames_late_5ms"], v["late_worst_us"], v["frames"], v["echoed"], v["behind_earliest_5ms"], v["off_grid"]}' <<<"$1"; }

results="$work/results"
: >"$results"
legs_total=$((groups * per_group))
program_run() {
  local before rows
  before=$(sql "select count(*) from BroadcastLog")
  schedule_all
  # The legs connect within a few seconds; the CPU is measured while the programme plays.
  sleep 5
  measure $((seconds - 8)) "program run $1: $mode, $groups seats x $per_group legs"
  for _ in $(seq 1 $((10 * seconds + 300))); do
    rows=$(sql "select count(*) from BroadcastLog")
    [ "$rows" -ge $((before + groups)) ] && break
    sleep 0.1
  done
  sleep 1
  local line
  reports=$((reports + 1))
  line=$(station_report)
  echo "  stations: $line"
  read -r p99 worst late5 lateworst frames echoed behind offgrid <<<"$(pacing "$line")"
  local cpu
  cpu=$(awk -v c="$cpu_s" -v w="$window_s" -v n=$legs_total 'BEGIN {printf "%.3f", 1e6 * c / (n * 50 * w)}')
  echo "program $1 $p99 $worst $late5 $lateworst $cpu $frames $behind $offgrid" >>"$results"
}
# The reference's 1,500 legs: in the peers' block, clear of the program's SIP port and the
# sipp and station ports after it; where another program holds one, the kernel's choice.
reference_legs=$([ "$port" -lt 44000 ] && echo 46000 || echo 40000)
reference_run() {
  local leg_ports
  for leg_ports in "$reference_legs" 0; do
    build/bench/orvanta-bench-plain-sender "$seconds" "$leg_ports" \
      $(seq $stations_port $((stations_port + groups - 1))) >"$work/reference.out" 2>"$work/reference.err" && break
    [ "$leg_ports" = 0 ] && { cat "$work/reference.err" >&2; exit 1; }
  done
  local own line
  own=$(cat "$work/reference.out")
  echo "reference run $1: $own"
  reports=$((reports + 1))
  line=$(station_report)
  echo "  stations: $line"
  read -r p99 worst late5 lateworst frames echoed behind offgrid <<<"$(pacing "$line")"
  local cpu
  cpu=$(awk '{for (i = 1; i < NF; i++) v[$i] = $(i + 1)} END {sub(/,/, "", v["leg-frames"]); \
    printf "%.3f", 1e6 * v["CPU"] / v["leg-frames"]}' <<<"$own")
  echo "reference $1 $p99 $worst $late5 $lateworst $cpu $frames $behind $offgrid" >>"$results"
}

# Program first in odd pairs, reference first in even ones: A B B A A B ...
for r in $(seq 1 "$rounds"); do
  if [ $((r % 2)) -eq 1 ]; then
    program_run "$r"
    reference_run "$r"
  else
    reference_run "$r"
    program_run "$r"
  fi
done
kill -INT "$stations"
wait "$stations" 2>/dev/null || true

echo
echo "per run: p99 and worst deviation of the frame gap from 20 ms (us), frames more than 5 ms"
echo "behind the fixed grid from the first frame and the worst lateness (us), CPU per leg-frame (us),"
echo "frames at the stations, frames more than 5 ms behind the earliest start (the older count), and"
echo "frames more than 1 s off the grid (a stream begun afresh; not counted as late)"
awk '{printf "  %-9s %d: p99 %6d  worst %6d  late>5ms %4d  worst late %6d  CPU/leg-frame %.3f  frames %d  behind earliest %d  off grid %d\n", $1, $2, $3, $4, $5, $6, $7, $8, $9, $10}' "$results"
echo "program / reference of the same pair (median, min-max over $rounds pairs):"
awk '
  function stats(a, n,   i, j, t, m) {
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    m = n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    return sprintf("%.2f (%.2f-%.2f)", m, a[1], a[n])
  }
  $1 == "program" { p99[$2] = $3; cpu[$2] = $7; late[$2] = $5; if ($6 > worst) worst = $6 }
  $1 == "reference" { rp99[$2] = $3; rcpu[$2] = $7; rlate += $5; if ($6 > rworst) rworst = $6 }
  END {
    for (r in p99) { n++; a[n] = rp99[r] > 0 ? p99[r] / rp99[r] : 0; b[n] = rcpu[r] > 0 ? cpu[r] / rcpu[r] : 0; l += late[r] }
    printf "  p99 frame-gap deviation: %s\n", stats(a, n)
    printf "  CPU per leg-frame:       %s\n", stats(b, n)
    printf "  frames more than 5 ms late, all runs: program %d, reference %d; worst lateness (us): program %d, reference %d\n", l, rlate, worst, rworst
  }' "$results"
echo "log rows: $(sql "select count(*) || ' (' || sum(ifnull(FailureTarget, '') = '') || ' without failure)' from BroadcastLog")"

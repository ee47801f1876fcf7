#!/usr/bin/env bash
# Start-up time and idle cost of build/bin/orvanta, on 127.0.0.1.
#
#   bench/idle_bench.sh [alternations] [idle seconds] [starts]     (defaults 3, 30, 5)
#
# ORVANTA_BIN names another build of the program to measure (default build/bin/orvanta),
# for a before-and-after on the same machine in the same minutes.
#
# Start-up: the time from starting the program to its first SIP answer (a 401 to a
# REGISTER), the median of several starts of a fresh program folder with 300 stations.
# It has no reference: it is the program's own figure.
#
# Idle: the program with its window shown offscreen, 300 stations in "Config.a", nobody
# registering, nothing playing, nobody logged in; against the reference
# (build/bench/orvanta-bench-idle-reference): a minimal Qt Widgets window, shown offscreen
# the same way, whose toolbar clock changes as each second begins and which does nothing
# else. The console's toolbar clock must follow every second, so that repaint is the least
# any idle console does; a window with nothing at all to do costs next to nothing and
# would make the ratio meaningless. The reference is the weaker side: no worker threads, no
# database, no sockets, no sound device, a window of a few widgets; whatever the program
# costs beyond it is its own idle work.
# The two run one after the other in the order P R R P P R ... (one alternation is a pair),
# each a fresh process that settles for 3 s before its processor time (its CPU-time clock:
# every thread, to the nanosecond) and its threads' wake-ups (context switches) are taken
# over the idle seconds. Printed: each run with its wake-ups a second by thread (the
# program's threads carry their class's name), each side's median and range, and the
# ratio program / reference of each pair with its median and range.
#
# Run after building (scripts/test.sh or cmake --build build); under the shared lock when
# other benchmarks may run: flock /tmp/orvanta-bench.lock bench/idle_bench.sh. Starts its own
# sound server when none is running (the program's start-up checks for a sound input).
set -euo pipefail
cd "$(dirname "$0")/.."

alternations=${1:-3}
idle_seconds=${2:-30}
starts=${3:-5}
settle_seconds=3
goal_percent=0.3

program=${ORVANTA_BIN:-build/bin/orvanta}
for tool in "$program" build/bin/orvanta-create-config build/bench/orvanta-bench-accounts \
            build/bench/orvanta-bench-probe build/bench/orvanta-bench-cpu build/bench/orvanta-bench-idle-reference; do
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
echo "load at the start: $(cut -d' ' -f1-3 /proc/loadavg)"

mkdir -p "$work/template" "$work/config" "$work/run"
chmod 700 "$work/run"
export XDG_CONFIG_HOME="$work/config"
export QT_QPA_PLATFORM=offscreen
ORVANTA_ADMIN_PASSWORD=bench-admin build/bin/orvanta-create-config "$work/template" >/dev/null
build/bench/orvanta-bench-accounts "$work/template" 40000 300
port=$((40000 + RANDOM % 8000))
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
  ORVANTA_HOME="$work/program" XDG_RUNTIME_DIR="$work/run" ORVANTA_RTP_BASE_PORT=48000 \
    "$program" >"$work/orvanta.out" 2>&1 &
  pid=$!
  build/bench/orvanta-bench-probe "$port" "$t0" 10000 >>"$work/startup" ||
    { echo "idle_bench: orvanta did not answer" >&2; cat "$work/orvanta.out" >&2; exit 1; }
}

start_reference() {
  build/bench/orvanta-bench-idle-reference >"$work/reference.out" 2>&1 &
  pid=$!
  for _ in $(seq 1 100); do
    grep -q ready "$work/reference.out" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "idle_bench: the reference did not start" >&2
  cat "$work/reference.out" >&2
  exit 1
}

stop_process() {
  kill -TERM "$pid"
  wait "$pid" 2>/dev/null || true
  pid=""
}

if [ "$starts" -gt 0 ]; then
  for _ in $(seq 1 "$starts"); do
    start_program
    stop_process
  done
  sort -n "$work/startup" | awk -v n="$starts" '
    {t[NR] = $1} END {printf "start-up to the first SIP answer: median %.0f ms (min %.0f, max %.0f, %d starts)\n",
                      t[int((n + 1) / 2)], t[1], t[n], n}'
fi

# One idle run of `side` (program or reference): appends "<side> <percent> <wake-ups/s>"
# to $work/idle and prints the run.
idle_run() {
  local side=$1 run=$2
  if [ "$side" = program ]; then start_program; else start_reference; fi
  sleep "$settle_seconds"
  build/bench/orvanta-bench-cpu "$pid" "$idle_seconds" >"$work/figures"
  stop_process
  awk -v side="$side" -v run="$run" -v out="$work/idle" '
    NR == 1 {
      seconds = $2 / 1e9; percent = 100 * $1 / $2
      printf "%-9s run %d: %.3f %% of a core, %.1f wake-ups a second, %d threads\n", side, run, percent, $3 / seconds, $4
      printf "%s %.6f %.3f\n", side, percent, $3 / seconds >> out
      next
    }
    { count = $NF; $NF = ""; sub(/ $/, ""); sources = sources sprintf("%s%s %.1f", sources == "" ? "" : ", ", $0, count / seconds) }
    END { if (sources != "") printf "          wake-ups a second by thread: %s\n", sources }
  ' "$work/figures"
}

for a in $(seq 1 "$alternations"); do
  if [ $((a % 2)) -eq 1 ]; then
    idle_run program "$a"
    idle_run reference "$a"
  else
    idle_run reference "$a"
    idle_run program "$a"
  fi
done

awk -v goal="$goal_percent" -v seconds="$idle_seconds" '
  function sort(a, n,   i, j, t) { for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t } }
  function median(a, n) { return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2 }
  $1 == "program" { p[++np] = $2; pw[np] = $3 }
  $1 == "reference" { r[++nr] = $2; rw[nr] = $3 }
  END {
    for (i = 1; i <= np && i <= nr; i++) { ratio[i] = r[i] > 0 ? p[i] / r[i] : 0; diff[i] = p[i] - r[i] }
    n = np < nr ? np : nr
    sort(p, np); sort(r, nr); sort(pw, np); sort(rw, nr); sort(ratio, n); sort(diff, n)
    printf "idle over %d s, %d alternations:\n", seconds, n
    printf "  program:   median %.3f %% of a core (%.3f-%.3f), %.1f wake-ups a second (%.1f-%.1f)\n",
      median(p, np), p[1], p[np], median(pw, np), pw[1], pw[np]
    printf "  reference: median %.3f %% of a core (%.3f-%.3f), %.1f wake-ups a second (%.1f-%.1f)\n",
      median(r, nr), r[1], r[nr], median(rw, nr), rw[1], rw[nr]
    printf "  program / reference: median %.2f (%.2f-%.2f); program - reference: median %.3f %% of a core (%.3f-%.3f)\n",
      median(ratio, n), ratio[1], ratio[n], median(diff, n), diff[1], diff[n]
    printf "  goal at most %.1f %% of a core: %s\n", goal, median(p, np) <= goal ? "met" : "not met"
  }' "$work/idle"
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"

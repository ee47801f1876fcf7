#!/usr/bin/env bash
# Digest registrations a second that build/bin/orvanta answers, side by side with kamailio
# (bench/kamailio_registrar.cfg, bindings in memory) on the same sipp load, in one run.
# All traffic on 127.0.0.x.
#
# A registration is the whole exchange of a station: REGISTER, 401, REGISTER with
# credentials, 200. Every accepted REGISTER of the program is checked against "Config.a"
# and its row committed before its 200 leaves; kamailio keeps its bindings in memory
# (db_mode 0) and challenges with qop, so it writes nothing to disk: the reference does
# less work per registration than the program.
#
# Fairness:
# - kamailio gets as many UDP workers as the cores the program used in a warm-up run of
#   the same load (at least 4; KAMAILIO_WORKERS overrides).
# - Both sides get the same sipp processes, each with the same registrations in flight.
# - The sides alternate A B, B A, A B, ... ("rounds" pairs), each round long enough to
#   swamp sipp's start; the ratios are taken per pair and printed with their median and
#   range.
# - Processor time per registration from /proc/<pid>/stat (utime + stime): the program's
#   process (all its threads), and every process of kamailio.
# - sipp's own processor share is printed per round: a sipp process near a whole core
#   means the rate is sipp's limit, not the registrar's (use more sipp processes).
# - The storm: 1,500 stations registering at once, as after a power cut, on both.
#
#   bench/register_bench.sh [registrations per round] [in flight per sipp] [sipp processes] [pairs]
#   (defaults 30000 64 4 3; run it under the shared lock: flock /tmp/orvanta-bench.lock bench/register_bench.sh)
#   REGISTER_BENCH_CPUS=0,1 holds both registrars to those processors (taskset) and sipp to the
#   others: the two-core comparison. Unset: every processor for everyone.
#   REGISTER_BENCH_PERF=<file> records the program's first measured round with perf.
#   REGISTER_BENCH_CALLGRIND=<file> runs only the program, under callgrind, and prints the
#   instructions it executes per registration (all threads, user space) over one round of
#   [registrations per round] refreshes with 8 in flight per sipp: a figure that does not
#   depend on the machine's load. The counts are written to <file>.<n>.
#
# Ports: the registrars and sipp in 40000-47999, the program's media from
# ORVANTA_RTP_BASE_PORT in 48000-59999. Run after building (cmake --build build).
# Starts its own sound server when none is running (the program checks a sound input).
set -euo pipefail
cd "$(dirname "$0")/.."

per_round=${1:-30000}
in_flight=${2:-64}
processes=${3:-4}
pairs=${4:-3}
accounts=1000
storm=1500
[ "$processes" -ge 1 ] && [ "$processes" -le 8 ] || { echo "register_bench: 1 to 8 sipp processes" >&2; exit 1; }
[ "$in_flight" -ge 1 ] || { echo "register_bench: at least one registration in flight" >&2; exit 1; }
cpus=${REGISTER_BENCH_CPUS:-}
callgrind=${REGISTER_BENCH_CALLGRIND:-}
per_process=$((accounts / processes))
storm_per_process=$((storm / processes))
calls_per_process=$(((per_round + processes - 1) / processes))

for tool in build/bin/orvanta build/bin/orvanta-create-config build/bench/orvanta-bench-accounts; do
  [ -x "$tool" ] || { echo "register_bench: $tool is not built" >&2; exit 1; }
done
command -v sipp >/dev/null || { echo "register_bench: sipp is not installed (sip-tester)" >&2; exit 1; }
if [ -n "$callgrind" ]; then
  command -v valgrind >/dev/null && command -v callgrind_control >/dev/null ||
    { echo "register_bench: valgrind is not installed" >&2; exit 1; }
fi

# The processors of a list such as 0,1 or 0-3,6, one a line.
expand_cpus() {
  local part
  for part in ${1//,/ }; do
    if [[ $part == *-* ]]; then seq "${part%-*}" "${part#*-}"; else echo "$part"; fi
  done
}
registrar_launch=()
sipp_launch=()
if [ -n "$cpus" ]; then
  others=$(comm -23 <(seq 0 $(($(nproc --all) - 1)) | sort) <(expand_cpus "$cpus" | sort) | sort -n | paste -sd,)
  [ -n "$others" ] || { echo "register_bench: no processor is left for sipp outside $cpus" >&2; exit 1; }
  registrar_launch=(taskset -c "$cpus")
  sipp_launch=(taskset -c "$others")
fi
kamailio=/usr/sbin/kamailio
modules=""
for folder in /usr/lib/x86_64-linux-gnu/kamailio/modules /usr/lib/aarch64-linux-gnu/kamailio/modules \
              /usr/lib/kamailio/modules; do
  [ -r "$folder/registrar.so" ] && modules=$folder && break
done
[ -x "$kamailio" ] && [ -n "$modules" ] ||
  { echo "register_bench: kamailio is not installed (kamailio, kamailio-sqlite-modules)" >&2; exit 1; }

work=$(mktemp -d /tmp/orvanta-bench.XXXXXX)
pid=""
kamailio_pid=""
own_sound=""
cleanup() {
  for p in "$pid" "$kamailio_pid"; do
    if [ -n "$p" ] && kill -0 "$p" 2>/dev/null; then
      kill -TERM "$p"
      wait "$p" 2>/dev/null || true
    fi
  done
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

bound() { grep -qi ":$(printf '%04X' "$1") " /proc/net/udp; }
# Waits up to 10 s (or the given tenths of a second) for a port to be bound.
wait_bound() {
  for _ in $(seq 1 "${2:-100}"); do
    bound "$1" && return 0
    sleep 0.1
  done
  return 1
}

# A block of 100 ports: the program's SIP port, kamailio's, and per sipp process its SIP,
# control and media ports.
# Every block is tried, in a random order: a test run beside may hold many ports a while.
base=""
for candidate in $(seq 40000 100 47900 | shuf); do
  busy=""
  for offset in 0 1 $(seq 10 99); do
    if bound $((candidate + offset)); then busy=1; break; fi
  done
  [ -z "$busy" ] && base=$candidate && break
done
[ -n "$base" ] || { echo "register_bench: no free block of ports in 40000-47999" >&2; exit 1; }
port=$base
kamailio_port=$((base + 1))
rtp_base=$((48000 + (RANDOM % 9) * 1000))

# The program, with the benchmark's and the storm's stations.
mkdir -p "$work/program" "$work/config" "$work/run"
chmod 700 "$work/run"
export XDG_CONFIG_HOME="$work/config"
ORVANTA_ADMIN_PASSWORD=bench-admin build/bin/orvanta-create-config "$work/program" >/dev/null
build/bench/orvanta-bench-accounts "$work/program" 40000 "$accounts"
build/bench/orvanta-bench-accounts "$work/program" 50000 "$storm"
sqlite3 "$work/program/Config.a" "insert into SysParameter values('127.0.0.1', $port)"
# No time synchronisation (it would ask a server outside) and no report files.
printf '[SNTP]\nActive=0\n' >"$work/program/history.ini"
program_launch=("${registrar_launch[@]}")
if [ -n "$callgrind" ]; then
  program_launch+=(valgrind --tool=callgrind --callgrind-out-file="$callgrind" --dump-instr=no)
  # Only the sound server's device: ALSA's own list loads plugins whose start-up code
  # valgrind cannot run (rdtscp).
  printf 'pcm.!default {\n type pulse\n server "%s"\n}\nctl.!default {\n type pulse\n server "%s"\n}\n' \
    "$PULSE_SERVER" "$PULSE_SERVER" >"$work/asound.conf"
  export ALSA_CONFIG_PATH="$work/asound.conf"
fi
ORVANTA_HOME="$work/program" XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=offscreen ORVANTA_RTP_BASE_PORT=$rtp_base \
  "${program_launch[@]}" build/bin/orvanta >"$work/orvanta.out" 2>&1 &
pid=$!
wait_bound "$port" 1200 || { echo "register_bench: orvanta did not start" >&2; cat "$work/orvanta.out" >&2; exit 1; }

# users<first><p>.csv: the accounts of sipp process p.
write_users() {
  local first=$1 count=$2 label=$3 p n
  for p in $(seq 1 "$processes"); do
    {
      echo SEQUENTIAL
      for n in $(seq $((first + (p - 1) * count)) $((first + p * count - 1))); do
        echo "$n;pw-$n;3600"
      done
    } >"$work/$label$p.csv"
  done
}
write_users 40000 "$per_process" users
write_users 50000 "$storm_per_process" storm

# utime + stime of a process (all its threads), without starting a process to read it.
# The names read here (orvanta, kamailio, sipp) have no blank in them.
cpu_ticks() {
  local fields
  if read -r -a fields 2>/dev/null <"/proc/$1/stat"; then echo $((fields[13] + fields[14])); else echo 0; fi
}
# Every process descended from `root` (kamailio forks its workers, timers and control).
tree_ticks() {
  local total=0 p queue=("$1")
  while [ ${#queue[@]} -gt 0 ]; do
    p=${queue[0]}
    queue=("${queue[@]:1}")
    total=$((total + $(cpu_ticks "$p")))
    for child in $(pgrep -P "$p" || true); do queue+=("$child"); done
  done
  echo "$total"
}
ticks_of() { if [ "$1" = orvanta ]; then cpu_ticks "$pid"; else tree_ticks "$kamailio_pid"; fi; }
port_of() { if [ "$1" = orvanta ]; then echo "$port"; else echo "$kamailio_port"; fi; }
hz=$(getconf CLK_TCK)

# Runs every sipp process against `target`: `calls` registrations each, `limit` at once;
# prints "<successful> <failed> <retransmissions> <seconds> <target ticks> <sipp ticks, busiest>".
run_sipp() {
  local target=$1 users=$2 calls=$3 limit=$4 rate=$5 label=$6 start end p s f r c0 c1
  local ok=0 failed=0 retrans=0 jobs=() sipp_busiest=0
  local target_port
  target_port=$(port_of "$target")
  c0=$(ticks_of "$target")
  start=$(date +%s.%N)
  for p in $(seq 1 "$processes"); do
    "${sipp_launch[@]}" sipp "127.0.0.1:$target_port" -sf tests/peers/scenarios/register.xml -inf "$work/$users$p.csv" \
      -m "$calls" -l "$limit" -r "$rate" -i "127.0.0.1$p" -p $((base + 10 + p)) -bind_local \
      -cp $((base + 30 + p)) -ci "127.0.0.1$p" -mi "127.0.0.1$p" -mp $((base + 56 + 4 * p)) \
      -buff_size 4194304 -nostdin -trace_stat -stf "$work/$label$p.stat" -timeout 300s >/dev/null 2>&1 &
    jobs+=($!)
  done
  # sipp's own processor time, read just before each process ends.
  local sipp_ticks=()
  for job in "${jobs[@]}"; do sipp_ticks+=(0); done
  while :; do
    local alive=0 i=0
    for job in "${jobs[@]}"; do
      if kill -0 "$job" 2>/dev/null; then
        alive=1
        t=$(cpu_ticks "$job")
        [ "$t" -gt "${sipp_ticks[$i]}" ] && sipp_ticks[$i]=$t
      fi
      i=$((i + 1))
    done
    [ "$alive" = 0 ] && break
    sleep 0.05
  done
  for job in "${jobs[@]}"; do wait "$job" || true; done
  end=$(date +%s.%N)
  c1=$(ticks_of "$target")
  for t in "${sipp_ticks[@]}"; do [ "$t" -gt "$sipp_busiest" ] && sipp_busiest=$t; done
  column() { awk -F';' -v name="$2" 'NR==1{for(i=1;i<=NF;i++)if($i==name)c=i} END{print $c + 0}' "$1"; }
  for p in $(seq 1 "$processes"); do
    s=$(column "$work/$label$p.stat" "SuccessfulCall(C)")
    f=$(column "$work/$label$p.stat" "FailedCall(C)")
    r=$(column "$work/$label$p.stat" "Retransmissions(C)")
    ok=$((ok + s))
    failed=$((failed + f))
    retrans=$((retrans + r))
  done
  echo "$ok $failed $retrans $(awk -v a="$start" -v b="$end" 'BEGIN{print b - a}') $((c1 - c0)) $sipp_busiest"
}

# One measured run of a side; appends "<side> <rate> <ms per registration> <cores>" to
# rounds.txt and prints its line.
measure() {
  local target=$1 label=$2 ok failed retrans seconds ticks sipp perf_pid=""
  # REGISTER_BENCH_PERF=<file>: the first measured round of the program is recorded by
  # perf (call graphs) into that file; its processor time then includes perf's share.
  # The build keeps no frame pointers: the stacks are unwound from DWARF, at a rate that
  # keeps the file small.
  if [ -n "${REGISTER_BENCH_PERF:-}" ] && [ "$target" = orvanta ] && [ ! -e "$REGISTER_BENCH_PERF" ]; then
    perf record --call-graph dwarf,32768 -F 499 -o "$REGISTER_BENCH_PERF" -p "$pid" >/dev/null 2>&1 &
    perf_pid=$!
    sleep 0.5
  fi
  read -r ok failed retrans seconds ticks sipp < <(run_sipp "$target" users "$calls_per_process" "$in_flight" 100000 "$label")
  if [ -n "$perf_pid" ]; then
    kill -INT "$perf_pid"
    wait "$perf_pid" || true
  fi
  awk -v w="$target" -v l="$label" -v ok="$ok" -v f="$failed" -v r="$retrans" -v s="$seconds" -v t="$ticks" \
      -v sp="$sipp" -v hz="$hz" 'BEGIN{
    rate = ok / s; ms = (ok > 0) ? 1000 * t / hz / ok : 0
    printf "%-9s %-10s %6d registrations (%d failed, %d retransmissions) in %6.2f s: %8.1f/s, %.4f ms CPU each, %.2f cores; busiest sipp %.2f cores\n",
      w, l, ok, f, r, s, rate, ms, t / hz / s, sp / hz / s
    if (sp / hz / s > 0.9) printf "  warning: a sipp process used %.2f of a core: the rate may be sipp'\''s limit\n", sp / hz / s
  }'
  awk -v w="$target" -v ok="$ok" -v s="$seconds" -v t="$ticks" -v hz="$hz" 'BEGIN{
    printf "%s %f %f %f\n", w, ok / s, (ok > 0) ? 1000 * t / hz / ok : 0, t / hz / s}' >>"$work/rounds.txt"
}

echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)${cpus:+; registrars on processors $cpus, sipp on $others}"
echo "$accounts stations from $processes addresses (sipp processes), $in_flight registrations in flight per process," \
     "$((calls_per_process * processes)) registrations per round"

# Every station registers once with the program (so the measured rounds are refreshes),
# then a warm-up round tells how many cores the program uses on this load.
read -r ok failed retrans seconds ticks sipp < <(run_sipp orvanta users "$per_process" "$in_flight" 100000 new-orvanta)
echo "orvanta   new registrations: $ok ($failed failed) in $seconds s"
if [ -n "$callgrind" ]; then
  # Counted from here: the stations refresh, as in the measured rounds.
  callgrind_control -z "$pid" >/dev/null
  read -r ok failed retrans seconds ticks sipp < <(run_sipp orvanta users "$calls_per_process" 8 100000 callgrind)
  callgrind_control -d "$pid" >/dev/null
  dump=$(ls -t "$callgrind".* 2>/dev/null | head -1)
  [ -n "$dump" ] || { echo "register_bench: callgrind wrote no counts" >&2; exit 1; }
  instructions=$(awk '/^(summary|totals):/ {print $2; exit}' "$dump")
  awk -v i="$instructions" -v ok="$ok" -v f="$failed" -v r="$retrans" -v d="$dump" 'BEGIN{
    printf "orvanta under callgrind: %d registrations (%d failed, %d retransmissions): %.0f instructions each (%s)\n",
      ok, f, r, (ok > 0) ? i / ok : 0, d }'
  echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
  exit 0
fi
read -r ok failed retrans seconds ticks sipp < <(run_sipp orvanta users "$calls_per_process" "$in_flight" 100000 warm-orvanta)
cores=$(awk -v t="$ticks" -v hz="$hz" -v s="$seconds" 'BEGIN{print t / hz / s}')
workers=${KAMAILIO_WORKERS:-$(awk -v c="$cores" 'BEGIN{n = int(c); if (n < c) n++; if (n < 4) n = 4; print n}')}
echo "orvanta   warm-up: $ok registrations in $seconds s using $cores cores: kamailio gets $workers UDP workers"

# kamailio on the same load, in the foreground of its own run folder.
mkdir -p "$work/kamailio"
sed -e "s|@PORT@|$kamailio_port|" -e "s|@MODULES@|$modules|" -e "s|@CONTROL@|$work/kamailio/ctl|" \
    -e "s|@CHILDREN@|$workers|" bench/kamailio_registrar.cfg >"$work/kamailio/kamailio.cfg"
"${registrar_launch[@]}" "$kamailio" -f "$work/kamailio/kamailio.cfg" -n "$workers" -DD -E -m 64 -M 8 -Y "$work/kamailio" \
  -P "$work/kamailio/kamailio.pid" -w "$work/kamailio" >"$work/kamailio/kamailio.log" 2>&1 &
kamailio_pid=$!
wait_bound "$kamailio_port" ||
  { echo "register_bench: kamailio did not start" >&2; cat "$work/kamailio/kamailio.log" >&2; exit 1; }
read -r ok failed retrans seconds ticks sipp < <(run_sipp kamailio users "$per_process" "$in_flight" 100000 new-kamailio)
echo "kamailio  new registrations: $ok ($failed failed) in $seconds s"
read -r ok failed retrans seconds ticks sipp < <(run_sipp kamailio users "$calls_per_process" "$in_flight" 100000 warm-kamailio)
echo "kamailio  warm-up: $ok registrations in $seconds s"

# The measured rounds: A B, B A, A B, ...
: >"$work/rounds.txt"
for n in $(seq 1 "$pairs"); do
  if [ $((n % 2)) = 1 ]; then order="orvanta kamailio"; else order="kamailio orvanta"; fi
  for target in $order; do measure "$target" "round-$n"; done
done

# Per pair: the program's rate over kamailio's and its CPU per registration over
# kamailio's; median and range over the pairs.
awk '
  $1 == "orvanta" { orate[++o] = $2; oms[o] = $3; ocores[o] = $4 }
  $1 == "kamailio" { krate[++k] = $2; kms[k] = $3; kcores[k] = $4 }
  function sort(a, n,   i, j, t) { for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t } }
  function median(a, n) { return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2 }
  END {
    for (i = 1; i <= o; i++) { rr[i] = orate[i] / krate[i]; cr[i] = oms[i] / kms[i]; om[i] = oms[i]; km[i] = kms[i] }
    sort(rr, o); sort(cr, o); sort(om, o); sort(km, o)
    printf "orvanta CPU per registration: median %.4f ms (%.4f-%.4f); kamailio: median %.4f ms (%.4f-%.4f)\n",
      median(om, o), om[1], om[o], median(km, o), km[1], km[o]
    printf "ratio orvanta / kamailio over %d pairs: rate median %.2f (range %.2f-%.2f), CPU per registration median %.2f (range %.2f-%.2f)\n",
      o, median(rr, o), rr[1], rr[o], median(cr, o), cr[1], cr[o]
  }' "$work/rounds.txt"
echo "orvanta registered rows: $(sqlite3 "$work/program/Config.a" \
  "select count(*) from DeviceLists where CustomerNO between '40000' and '$((40000 + accounts - 1))' and ETime > STime")"

# The storm: every station at once (sipp starts them within 0.1 s).
for target in orvanta kamailio; do
  read -r ok failed retrans seconds ticks sipp < <(run_sipp "$target" storm "$storm_per_process" "$storm_per_process" \
                                                 $((storm * 10 / processes)) "storm-$target")
  printf "%-9s storm of %d: %d registered (%d failed, %d retransmissions) in %.2f s\n" \
    "$target" "$storm" "$ok" "$failed" "$retrans" "$seconds"
done
echo "orvanta registered rows of the storm: $(sqlite3 "$work/program/Config.a" \
  "select count(*) from DeviceLists where CustomerNO >= '50000' and ETime > STime")"
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"

#!/usr/bin/env bash
# Digest REGISTERs a second that build/bin/orvanta answers, and the same sipp load against
# kamailio (bench/kamailio_registrar.cfg, bindings in memory) in the same run, with the
# ratio of the two. All on 127.0.0.x.
#
# - New registrations: 300 stations register once (REGISTER, 401, REGISTER with
#   credentials, 200); every accepted REGISTER is checked against "Config.a" and writes
#   the station's row before its 200 leaves.
# - Refreshes: the same exchange again and again for stations that are registered.
# - Storm: 1,500 stations registering at once, as after a power cut: the time until all
#   are registered, the failures, and sipp's retransmissions (a request lost on the way
#   is retransmitted after 500 ms).
#
#   bench/register_bench.sh [refresh rounds] [parallel registrations] [sipp processes] [kamailio children]
#
# Run after building (scripts/test.sh or cmake --build build). The sipp processes send
# from 127.0.0.11, 127.0.0.12, ... (all loopback), as stations do from their own
# addresses. Starts its own sound server when none is running (the program's start-up
# checks for a sound input).
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-10}
parallel=${2:-16}
processes=${3:-4}
children=${4:-1}
accounts=300
storm=1500
per_process=$((accounts / processes))
storm_per_process=$((storm / processes))

for tool in build/bin/orvanta build/bin/orvanta-create-config build/bench/orvanta-bench-accounts; do
  [ -x "$tool" ] || { echo "register_bench: $tool is not built" >&2; exit 1; }
done
command -v sipp >/dev/null || { echo "register_bench: sipp is not installed (sip-tester)" >&2; exit 1; }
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
wait_bound() {
  for _ in $(seq 1 100); do
    bound "$1" && return 0
    sleep 0.1
  done
  return 1
}

# The program, with the benchmark's and the storm's stations.
mkdir -p "$work/program" "$work/config" "$work/run"
chmod 700 "$work/run"
export XDG_CONFIG_HOME="$work/config"
ORVANTA_ADMIN_PASSWORD=bench-admin build/bin/orvanta-create-config "$work/program" >/dev/null
build/bench/orvanta-bench-accounts "$work/program" 40000 "$accounts"
build/bench/orvanta-bench-accounts "$work/program" 50000 "$storm"
port=$((20000 + RANDOM % 20000))
kamailio_port=$((port + 100))
sqlite3 "$work/program/Config.a" "insert into SysParameter values('127.0.0.1', $port)"
# No time synchronisation (it would ask a server outside) and no report files.
printf '[SNTP]\nActive=0\n' >"$work/program/history.ini"
ORVANTA_HOME="$work/program" XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=offscreen \
  build/bin/orvanta >"$work/orvanta.out" 2>&1 &
pid=$!
wait_bound "$port" || { echo "register_bench: orvanta did not start" >&2; cat "$work/orvanta.out" >&2; exit 1; }

# kamailio on the same load, in the foreground of its own run folder.
mkdir -p "$work/kamailio"
sed -e "s|@PORT@|$kamailio_port|" -e "s|@MODULES@|$modules|" -e "s|@CONTROL@|$work/kamailio/ctl|" \
    -e "s|@CHILDREN@|$children|" bench/kamailio_registrar.cfg >"$work/kamailio/kamailio.cfg"
"$kamailio" -f "$work/kamailio/kamailio.cfg" -DD -E -m 64 -M 8 -Y "$work/kamailio" \
  -P "$work/kamailio/kamailio.pid" -w "$work/kamailio" >"$work/kamailio/kamailio.log" 2>&1 &
kamailio_pid=$!
wait_bound "$kamailio_port" ||
  { echo "register_bench: kamailio did not start" >&2; cat "$work/kamailio/kamailio.log" >&2; exit 1; }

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

# Runs every sipp process against `target_port`: `calls` registrations each, `limit` at
# once, `rate` new ones a second; prints "<successful> <failed> <retransmissions> <seconds>".
run_sipp() {
  local target_port=$1 users=$2 calls=$3 limit=$4 rate=$5 label=$6 start end p s f r
  local ok=0 failed=0 retrans=0 jobs=()
  start=$(date +%s.%N)
  for p in $(seq 1 "$processes"); do
    sipp "127.0.0.1:$target_port" -sf tests/peers/scenarios/register.xml -inf "$work/$users$p.csv" \
      -m "$calls" -l "$limit" -r "$rate" -i "127.0.0.1$p" -bind_local \
      -ci "127.0.0.1$p" -mi "127.0.0.1$p" -buff_size 4194304 \
      -nostdin -trace_stat -stf "$work/$label$p.stat" -timeout 120s >/dev/null 2>&1 &
    jobs+=($!)
  done
  for job in "${jobs[@]}"; do wait "$job" || true; done
  end=$(date +%s.%N)
  column() { awk -F';' -v name="$2" 'NR==1{for(i=1;i<=NF;i++)if($i==name)c=i} END{print $c + 0}' "$1"; }
  for p in $(seq 1 "$processes"); do
    s=$(column "$work/$label$p.stat" "SuccessfulCall(C)")
    f=$(column "$work/$label$p.stat" "FailedCall(C)")
    r=$(column "$work/$label$p.stat" "Retransmissions(C)")
    ok=$((ok + s))
    failed=$((failed + f))
    retrans=$((retrans + r))
  done
  echo "$ok $failed $retrans $(awk -v a="$start" -v b="$end" 'BEGIN{print b - a}')"
}

report() {
  local who=$1 label=$2 ok=$3 failed=$4 retrans=$5 seconds=$6
  awk -v w="$who" -v l="$label" -v ok="$ok" -v f="$failed" -v r="$retrans" -v s="$seconds" 'BEGIN{
    printf "%-9s %-18s %6d registrations (%d failed, %d retransmissions) in %6.2f s: %8.1f registrations/s\n",
      w, l, ok, f, r, s, ok / s}'
}

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# kamailio's processor time is that of all its processes.
kamailio_ticks() {
  local total=0 p
  for p in $(pgrep -P "$kamailio_pid") "$kamailio_pid"; do total=$((total + $(cpu_ticks "$p"))); done
  echo "$total"
}

echo "$accounts stations from $processes addresses, $parallel registrations in parallel per address;" \
     "kamailio with $children worker(s)"
declare -A rate
for target in orvanta kamailio; do
  if [ "$target" = orvanta ]; then target_port=$port; else target_port=$kamailio_port; fi
  ticks() { if [ "$target" = orvanta ]; then cpu_ticks "$pid"; else kamailio_ticks; fi; }
  read -r ok failed retrans seconds < <(run_sipp "$target_port" users "$per_process" "$parallel" 10000 "new-$target")
  report "$target" "new registrations" "$ok" "$failed" "$retrans" "$seconds"
  rate[$target-new]=$(awk -v ok="$ok" -v s="$seconds" 'BEGIN{print ok / s}')
  c0=$(ticks)
  read -r ok failed retrans seconds < <(run_sipp "$target_port" users $((per_process * rounds)) "$parallel" 10000 \
                                               "refresh-$target")
  c1=$(ticks)
  report "$target" "refreshes" "$ok" "$failed" "$retrans" "$seconds"
  rate[$target-refresh]=$(awk -v ok="$ok" -v s="$seconds" 'BEGIN{print ok / s}')
  awk -v t="$target" -v c="$((c1 - c0))" -v hz="$(getconf CLK_TCK)" -v ok="$ok" 'BEGIN{
    printf "%-9s processor time per refresh: %.3f ms\n", t, 1000 * c / hz / ok}'
done
awk -v on="${rate[orvanta-new]}" -v kn="${rate[kamailio-new]}" -v or="${rate[orvanta-refresh]}" \
    -v kr="${rate[kamailio-refresh]}" 'BEGIN{
  printf "ratio orvanta / kamailio: new registrations %.2f, refreshes %.2f\n", on / kn, or / kr}'
echo "orvanta registered rows: $(sqlite3 "$work/program/Config.a" \
  "select count(*) from DeviceLists where CustomerNO between '40000' and '40299' and ETime > STime")"

# The storm: every station at once (sipp starts them within 0.1 s).
for target in orvanta kamailio; do
  if [ "$target" = orvanta ]; then target_port=$port; else target_port=$kamailio_port; fi
  read -r ok failed retrans seconds < <(run_sipp "$target_port" storm "$storm_per_process" "$storm_per_process" \
                                               $((storm * 10 / processes)) "storm-$target")
  report "$target" "storm of $storm" "$ok" "$failed" "$retrans" "$seconds"
done
echo "orvanta registered rows of the storm: $(sqlite3 "$work/program/Config.a" \
  "select count(*) from DeviceLists where CustomerNO >= '50000' and ETime > STime")"

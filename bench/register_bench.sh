#!/usr/bin/env bash
# Digest REGISTERs a second that build/bin/orvanta answers, driven by sipp on 127.0.0.1.
# 300 station accounts register once (new registrations: REGISTER, 401, REGISTER with
# credentials, 200), then again and again (refreshes: the same exchange for stations that
# are registered). Every REGISTER with credentials is checked against "Config.a" and
# writes the station's row.
#
#   bench/register_bench.sh [refresh rounds] [parallel registrations] [sipp processes]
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
accounts=300
per_process=$((accounts / processes))

for tool in build/bin/orvanta build/bin/orvanta-create-config build/bench/orvanta-bench-accounts; do
  [ -x "$tool" ] || { echo "register_bench: $tool is not built" >&2; exit 1; }
done
command -v sipp >/dev/null || { echo "register_bench: sipp is not installed (sip-tester)" >&2; exit 1; }

work=$(mktemp -d /tmp/orvanta-bench.XXXXXX)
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

mkdir -p "$work/program" "$work/config" "$work/run"
chmod 700 "$work/run"
export XDG_CONFIG_HOME="$work/config"
ORVANTA_ADMIN_PASSWORD=bench-admin build/bin/orvanta-create-config "$work/program" >/dev/null
build/bench/orvanta-bench-accounts "$work/program" 40000 "$accounts"
port=$((20000 + RANDOM % 20000))
sqlite3 "$work/program/Config.a" "insert into SysParameter values('127.0.0.1', $port)"
# No time synchronisation (it would ask a server outside) and no report files.
printf '[SNTP]\nActive=0\n' >"$work/program/history.ini"

ORVANTA_HOME="$work/program" XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=offscreen \
  build/bin/orvanta >"$work/orvanta.out" 2>&1 &
pid=$!
# Started once its signalling socket is bound.
bound() { grep -qi ":$(printf '%04X' "$port") " /proc/net/udp; }
for _ in $(seq 1 100); do
  bound && break
  sleep 0.1
done
bound || { echo "register_bench: orvanta did not start" >&2; cat "$work/orvanta.out" >&2; exit 1; }

for p in $(seq 1 "$processes"); do
  {
    echo SEQUENTIAL
    for n in $(seq $((40000 + (p - 1) * per_process)) $((40000 + p * per_process - 1))); do
      echo "$n;pw-$n;3600"
    done
  } >"$work/users$p.csv"
done

# Runs every sipp process for `calls` registrations each; prints "<successful> <failed> <seconds>".
run_sipp() {
  local calls=$1 label=$2 start end ok=0 failed=0 p s f
  start=$(date +%s.%N)
  for p in $(seq 1 "$processes"); do
    sipp "127.0.0.1:$port" -sf tests/peers/scenarios/register.xml -inf "$work/users$p.csv" \
      -m "$calls" -l "$parallel" -r 10000 -i "127.0.0.1$p" -bind_local -p $((port + 10 * p)) \
      -ci 127.0.0.1 -cp $((port + 10 * p + 1)) -mi "127.0.0.1$p" -mp $((port + 10 * p + 4)) \
      -nostdin -trace_stat -stf "$work/$label$p.stat" -timeout 120s >/dev/null 2>&1 &
  done
  wait_sipp=0
  for job in $(jobs -p); do
    [ "$job" = "$pid" ] && continue
    wait "$job" || wait_sipp=1
  done
  end=$(date +%s.%N)
  for p in $(seq 1 "$processes"); do
    s=$(awk -F';' 'NR==1{for(i=1;i<=NF;i++)if($i=="SuccessfulCall(C)")c=i} END{print $c}' "$work/$label$p.stat")
    f=$(awk -F';' 'NR==1{for(i=1;i<=NF;i++)if($i=="FailedCall(C)")c=i} END{print $c}' "$work/$label$p.stat")
    ok=$((ok + s))
    failed=$((failed + f))
  done
  echo "$ok $failed $(awk -v a="$start" -v b="$end" 'BEGIN{print b - a}')"
}

report() {
  local label=$1 ok=$2 failed=$3 seconds=$4
  awk -v l="$label" -v ok="$ok" -v f="$failed" -v s="$seconds" 'BEGIN{
    printf "%-18s %6d registrations (%d failed) in %6.2f s: %7.1f digest REGISTERs/s (%7.1f REGISTERs/s with the challenges)\n",
      l, ok, f, s, ok / s, 2 * ok / s}'
}

echo "orvanta on 127.0.0.1:$port, $accounts stations from $processes addresses, $parallel registrations in parallel per address"
read -r ok failed seconds < <(run_sipp "$per_process" new)
report "new registrations" "$ok" "$failed" "$seconds"
read -r ok failed seconds < <(run_sipp $((per_process * rounds)) refresh)
report "refreshes" "$ok" "$failed" "$seconds"
echo "registered rows: $(sqlite3 "$work/program/Config.a" "select count(*) from DeviceLists where ETime > STime")"

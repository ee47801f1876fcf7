#!/usr/bin/env bash
# The earthquake warning's delay as 300 sipp stations hear it: from the alarm file's
# creation to each station's first RTP packet, with no broadcast running and with a
# running 300-leg live broadcast cut first, against a live broadcast's start to its first
# packet on the same stations in the same run (median and worst over the stations; the
# ratios; whether every station heard the warning within 350 ms with nothing running and
# within 700 ms with a cut).
#
#   bench/earthquake_bench.sh [rounds] [old alarm files] [breakdown]
#
# With breakdown 1 the run writes the event log and tells each warning's steps from it
# (the log slows the seats: such a run's figures are not those of a quiet one).
#
# With old alarm files (25000 is the case to watch: alarm feeds often never delete theirs)
# the folder holds that many handled files throughout, and the program's idle processor
# time is printed with them and, as the reference, once they are deleted.
#
# Run after building. Starts its own sound server when none is running (the run time's
# start-up checks for a sound input). What the run time and sipp print goes to a file in
# the temporary folder, shown when the run fails.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-3}
old_files=${2:-0}
breakdown=${3:-0}
tool=build/bench/orvanta-bench-earthquake
[ -x "$tool" ] || { echo "earthquake_bench: $tool is not built" >&2; exit 1; }
command -v sipp >/dev/null || { echo "earthquake_bench: sipp is not installed (sip-tester)" >&2; exit 1; }
command -v sox >/dev/null || { echo "earthquake_bench: sox is not installed" >&2; exit 1; }

work=$(mktemp -d /tmp/orvanta-earthquake-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
if [ -z "${ORVANTA_SOUND_SERVER:-}" ]; then
  # shellcheck disable=SC1091
  . scripts/sound-server.sh
  sound_server_start >/dev/null
  trap 'sound_server_stop; rm -rf "$work"' EXIT
fi

# The figures are the lines that begin with a word or two blanks; the rest is traffic.
if ! "$tool" "$rounds" "$old_files" "$breakdown" >"$work/out" 2>"$work/err"; then
  tail -n 40 "$work/err" >&2
  exit 1
fi
grep -E '^(round|all|ratio|goal|idle|  [a-z])' "$work/out"

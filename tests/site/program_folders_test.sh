#!/usr/bin/env bash
# scripts/run.sh's program folders on a fresh checkout and on one whose build/bin holds a
# site from before: outside the build tree by default, ORVANTA_HOME and SONVIRA_HOME win,
# an old site keeps its folder with a note (once) whose command moves it. And the usage of
# scripts/run.sh and scripts/install-service.sh: --help answers, a wrong call fails.
set -euo pipefail
source_dir=$1
here=$(dirname "$0")
# shellcheck disable=SC1091
. "$here/check.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck disable=SC1091
. "$source_dir/scripts/program-folders.sh"

export HOME="$work/home"
unset XDG_DATA_HOME ORVANTA_HOME SONVIRA_HOME
export PROGRAM_BUILD_BIN="$work/checkout/build/bin"
mkdir -p "$PROGRAM_BUILD_BIN"
touch "$PROGRAM_BUILD_BIN/orvanta" "$PROGRAM_BUILD_BIN/sonvira"

check "fresh: Orvanta under ~/.local/share" "$HOME/.local/share/orvanta" "$(program_folder orvanta 2>"$work/err")"
check "fresh: Sonvira under XDG_DATA_HOME" "$work/data/sonvira" \
  "$(XDG_DATA_HOME="$work/data" program_folder sonvira 2>>"$work/err")"
check "fresh: the variables win" "/srv/o|/srv/s" \
  "$(ORVANTA_HOME=/srv/o program_folder orvanta)|$(SONVIRA_HOME=/srv/s program_folder sonvira)"
check "fresh: no note" "" "$(cat "$work/err")"

# A site made in build/bin by an earlier run.sh.
mkdir -p "$PROGRAM_BUILD_BIN/Logs/202601" "$PROGRAM_BUILD_BIN/Journal" "$PROGRAM_BUILD_BIN/Music"
echo db >"$PROGRAM_BUILD_BIN/Config.a"
echo row >"$PROGRAM_BUILD_BIN/Config.a.pending"
echo "[SYSTEM]" >"$PROGRAM_BUILD_BIN/history.ini"
echo line >"$PROGRAM_BUILD_BIN/Logs/202601/Err_20260101.log"
echo "[HTTP]" >"$PROGRAM_BUILD_BIN/sonvira.ini"
check "old site: Orvanta keeps build/bin" "$PROGRAM_BUILD_BIN" "$(program_folder orvanta 2>"$work/note")"
check "old site: the note names the folder" 1 "$(grep -c "Orvanta's data is in $PROGRAM_BUILD_BIN" "$work/note")"
check "old site: the note once" "" "$(program_folder orvanta 2>&1 >/dev/null)"
check "old site: Sonvira keeps build/bin" "$PROGRAM_BUILD_BIN" "$(program_folder sonvira 2>"$work/sonvira-note")"
check "old site: ORVANTA_HOME still wins" "/srv/o" "$(ORVANTA_HOME=/srv/o program_folder orvanta)"

# The note's command, run as printed (Orvanta stopped), moves the site whole; the build's
# own files stay.
move=$(grep '^  mkdir -p ' "$work/note")
bash -c "$move" </dev/null
target="$HOME/.local/share/orvanta"
check "moved: the site's files" "db|row|[SYSTEM]|line" \
  "$(cat "$target/Config.a")|$(cat "$target/Config.a.pending")|$(cat "$target/history.ini")|$(cat "$target/Logs/202601/Err_20260101.log")"
check "moved: Journal and Music too" "yes" "$([ -d "$target/Journal" ] && [ -d "$target/Music" ] && echo yes)"
check "moved: the programs and Sonvira's files stay" "orvanta sonvira sonvira.ini" \
  "$(cd "$PROGRAM_BUILD_BIN" && echo *)"
check "moved: the default folder from now on" "$target" "$(program_folder orvanta 2>/dev/null)"

# Asked for, the usage is an answer (standard output, status 0); a wrong call fails with it.
usage_of() {  # script arguments...: the first word on standard output and on error, the status
  local out err status=0
  out=$("$source_dir/scripts/$1" "${@:2}" 2>"$work/usage.err") || status=$?
  err=$(cat "$work/usage.err")
  echo "${out%% *}|${err%% *}|$status"
}
check "run.sh --help" "usage:||0" "$(usage_of run.sh --help)"
check "install-service.sh --help" "usage:||0" "$(usage_of install-service.sh --help)"
check "install-service.sh without what to install" "|usage:|2" "$(usage_of install-service.sh --no-build)"
checks_end

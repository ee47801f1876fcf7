#!/usr/bin/env bash
# The program folders of a site: where Orvanta's "Config.a", "history.ini", Logs and Music
# and Sonvira's sonvira.ini, cfg_*.ini, log and music live. Sourced by scripts/run.sh
# and scripts/install-service.sh from the top of the checkout:
#   . scripts/program-folders.sh; home=$(program_folder orvanta)
#
# $ORVANTA_HOME (for Sonvira $SONVIRA_HOME) when set; otherwise, when build/bin already
# holds a site from the days the data lived beside the programs, that folder (with a note,
# once, on how to move it: `rm -rf build` would delete it); otherwise
# ${XDG_DATA_HOME:-~/.local/share}/orvanta (sonvira), outside the build tree.

# What a site keeps in its program folder, as far as it can be moved (the build makes
# the rest again). Read by name in program_move_note.
# shellcheck disable=SC2034
orvanta_site_items=(Config.a Config.a-wal Config.a-shm Config.a.pending Journal history.ini config.backup
  history.backup Logs Music)
# shellcheck disable=SC2034
sonvira_site_items=(sonvira.ini cfg_device.ini cfg_group.ini cfg_playlist.ini cfg_quicklist.ini cfg_winsize.ini
  registrations.ini log music)

# The default program folder outside the build tree.
program_data_folder() {
  local data="${XDG_DATA_HOME:-}"
  [ -n "$data" ] || data="$HOME/.local/share"
  printf '%s/%s\n' "$data" "$1"
}

# The folder in build/bin that holds a site of the program, if any ($1 orvanta or sonvira).
program_build_site() {
  local bin="${PROGRAM_BUILD_BIN:-$PWD/build/bin}" marker
  if [ "$1" = orvanta ]; then marker=Config.a; else marker=sonvira.ini; fi
  [ -e "$bin/$marker" ] && printf '%s\n' "$bin"
  return 0
}

# Prints, to standard error, how to move the site in build/bin to the default folder.
program_move_note() {
  local program=$1 bin=$2 target items=() item
  target=$(program_data_folder "$program")
  local -n known="${program}_site_items"
  for item in "${known[@]}"; do
    [ -e "$bin/$item" ] && items+=("$item")
  done
  local name=Orvanta variable=ORVANTA_HOME paths="schedule music, the earthquake alarm file"
  if [ "$program" = sonvira ]; then name=Sonvira variable=SONVIRA_HOME paths="songs of the lists"; fi
  cat >&2 <<EOF
Note: $name's data is in $bin, inside the build folder, where \`rm -rf build\` would
delete it. It keeps working there. To move it to $target (the default
for a new site), stop $name, then run:
  mkdir -p $(printf '%q' "$target") && cd $(printf '%q' "$bin") && mv -i -t $(printf '%q' "$target") ${items[*]}
Paths stored inside that point into build/bin ($paths) are then chosen
again from the new folder. Or keep the folder anywhere else and name it in \$$variable.
(This note is shown once.)
EOF
}

# The program folder of $1 (orvanta or sonvira), as an absolute path.
program_folder() {
  local program=$1 variable=ORVANTA_HOME
  [ "$program" = sonvira ] && variable=SONVIRA_HOME
  if [ -n "${!variable:-}" ]; then
    printf '%s\n' "${!variable}"
    return 0
  fi
  local bin
  bin=$(program_build_site "$program")
  if [ -n "$bin" ]; then
    local shown="$bin/../.$program-folder-note"
    if [ ! -e "$shown" ]; then
      program_move_note "$program" "$bin"
      : >"$shown" 2>/dev/null || true
    fi
    printf '%s\n' "$bin"
    return 0
  fi
  program_data_folder "$program"
}

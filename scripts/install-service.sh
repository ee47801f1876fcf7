#!/usr/bin/env bash
# Builds and installs the programs, and has them started at boot or with the desktop:
#
# usage: scripts/install-service.sh [--prefix DIR] [--virtual-sound] [--no-build] [--no-enable] WHAT...
#   sonvira          Sonvira without a window, as a user service (started at boot)
#   orvanta-server   Orvanta as a user service, its console on a virtual display (a server)
#   orvanta-console  Orvanta started with the user's desktop session (a console PC)
#   --virtual-sound  orvanta-server on a virtual, silent sound device (no sound card)
#   --prefix DIR     where the programs go (default ~/.local/lib/orvanta)
#   --no-build       install what build/bin holds, without installing packages or building
#   --no-enable      write the files only: nothing is enabled, started or restarted
#
# The program folders are those of scripts/run.sh ($ORVANTA_HOME, $SONVIRA_HOME, or
# ~/.local/share/orvanta and ~/.local/share/sonvira); Orvanta's gets its first "Config.a"
# here when it has none. The units go to ~/.config/systemd/user/, the autostart entry to
# ~/.config/autostart/. Run again after an update: a failed build changes nothing installed.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  if [ "${1:-2}" -eq 0 ]; then
    sed -n '4,12s/^# \{0,1\}//p' "$0"
  else
    sed -n '4,12s/^# \{0,1\}//p' "$0" >&2
  fi
  exit "${1:-2}"
}

prefix="$HOME/.local/lib/orvanta"
sound=""
build=1
enable=1
what=()
while [ $# -gt 0 ]; do
  case "$1" in
    --prefix) [ $# -ge 2 ] || usage; prefix=$2; shift 2 ;;
    --virtual-sound) sound=--virtual-sound; shift ;;
    --no-build) build=0; shift ;;
    --no-enable) enable=0; shift ;;
    --help|-h) usage 0 ;;
    sonvira|orvanta-server|orvanta-console) what+=("$1"); shift ;;
    *) usage ;;
  esac
done
[ ${#what[@]} -gt 0 ] || usage
wants() {
  local w
  for w in "${what[@]}"; do [ "$w" = "$1" ] && return 0; done
  return 1
}
orvanta=0
if wants orvanta-server || wants orvanta-console; then orvanta=1; fi

# shellcheck disable=SC1091
. scripts/program-folders.sh
bin="${PROGRAM_BUILD_BIN:-build/bin}"

# Paths go into unit files and a desktop entry as they are: only characters that need no
# quoting in either.
plain_path() {
  case "$2" in
    /*) ;;
    *) echo "install-service: $1 must be an absolute path: $2" >&2; exit 1 ;;
  esac
  if [[ ! "$2" =~ ^[A-Za-z0-9/._+-]+$ ]]; then
    echo "install-service: $1 may hold only letters, digits and / . _ + -: $2" >&2
    exit 1
  fi
}

targets=()
if [ "$orvanta" -eq 1 ]; then targets+=(orvanta orvanta-create-config orvanta_sounds); fi
if wants sonvira; then targets+=(sonvira); fi
if [ "$build" -eq 1 ]; then
  scripts/install-deps.sh
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target "${targets[@]}"
fi

plain_path "the prefix" "$prefix"
if [ "$orvanta" -eq 1 ]; then
  orvanta_home=$(program_folder orvanta)
  plain_path "Orvanta's program folder" "$orvanta_home"
  if [ -n "$(program_build_site orvanta)" ] && [ "$orvanta_home" = "$(program_build_site orvanta)" ]; then
    echo "install-service: Orvanta's data is still in build/bin; move it first (see the note above), or name its folder in ORVANTA_HOME." >&2
    exit 1
  fi
fi
if wants sonvira; then
  sonvira_home=$(program_folder sonvira)
  plain_path "Sonvira's program folder" "$sonvira_home"
  if [ -n "$(program_build_site sonvira)" ] && [ "$sonvira_home" = "$(program_build_site sonvira)" ]; then
    echo "install-service: Sonvira's data is still in build/bin; move it first (see the note above), or name its folder in SONVIRA_HOME." >&2
    exit 1
  fi
fi

# The programs, each replaced whole (a running copy keeps the file it started from), with
# what they find beside themselves: the sounds (copied into a program folder that lacks
# them) and Sonvira's language files.
install_file() {
  install -m "$3" "$1" "$2.new"
  mv -f "$2.new" "$2"
}
install_folder() {
  local file
  mkdir -p "$2"
  for file in "$1"/*; do
    [ -f "$file" ] && install_file "$file" "$2/$(basename "$file")" 644
  done
  return 0
}
mkdir -p "$prefix"
if [ "$orvanta" -eq 1 ]; then
  for program in orvanta orvanta-create-config; do
    [ -x "$bin/$program" ] || { echo "install-service: $bin/$program is missing: build first." >&2; exit 1; }
    install_file "$bin/$program" "$prefix/$program" 755
  done
  install_folder "$bin/Music" "$prefix/Music"
  install_file scripts/start-program.sh "$prefix/start-program.sh" 755
  install_file scripts/sound-server.sh "$prefix/sound-server.sh" 644
fi
if wants sonvira; then
  [ -x "$bin/sonvira" ] || { echo "install-service: $bin/sonvira is missing: build first." >&2; exit 1; }
  install_file "$bin/sonvira" "$prefix/sonvira" 755
  install_folder "$bin/lang" "$prefix/lang"
fi

# The program folders, and Orvanta's first "Config.a" (its administrator's password is
# chosen now, as with scripts/run.sh).
if [ "$orvanta" -eq 1 ]; then
  mkdir -p "$orvanta_home"
  [ -e "$orvanta_home/Config.a" ] || "$prefix/orvanta-create-config" "$orvanta_home"
fi
if wants sonvira; then mkdir -p "$sonvira_home"; fi

config="${XDG_CONFIG_HOME:-$HOME/.config}"
fill() {
  sed -e "s|@PREFIX@|$prefix|g" -e "s|@ORVANTA_HOME@|${orvanta_home:-}|g" \
    -e "s|@SONVIRA_HOME@|${sonvira_home:-}|g" -e "s|@SOUND@|$sound|g" "$1" >"$2.new"
  mv -f "$2.new" "$2"
  echo "Installed $2"
}
units=()
if wants sonvira; then
  mkdir -p "$config/systemd/user"
  fill contrib/systemd/sonvira.service.in "$config/systemd/user/sonvira.service"
  units+=(sonvira.service)
fi
if wants orvanta-server; then
  mkdir -p "$config/systemd/user"
  fill contrib/systemd/orvanta.service.in "$config/systemd/user/orvanta.service"
  units+=(orvanta.service)
fi
if wants orvanta-console; then
  mkdir -p "$config/autostart"
  fill contrib/autostart/orvanta.desktop.in "$config/autostart/orvanta.desktop"
  echo "Orvanta starts with your next desktop session (or now: ORVANTA_HOME=$orvanta_home $prefix/orvanta)."
fi

if [ "$enable" -eq 0 ] || [ ${#units[@]} -eq 0 ]; then exit 0; fi
# User services start at boot only while the user "lingers".
if ! loginctl enable-linger "$(id -un)" 2>/dev/null; then
  if [ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null; then sudo loginctl enable-linger "$(id -un)" || true; fi
fi
if [ "$(loginctl show-user "$(id -un)" -p Linger --value 2>/dev/null || true)" != yes ]; then
  echo "install-service: the services start at boot only with lingering on: sudo loginctl enable-linger $(id -un)" >&2
fi
systemctl --user daemon-reload
systemctl --user enable "${units[@]}"
# A running copy ends and the new one starts.
systemctl --user restart "${units[@]}"
systemctl --user --no-pager status "${units[@]}" || true

#!/usr/bin/env bash
# Installs every Debian 12 package the project builds, runs or tests with.
# Safe to run again: apt skips what is already there.
#   scripts/install-deps.sh           what the programs build and run with (and the peers)
#   scripts/install-deps.sh --tests   also what checks the shipped fail2ban filters, systemd units
#                                     and autostart entry
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # build
  build-essential cmake ninja-build pkg-config
  # engine libraries
  libsqlite3-dev sqlite3 libssl-dev portaudio19-dev libcpp-httplib-dev
  # Orvanta's allocator: threads free what another thread made without a lock per free
  libjemalloc-dev
  # windows, a font with Traditional Chinese glyphs for the Chinese captions, one with
  # Arial's metrics for Sonvira's pixel-sized columns and panes, and Qt's own
  # translations, so the file pickers speak the operator's language
  qt6-base-dev qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools libgl-dev fonts-noto-cjk fonts-liberation
  qt6-translations-l10n
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # audio conversion (run as a program); MP3 sources need the MP3 format library
  sox libsox-fmt-mp3 espeak-ng
  # real sound server with a virtual device for tests
  pulseaudio pulseaudio-utils libasound2-plugins alsa-utils
  # real SIP peers for tests
  sip-tester baresip baresip-core kamailio kamailio-sqlite-modules
  # real HTTP and STUN peers of Sonvira's text API and STUN server and client
  curl chromium stun-client stun-server
  # the callers' RTP pcaps for sipp are written by a small script
  python3
  # window screenshots for review, and the virtual display of a server (xvfb-run needs xauth)
  xvfb xauth
)

if [ "${1:-}" = "--tests" ]; then
  # systemd-analyze and desktop-file-validate check the shipped units and autostart entry
  # (nothing of systemd is started by installing it).
  packages+=(systemd desktop-file-utils)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
if [ ${#missing[@]} -gt 0 ]; then
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The tests run the shipped fail2ban filters through fail2ban-regex. The package is
# unpacked into .cache/fail2ban, not installed: installing it would start fail2ban's
# daemon, with its own jails, on this machine.
if [ "${1:-}" = "--tests" ] && [ ! -x .cache/fail2ban/usr/bin/fail2ban-regex ]; then
  fetch=$(mktemp -d)
  chmod a+rwx "$fetch"  # apt fetches as its own user
  if ! (cd "$fetch" && apt-get download -q fail2ban >/dev/null 2>&1); then
    "${sudo_cmd[@]}" apt-get update -q
    (cd "$fetch" && apt-get download -q fail2ban)
  fi
  mkdir -p .cache
  rm -rf .cache/fail2ban
  dpkg-deb -x "$fetch"/fail2ban_*.deb .cache/fail2ban
  rm -rf "$fetch"
fi

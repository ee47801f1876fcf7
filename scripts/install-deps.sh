#!/usr/bin/env bash
# Installs every Debian 12 package the project builds, runs or tests with.
# Safe to run again: apt skips what is already there.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config
  # engine libraries
  libsqlite3-dev sqlite3 libssl-dev portaudio19-dev libcpp-httplib-dev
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
  # the shipped fail2ban filters are tested with fail2ban-regex
  fail2ban
  # window screenshots for review
  xvfb
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"

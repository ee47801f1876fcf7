#!/usr/bin/env bash
# Renders every console page and dialog built so far (the schedule sheets and the target
# selector with one sample schedule of each kind), in English and in Traditional Chinese,
# under a virtual X server into build/screenshots/<language>/ (run by hand, for review;
# the Chinese texts use the CJK font the set-up installs), then Sonvira's windows.
#   scripts/screenshots.sh [build folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
tool=$build/bin/orvanta-screenshots
if [ ! -x "$tool" ]; then
  cmake --build "$build" --target orvanta-screenshots -j4
fi
fc-list : family | grep -i "Noto Sans CJK" >/dev/null || echo "warning: no Noto CJK font (fonts-noto-cjk): the Chinese captions will show boxes" >&2

out=$build/screenshots
rm -rf "$out"
mkdir -p "$out"
# A display number nobody uses, and a log of the server's own.
display=99
while [ -e "/tmp/.X${display}-lock" ]; do display=$((display + 1)); done
log=$(mktemp "/tmp/screenshots-xvfb.XXXXXX")
Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >"$log" 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -f "$log"' EXIT
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done

DISPLAY=":$display" QT_QPA_PLATFORM=xcb "$tool" "$out"
echo "screenshots in $out:"
find "$out" -name '*.png' | sort | sed "s|$out/||" | tr '\n' ' '
echo
BUILD_DIR="$build" "$root/scripts/screenshots-sonvira.sh"

#!/usr/bin/env bash
# Renders every console page over a small sample site (one schedule of each kind, names
# too long for their places) and the dialogs the pages' commands open (message boxes,
# file and folder pickers, input boxes; named <page>-<dialog>.png, with their titles), in
# English and in Traditional Chinese, under a virtual X server into
# build/screenshots/<language>/ (run by hand, for review; the Chinese texts use the CJK
# font the set-up installs), then Sonvira's windows.
#   scripts/screenshots.sh [build folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
tool=$build/bin/orvanta-screenshots
if [ ! -x "$tool" ]; then
  [ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build "$build" --target orvanta-screenshots -j4
fi
fc-list : family | grep -i "Noto Sans CJK" >/dev/null || echo "warning: no Noto CJK font (fonts-noto-cjk): the Chinese captions will show boxes" >&2

out=$build/screenshots
rm -rf "$out"
mkdir -p "$out"
xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" env QT_QPA_PLATFORM=xcb "$tool" "$out"
echo "screenshots in $out:"
find "$out" -name '*.png' | sort | sed "s|$out/||" | tr '\n' ' '
echo
BUILD_DIR="$build" "$root/scripts/screenshots-sonvira.sh"

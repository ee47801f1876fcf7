#!/usr/bin/env bash
# Pictures of every Sonvira window in English and in Chinese, drawn under Xvfb, into
# build/screenshots/sonvira/en and .../zh (with the language file each run used).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
if [ ! -d "$build" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" -j4 --target sonvira_screenshots
out="$build/screenshots/sonvira"
rm -rf "$out"
mkdir -p "$out"
xvfb-run -a -s "-screen 0 1280x1024x24" "$build/bin/sonvira_screenshots" "$out"

#!/usr/bin/env bash
# Installs what the project needs, builds Sonvira, and runs it from the build folder.
#
# usage: scripts/run-sonvira.sh [--headless]
#
# With a display it opens its window; --headless runs the server without one. Its
# program folder (settings, speaker, group and list files, language files, logs, music)
# is $SONVIRA_HOME, or build/bin.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Only the program and its language files; scripts/test.sh builds everything.
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target sonvira

if [ -n "${SONVIRA_HOME:-}" ]; then mkdir -p "$SONVIRA_HOME"; fi
exec build/bin/sonvira "$@"

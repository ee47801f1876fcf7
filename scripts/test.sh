#!/usr/bin/env bash
# Installs what the project needs, builds everything, and runs every test: the
# decoders once more under AddressSanitizer and UndefinedBehaviorSanitizer, then the
# whole suite. Ends with ctest's summary; the exit code is non-zero when a test failed.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVANTA_SANITIZE=ON -DORVANTA_BENCH=OFF
cmake --build build-asan -j "$jobs" --target sanitize_tests

# Tests that need a sound device get a real sound server with a virtual device.
if [ -x scripts/sound-server.sh ]; then
  # shellcheck disable=SC1091
  . scripts/sound-server.sh
  sound_server_start
  trap sound_server_stop EXIT
fi

status=0
ctest --test-dir build-asan -L sanitize --output-on-failure -j "$jobs" || status=1
ctest --test-dir build --output-on-failure -j "$jobs" || status=1
exit $status

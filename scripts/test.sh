#!/usr/bin/env bash
# Installs what the project needs, builds everything, and runs every test: the
# decoders once more under AddressSanitizer and UndefinedBehaviorSanitizer, the engine's
# threaded tests under ThreadSanitizer, then the whole suite. Ends with ctest's summary;
# the exit code is non-zero when a test failed.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --tests

jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"

# Each sanitizer build makes only the tests it runs (orvanta_test ... SANITIZE / TSAN).
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVANTA_SANITIZE=ON -DORVANTA_BENCH=OFF -DORVANTA_UI=OFF
cmake --build build-asan -j "$jobs" --target sanitize_tests
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANTA_TSAN=ON -DORVANTA_BENCH=OFF -DORVANTA_UI=OFF
cmake --build build-tsan -j "$jobs" --target tsan_tests

# Tests that need a sound device get a real sound server with a virtual device.
if [ -x scripts/sound-server.sh ]; then
  # shellcheck disable=SC1091
  . scripts/sound-server.sh
  sound_server_start
  trap sound_server_stop EXIT
fi

status=0
ctest --test-dir build-asan -L sanitize --output-on-failure -j "$jobs" || status=1
ctest --test-dir build-tsan -L tsan --output-on-failure -j "$jobs" || status=1
ctest --test-dir build --output-on-failure -j "$jobs" || status=1
exit $status

#!/usr/bin/env bash
# Installs what the project needs, builds it, and runs Orvanta from the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc 2>/dev/null || echo 2)"

exec build/bin/orvanta "$@"

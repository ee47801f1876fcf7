#!/usr/bin/env bash
# Installs what the project needs, builds it, and runs Orvanta from the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Only what this command runs (the programs and the sounds they play); scripts/test.sh
# builds everything.
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target orvanta orvanta-create-config orvanta_sounds

# The program folder gets its first "Config.a" here when it has none; the administrator's
# password is chosen now (see README.md).
home="${ORVANTA_HOME:-build/bin}"
mkdir -p "$home"
if [ ! -e "$home/Config.a" ]; then
  build/bin/orvanta-create-config "$home"
fi

exec build/bin/orvanta "$@"

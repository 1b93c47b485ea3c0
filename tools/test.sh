#!/bin/sh
# Installs the dependencies, builds, and runs every test.
set -eu
cd "$(dirname "$0")/.."
PRESET=${VR_PRESET:-default}
if [ "$(id -u)" = 0 ]; then ./tools/install-deps.sh; fi
cmake --preset "$PRESET"
cmake --build --preset "$PRESET" -j "$(nproc)"
ctest --preset "$PRESET"

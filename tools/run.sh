#!/bin/sh
# Installs the dependencies, builds, and runs the main job: a repair of a
# sample damaged file made on the spot.
set -eu
cd "$(dirname "$0")/.."
if [ "$(id -u)" = 0 ]; then ./tools/install-deps.sh; fi
cmake --preset default
cmake --build --preset default -j "$(nproc)"
./tools/make-fixtures.sh build/fixtures
./build/tools/repair-file build/fixtures/h264_aac_ref.mp4 build/fixtures/h264_aac_trunc.mp4 \
  build/repaired-sample.mov
echo "repaired file: build/repaired-sample.mov"

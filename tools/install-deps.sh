#!/bin/sh
# Installs what the build, the application and the tests need on a fresh
# Debian 12 machine. Idempotent; run as root.
set -eu

export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends \
  build-essential cmake pkg-config git ca-certificates \
  libgtest-dev libgmock-dev googletest libbenchmark-dev \
  libfaad-dev \
  qt6-base-dev qt6-base-dev-tools libgl-dev libplist-dev libplist++-dev \
  ffmpeg \
  clang libclang-rt-14-dev \
  xvfb xauth desktop-file-utils openbox xdotool x11-utils \
  fonts-dejavu-core \
  bc python3

# Test tool: the blob-store emulator for the upload tests (npm, pinned by
# tools/azurite/package-lock.json).
if command -v npm >/dev/null 2>&1; then
  (cd "$(dirname "$0")/azurite" &&
    { [ -x node_modules/.bin/azurite-blob ] || npm ci --no-audit --no-fund --loglevel=error; })
fi

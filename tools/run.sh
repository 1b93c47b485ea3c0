#!/bin/sh
# Installs the dependencies, builds, and starts the desktop application.
# The window needs a display (DISPLAY or WAYLAND_DISPLAY); without one the
# script says so and stops.
set -eu
cd "$(dirname "$0")/.."
if [ "$(id -u)" = 0 ]; then ./tools/install-deps.sh; fi
cmake --preset default
cmake --build --preset default -j "$(nproc)"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display. Start it from a desktop session, or on a virtual one:" >&2
  echo "  xvfb-run -a build/app/varnek-video-repair" >&2
  exit 1
fi
exec build/app/varnek-video-repair

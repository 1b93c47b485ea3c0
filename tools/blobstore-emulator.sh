#!/bin/sh
# Starts or stops the blob-store emulator used by the upload tests (a test
# tool only), in memory, on 127.0.0.1 and a free port, with telemetry off.
#   blobstore-emulator.sh start STATEDIR   -> writes STATEDIR/blob-endpoint
#   blobstore-emulator.sh stop STATEDIR
set -eu
cmd=${1:?start|stop}; dir=${2:?STATEDIR}
here=$(cd "$(dirname "$0")" && pwd)
bin=$here/azurite/node_modules/.bin/azurite-blob
mkdir -p "$dir"
case $cmd in
  start)
    rm -f "$dir/blob-endpoint"
    if [ ! -x "$bin" ]; then
      if [ "${VR_REQUIRE_MEDIA:-0}" = 1 ]; then
        echo "blobstore-emulator: not installed (run tools/install-deps.sh)" >&2; exit 1
      fi
      echo "blobstore-emulator: not installed; upload tests will be skipped" >&2; exit 0
    fi
    "$bin" --inMemoryPersistence --disableTelemetry --silent --blobHost 127.0.0.1 --blobPort 0 \
      --extentMemoryLimit 256 > "$dir/emulator.log" 2>&1 &
    echo $! > "$dir/emulator.pid"
    i=0
    while [ $i -lt 100 ]; do
      port=$(sed -n 's|.*listens on http://127.0.0.1:\([0-9]*\).*|\1|p' "$dir/emulator.log" | head -n 1)
      if [ -n "$port" ]; then
        echo "http://127.0.0.1:$port/devstoreaccount1" > "$dir/blob-endpoint"
        exit 0
      fi
      i=$((i + 1)); sleep 0.2
    done
    echo "blobstore-emulator: did not start" >&2; cat "$dir/emulator.log" >&2; exit 1
    ;;
  stop)
    if [ -f "$dir/emulator.pid" ]; then
      kill "$(cat "$dir/emulator.pid")" 2>/dev/null || true
      rm -f "$dir/emulator.pid" "$dir/blob-endpoint"
    fi
    ;;
esac

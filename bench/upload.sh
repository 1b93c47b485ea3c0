#!/bin/sh
# Upload speed and memory of the problem report's upload against the
# blob-store emulator (started and stopped here):
#   bench/upload.sh [BUILD_DIR] [SIZE_MB]     (defaults: build, 150)
# prints "size_MB seconds MB_per_s VmPeak_MiB VmHWM_MiB VmSize_end_MiB".
set -eu
cd "$(dirname "$0")/.."
BUILD=${1:-build}
SIZE=${2:-150}
STATE=$(mktemp -d)
trap 'tools/blobstore-emulator.sh stop "$STATE"; rm -rf "$STATE"' EXIT
VR_REQUIRE_MEDIA=1 tools/blobstore-emulator.sh start "$STATE"
echo "size_MB seconds MB_per_s VmPeak_MiB VmHWM_MiB VmSize_end_MiB"
"$BUILD/bench/upload_bench" "$(cat "$STATE/blob-endpoint")" "$SIZE" "$STATE" 2>"$STATE/upload.log" || { tail -n 5 "$STATE/upload.log" >&2; exit 1; }

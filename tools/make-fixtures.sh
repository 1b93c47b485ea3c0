#!/bin/sh
# Generates the real-media fixtures of the tests into OUTDIR with ffmpeg:
# for each kind a short reference recording, a longer recording made with the
# same settings, and damaged copies of the longer one. Nothing here is committed.
#   tools/make-fixtures.sh OUTDIR
set -eu

OUT=${1:?usage: make-fixtures.sh OUTDIR}
mkdir -p "$OUT"
STAMP="$OUT/.complete-v2"
[ -f "$STAMP" ] && exit 0

if ! command -v ffmpeg >/dev/null 2>&1; then
  if [ "${VR_REQUIRE_MEDIA:-0}" = 1 ]; then
    echo "make-fixtures: ffmpeg is required (VR_REQUIRE_MEDIA=1) but not installed" >&2
    exit 1
  fi
  echo "make-fixtures: ffmpeg not installed; media tests will be skipped" >&2
  exit 0
fi

FF="ffmpeg -nostdin -hide_banner -loglevel error -y"
VSRC="testsrc2=size=320x240:rate=25"
# The references are other recordings made with the same settings: another,
# quieter scene, so that their frames differ in content and size from the
# recordings they serve.
REF_VSRC="smptebars=size=320x240:rate=25"
REF_ASRC="sine=frequency=660:sample_rate=44100"
ASRC="sine=frequency=440:sample_rate=44100"

# make NAME EXT SECONDS VIDEO_ARGS AUDIO_ARGS EXTRA_ARGS
make() {
  name=$1; ext=$2; secs=$3; vargs=$4; aargs=$5; extra=$6
  vsrc=$VSRC; asrc=$ASRC
  case $name in *_ref) vsrc=$REF_VSRC; asrc=$REF_ASRC ;; esac
  if [ -n "$aargs" ]; then
    # shellcheck disable=SC2086
    $FF -f lavfi -i "$vsrc:duration=$secs" -f lavfi -i "$asrc:duration=$secs" \
      $vargs $aargs $extra -shortest "$OUT/$name.$ext"
  else
    # shellcheck disable=SC2086
    $FF -f lavfi -i "$vsrc:duration=$secs" $vargs -an $extra "$OUT/$name.$ext"
  fi
}

X264="-c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 -bf 2"
X265="-c:v libx265 -preset veryfast -pix_fmt yuv420p -tag:v hvc1 -x265-params log-level=error:keyint=25"
AAC="-c:a aac -b:a 96k -ac 2"

# kind name, extension, video, audio, extra
while read -r kind ext video audio extra; do
  v=$(eval echo "\$$video")
  a=""
  case $audio in
    aac) a=$AAC ;;
    sowt) a="-c:a pcm_s16le -ac 2" ;;
    twos) a="-c:a pcm_s16be -ac 2" ;;
    none) a="" ;;
  esac
  e=""
  [ "$extra" = m4v ] && e="-f mp4"
  make "${kind}_ref" "$ext" 2 "$v" "$a" "$e"
  make "${kind}_long" "$ext" 6 "$v" "$a" "$e"
done <<LIST
h264_aac mp4 X264 aac -
h265_aac mp4 X265 aac -
h264_sowt mov X264 sowt -
h264_twos mov X264 twos -
h264_only m4v X264 none m4v
LIST

# AVI: MPEG-4 Part 2 video and PCM audio, larger than 512 KiB.
$FF -f lavfi -i "$VSRC:duration=2" -f lavfi -i "$ASRC:duration=2" \
  -c:v mpeg4 -b:v 2M -g 25 -c:a pcm_s16le -ac 2 -shortest "$OUT/avi_ref.avi"
$FF -f lavfi -i "$VSRC:duration=6" -f lavfi -i "$ASRC:duration=6" \
  -c:v mpeg4 -b:v 2M -g 25 -c:a pcm_s16le -ac 2 -shortest "$OUT/avi_long.avi"

# Damaged copies of every long recording.
for src in "$OUT"/*_long.*; do
  base=${src%.*}; ext=${src##*.}; name=${base##*/}; name=${name%_long}
  size=$(stat -c %s "$src")

  # Truncated at 75 %.
  head -c $((size * 3 / 4)) "$src" > "$OUT/${name}_trunc.$ext"

  # A region of 64 KiB at 40 % overwritten with zeros.
  cp "$src" "$OUT/${name}_zeroed.$ext"
  dd if=/dev/zero of="$OUT/${name}_zeroed.$ext" bs=1 seek=$((size * 2 / 5)) count=65536 \
    conv=notrunc status=none

  # The same region overwritten with random bytes.
  cp "$src" "$OUT/${name}_random.$ext"
  head -c 65536 /dev/urandom | dd of="$OUT/${name}_random.$ext" bs=1 seek=$((size * 2 / 5)) \
    conv=notrunc status=none

  # The movie atom zeroed from its header to the end (MP4 family only).
  if [ "$ext" != avi ]; then
    pos=$(grep -obUa moov "$src" | tail -n 1 | cut -d: -f1)
    if [ -n "$pos" ]; then
      cp "$src" "$OUT/${name}_nomoov.$ext"
      start=$((pos - 4))
      dd if=/dev/zero of="$OUT/${name}_nomoov.$ext" bs=1 seek=$start count=$((size - start)) \
        conv=notrunc status=none
    fi
  fi
done

touch "$STAMP"

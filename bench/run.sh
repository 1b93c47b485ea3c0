#!/bin/bash
# End-to-end repair speed against cp of the same damaged file.
#   bench/run.sh [BUILD_DIR]      (default: build; it must hold tools/repair-file
#                                  and bench/measure, bench/aac_decode_floor)
# Inputs are generated once with ffmpeg into BUILD_DIR/bench-cache and
# damaged by truncation at 90 % (zero_tail: then 1 GiB of zeros appended;
# mp4_rand64m: the 256 MiB recording with 64 MiB of random bytes written over
# it from 40 % on, a gap that holds no audio and is searched for AAC;
# mp4_4k_1slice: a 4K recording at a high rate with one slice per picture, key
# pictures of about 5 MB, cut at 70 %). For each case, cp and repair-file run with a
# warm page cache, 3 runs each; the median is printed:
#   case  cp_s  repair_s  ratio  peak_rss_MiB  cp_fsync_s  aac_floor_s  bound_s
#   cpu_s  cpu_scan_s  repair_scan_s  par_tax
# cpu_s is the processor time of repair-file (user + system, all threads);
# cpu_scan_s and repair_scan_s are the processor and wall time of the same
# repair with VR_AAC_THREADS=0 (every AAC search on the scan's own thread).
# par_tax (MP4 cases) is what the machine charges for decoding side by side:
# the processor time of the AAC decode floor dealt out to as many threads as
# the repair's gap search workers, over that of one thread, measured in each
# run next to the repairs (1.00 where threads cost nothing extra; cpu_s over
# cpu_scan_s cannot be lower than it for a recording whose repair is mostly
# AAC decoding).
# The repair makes its output durable (fsync) before it reports success, and
# cp does not: cp_fsync_s is cp followed by an fsync of the copy. For the
# MP4 cases aac_floor_s is one FAAD2 decode of every AAC frame of the
# recording (bench/aac_decode_floor, the median of the runs' one-thread
# floors), and bound_s = 1.5 x (cp_s + aac_floor_s).
# VR_BENCH_RUNS sets the run count, VR_BENCH_CASES a subset of the cases
# (e.g. "mp4_256m small_1h"), VR_BENCH_REPAIR another repair-file (a build of
# an older commit, for a before/after table).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
CACHE=$BUILD/bench-cache
RUNS=${VR_BENCH_RUNS:-3}
MEASURE=$BUILD/bench/measure
REPAIR=${VR_BENCH_REPAIR:-$BUILD/tools/repair-file}
CASES=${VR_BENCH_CASES:-mp4_256m mp4_1g avi_256m avi_1g small_1h zero_tail mp4_rand64m mp4_4k_1slice}
mkdir -p "$CACHE"
FF="ffmpeg -nostdin -hide_banner -loglevel error -y"

gen_mp4() {  # name seconds size rate vbitrate
  local out=$CACHE/$1.mp4
  [ -f "$out" ] && return
  $FF -f lavfi -i "testsrc2=size=$3:rate=$4:duration=$2" -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=$2" \
    -vf "noise=alls=12:allf=t" -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 50 -b:v "$5" -maxrate "$5" -bufsize 8M \
    -c:a aac -b:a 128k -ac 2 -shortest "$out.tmp.mp4"
  mv "$out.tmp.mp4" "$out"
}
# A still, grainy 4K scene at x264 crf 20 in one slice per picture: key
# pictures of about 5 MB, the others of 0.1 to 0.25 MB.
gen_4k() {  # name seconds scene
  local out=$CACHE/$1.mp4
  [ -f "$out" ] && return
  $FF -f lavfi -i "$3=size=3840x2160:rate=25,trim=duration=$2" -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$2" \
    -vf "noise=alls=20" -c:v libx264 -preset veryfast -crf 20 -g 25 -pix_fmt yuv420p \
    -c:a aac -b:a 128k -ac 2 -shortest "$out.tmp.mp4"
  mv "$out.tmp.mp4" "$out"
}
gen_avi() {  # name seconds
  local out=$CACHE/$1.avi
  [ -f "$out" ] && return
  $FF -f lavfi -i "testsrc2=size=1920x1080:rate=25:duration=$2" -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=$2" \
    -vf "noise=alls=12:allf=t" -c:v mpeg4 -b:v 30M -maxrate 30M -bufsize 8M -g 50 -c:a pcm_s16le -ac 2 -shortest "$out.tmp.avi"
  mv "$out.tmp.avi" "$out"
}
damage() {  # src dst [percent kept, default 90]
  [ -f "$2" ] && return
  local size
  size=$(stat -c %s "$1")
  head -c $((size * ${3:-90} / 100)) "$1" > "$2"
}

# Recordings (reference clips share the settings of their recording); only
# those of the chosen cases are made.
wanted() { case " $CASES " in *" $1 "*) return 0 ;; esac; return 1; }
if wanted mp4_1g || wanted mp4_256m || wanted zero_tail || wanted mp4_rand64m; then gen_mp4 mp4_ref 2 1920x1080 25 30M; fi
wanted mp4_1g && gen_mp4 mp4_1g 280 1920x1080 25 30M
{ wanted mp4_256m || wanted mp4_rand64m; } && gen_mp4 mp4_256m 70 1920x1080 25 30M
wanted small_1h && gen_mp4 small_ref 2 1280x720 25 300k
wanted small_1h && gen_mp4 small_1h 3600 1280x720 25 300k
wanted avi_1g && gen_avi avi_1g 280
wanted avi_256m && gen_avi avi_256m 70
for c in mp4_1g mp4_256m small_1h; do wanted $c && damage "$CACHE/$c.mp4" "$CACHE/${c}_d.mp4"; done
if wanted mp4_4k_1slice; then
  gen_4k mp4_4k_ref 2 mandelbrot
  gen_4k mp4_4k_1slice 12 testsrc2
  damage "$CACHE/mp4_4k_1slice.mp4" "$CACHE/mp4_4k_1slice_d.mp4" 70
fi
# A recorder's preallocated file: a 10 s recording whose movie atom was never
# written, then 1 GiB of zeros.
if wanted zero_tail && [ ! -f "$CACHE/zero_tail_d.mp4" ]; then
  gen_mp4 zero_rec 10 1920x1080 25 30M
  damage "$CACHE/zero_rec.mp4" "$CACHE/zero_tail_d.tmp"
  head -c $((1 << 30)) /dev/zero >> "$CACHE/zero_tail_d.tmp"
  mv "$CACHE/zero_tail_d.tmp" "$CACHE/zero_tail_d.mp4"
fi
if wanted mp4_rand64m && [ ! -f "$CACHE/mp4_rand64m_d.mp4" ]; then
  python3 -c 'import random, sys
data = bytearray(open(sys.argv[1], "rb").read())
at, n = len(data) * 2 // 5, 64 << 20
data[at:at + n] = random.Random(64).randbytes(n)
open(sys.argv[2], "wb").write(data)' "$CACHE/mp4_256m.mp4" "$CACHE/mp4_rand64m_d.tmp"
  mv "$CACHE/mp4_rand64m_d.tmp" "$CACHE/mp4_rand64m_d.mp4"
fi
for c in avi_1g avi_256m; do wanted $c && damage "$CACHE/$c.avi" "$CACHE/${c}_d.avi"; done

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# The AAC decode floor of a recording: its audio as ADTS, decoded once.
floor_of() {  # recording.mp4 [threads] -> "wall_s cpu_s"
  local aac=${1%.mp4}.aac
  [ -f "$aac" ] || $FF -i "$1" -vn -c:a copy -f adts "$aac"
  "$BUILD/bench/aac_decode_floor" "$aac" "${2:-1}" | awk '{print $NF, $(NF-2)}'
}
# The gap search workers of a repair (as AacGapPool::defaultWorkers).
WORKERS=$(nproc)
[ "$WORKERS" -gt 8 ] && WORKERS=8

# bench CASE DAMAGED RECORDING ARGS...   (ARGS: the repair-file arguments;
# RECORDING: the undamaged recording for the AAC floor, or -)
bench() {
  local name=$1 damaged=$2 recording=$3; shift 3
  case " $CASES " in *" $name "*) ;; *) return 0 ;; esac
  local out=$CACHE/out
  cat "$damaged" > /dev/null  # warm the page cache
  local cps=() rps=() rss=() syncs=() cpus=() scancpus=() scanrps=() floors=() taxes=()
  for _ in $(seq "$RUNS"); do
    rm -f "$out.cp"; sync
    cps+=("$($MEASURE cp "$damaged" "$out.cp" | cut -d' ' -f1)")
    rm -f "$out.cp"; sync
    syncs+=("$($MEASURE sh -c 'cp "$1" "$2" && sync "$2"' sh "$damaged" "$out.cp" | cut -d' ' -f1)")
    rm -f "$out".*; sync
    read -r s r code c < <($MEASURE "$REPAIR" "$@" 2>/dev/null)
    [ "$code" = 0 ] || { echo "$name: repair-file exited $code" >&2; exit 1; }
    rps+=("$s"); rss+=("$r"); cpus+=("$c")
    rm -f "$out".*; sync
    read -r s r code c < <(VR_AAC_THREADS=0 $MEASURE "$REPAIR" "$@" 2>/dev/null)
    [ "$code" = 0 ] || { echo "$name: repair-file (VR_AAC_THREADS=0) exited $code" >&2; exit 1; }
    scanrps+=("$s"); scancpus+=("$c")
    if [ "$recording" != - ]; then
      local one par
      one=$(floor_of "$recording")
      par=$(floor_of "$recording" "$WORKERS" | cut -d' ' -f2)
      floors+=("${one% *}")
      taxes+=("$(echo "$par / ${one#* }" | bc -l)")
    fi
  done
  rm -f "$out".*
  local cp rp peak cs floor=0 cpu scancpu scanrp tax=0
  cp=$(printf '%s\n' "${cps[@]}" | median)
  rp=$(printf '%s\n' "${rps[@]}" | median)
  cs=$(printf '%s\n' "${syncs[@]}" | median)
  cpu=$(printf '%s\n' "${cpus[@]}" | median)
  scancpu=$(printf '%s\n' "${scancpus[@]}" | median)
  scanrp=$(printf '%s\n' "${scanrps[@]}" | median)
  peak=$(printf '%s\n' "${rss[@]}" | sort -n | tail -n 1)
  if [ "$recording" != - ]; then
    floor=$(printf '%s\n' "${floors[@]}" | median)
    tax=$(printf '%s\n' "${taxes[@]}" | median)
  fi
  printf '%-10s %7.3f %9.3f %6.2f %13.1f %11.3f %12.3f %8.3f %6.3f %10.3f %13.3f %7.2f\n' "$name" "$cp" "$rp" \
    "$(echo "$rp / $cp" | bc -l)" "$(echo "$peak / 1024" | bc -l)" "$cs" "$floor" "$(echo "1.5 * ($cp + $floor)" | bc -l)" \
    "$cpu" "$scancpu" "$scanrp" "$tax"
}

printf '%-10s %7s %9s %6s %13s %11s %12s %8s %6s %10s %13s %7s\n' case cp_s repair_s ratio peak_rss_MiB cp_fsync_s \
  aac_floor_s bound_s cpu_s cpu_scan_s repair_scan_s par_tax
bench mp4_256m "$CACHE/mp4_256m_d.mp4" "$CACHE/mp4_256m.mp4" "$CACHE/mp4_ref.mp4" "$CACHE/mp4_256m_d.mp4" "$CACHE/out.repaired"
bench mp4_1g "$CACHE/mp4_1g_d.mp4" "$CACHE/mp4_1g.mp4" "$CACHE/mp4_ref.mp4" "$CACHE/mp4_1g_d.mp4" "$CACHE/out.repaired"
bench avi_256m "$CACHE/avi_256m_d.avi" - "$CACHE/avi_256m_d.avi" "$CACHE/out.repaired.avi"
bench avi_1g "$CACHE/avi_1g_d.avi" - "$CACHE/avi_1g_d.avi" "$CACHE/out.repaired.avi"
bench zero_tail "$CACHE/zero_tail_d.mp4" "$CACHE/zero_rec.mp4" "$CACHE/mp4_ref.mp4" "$CACHE/zero_tail_d.mp4" "$CACHE/out.repaired"
bench small_1h "$CACHE/small_1h_d.mp4" "$CACHE/small_1h.mp4" "$CACHE/small_ref.mp4" "$CACHE/small_1h_d.mp4" "$CACHE/out.repaired"
bench mp4_rand64m "$CACHE/mp4_rand64m_d.mp4" "$CACHE/mp4_256m.mp4" "$CACHE/mp4_ref.mp4" "$CACHE/mp4_rand64m_d.mp4" "$CACHE/out.repaired"
bench mp4_4k_1slice "$CACHE/mp4_4k_1slice_d.mp4" "$CACHE/mp4_4k_1slice.mp4" "$CACHE/mp4_4k_ref.mp4" "$CACHE/mp4_4k_1slice_d.mp4" "$CACHE/out.repaired"

#!/bin/bash
# Checks that two builds of repair-file repair alike: same exit code, same
# messages (task, progress, attributes, errors) and byte-identical output, on
# the test fixtures, on more damaged variants made from them, and (with
# VR_COMPARE_BENCH=1) on the benchmark inputs.
#   bench/compare-builds.sh OLD_REPAIR_FILE NEW_REPAIR_FILE [BUILD_DIR]
# BUILD_DIR (default build) holds fixtures/ (tools/make-fixtures.sh) and,
# for the benchmark inputs, bench-cache/ (bench/run.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
OLD=$1 NEW=$2 BUILD=${3:-build}
FIX=$BUILD/fixtures
[ -d "$FIX" ] || tools/make-fixtures.sh "$FIX"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# More damage, made deterministically from the longer recordings.
python3 - "$FIX" "$WORK" <<'EOF'
import os, random, sys
fix, work = sys.argv[1], sys.argv[2]
for name in sorted(os.listdir(fix)):
    if '_long.' not in name:
        continue
    data = open(os.path.join(fix, name), 'rb').read()
    stem, ext = name.replace('_long', '').rsplit('.', 1)
    rnd = random.Random(name)
    variants = {
        'cut33': data[: len(data) // 3],
        'cut61': data[: len(data) * 61 // 100],
        'hole': data[: len(data) // 4] + data[len(data) // 2 :],
    }
    b = bytearray(data)
    for _ in range(6):
        at = rnd.randrange(len(b) - 5000)
        n = rnd.randrange(1, 5000)
        b[at : at + n] = bytes(rnd.getrandbits(8) for _ in range(n))
    variants['overwritten'] = bytes(b)
    b = bytearray(data)
    for _ in range(40):
        at = rnd.randrange(len(b))
        b[at] ^= 1 << rnd.randrange(8)
    variants['bitflips'] = bytes(b)
    for tag, v in variants.items():
        open(os.path.join(work, f'{stem}_{tag}.{ext}'), 'wb').write(v)
EOF

cases=()  # "REFERENCE DAMAGED" or "- DAMAGED.avi"
for d in "$FIX"/*_trunc.* "$FIX"/*_zeroed.* "$FIX"/*_random.* "$FIX"/*_nomoov.* "$WORK"/*; do
  base=$(basename "$d")
  kind=$(echo "$base" | sed -E 's/_(trunc|zeroed|random|nomoov|cut33|cut61|hole|overwritten|bitflips)\..*//')
  ext=${base##*.}
  if [ "$ext" = avi ]; then cases+=("- $d"); else cases+=("$FIX/${kind}_ref.$ext $d"); fi
done
if [ "${VR_COMPARE_BENCH:-0}" = 1 ]; then
  C=$BUILD/bench-cache
  cases+=("$C/mp4_ref.mp4 $C/mp4_256m_d.mp4" "$C/mp4_ref.mp4 $C/mp4_1g_d.mp4" "$C/small_ref.mp4 $C/small_1h_d.mp4"
          "- $C/avi_256m_d.avi" "- $C/avi_1g_d.avi")
fi

fail=0
for c in "${cases[@]}"; do
  read -r ref dmg <<<"$c"
  ext=${dmg##*.}
  for which in old new; do
    bin=$OLD; [ $which = new ] && bin=$NEW
    out=$WORK/out.$which.$ext
    rm -f "$out"
    set +e
    if [ "$ref" = - ]; then "$bin" "$dmg" "$out" 2>"$WORK/log.$which"; else "$bin" "$ref" "$dmg" "$out" 2>"$WORK/log.$which"; fi
    echo $? >"$WORK/code.$which"
    set -e
    [ -f "$out" ] || : >"$out.none"
  done
  if cmp -s "$WORK/code.old" "$WORK/code.new" && cmp -s "$WORK/log.old" "$WORK/log.new" &&
     { [ -f "$WORK/out.old.$ext.none" ] && [ -f "$WORK/out.new.$ext.none" ] ||
       cmp -s "$WORK/out.old.$ext" "$WORK/out.new.$ext"; }; then
    echo "same  $(basename "$dmg")"
  else
    echo "DIFF  $(basename "$dmg")"; fail=1
  fi
  rm -f "$WORK"/out.* "$WORK"/log.* "$WORK"/code.*
done
exit $fail

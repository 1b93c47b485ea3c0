#!/usr/bin/env python3
"""Held-out evaluation of the AVI repair.

Makes AVI recordings with settings the test fixtures do not use (MJPEG at
720p, 1080p and 4K with frames over 10 MB, DV, H.264 with VBR MP3, MPEG-4
with B-frames and AC-3 5.1, 8-bit PCM, IMA ADPCM, a second audio stream,
video without audio, a one-second file). Every recording is repaired as it
is and damaged four ways (cut, a random-byte hole, a zeroed region, its
'idx1' index wiped), repaired with repair-file, and compared with what was
still intact in the damaged file:

  intact_v / intact_a   chunks of the video and the first audio stream whose
                        bytes (header and data) the damage left untouched
  got_v / got_a         of those, how many the repaired file holds byte for
                        byte
  errs                  lines of `ffmpeg -v error -i OUT -f null -`
  dur_v / dur_a         durations of the repaired file's video and audio
                        packets (seconds)

  tools/heldout/heldout_avi.py BUILD_DIR WORK_DIR [--only NAME] [--tool PATH]

--tool runs another repair-file (a build of an older commit, for a
before/after table).
"""

import argparse
import collections
import concurrent.futures
import hashlib
import json
import os
import random
import sys
import zlib

from heldout import matched, record, run, stream_kinds, untouched

BUSY = "testsrc2=size={size}:rate={rate},noise=alls=40:allf=t"
NOISY = "testsrc2=size={size}:rate={rate},noise=alls=60:allf=t"
MOVING = "mandelbrot=size={size}:rate={rate}"

MP4V = "-c:v mpeg4 -b:v 3M -g 25"

# name: video codec args, size, rate, scene, seconds, audio inputs (list of
# (lavfi source, codec args)).
RECORDINGS = {
    "mjpeg720_pcm16": dict(v="-c:v mjpeg -q:v 3 -pix_fmt yuvj420p", size="1280x720", rate=25,
                           scene=MOVING, secs=6,
                           audio=[("sine=frequency=440:sample_rate=48000", "-c:a pcm_s16le -ac 2")]),
    "mjpeg1080_pcm8": dict(v="-c:v mjpeg -q:v 5 -pix_fmt yuvj420p", size="1920x1080", rate=30,
                           scene=BUSY, secs=4,
                           audio=[("anoisesrc=sample_rate=22050:amplitude=0.2", "-c:a pcm_u8 -ac 1")]),
    "dv_pcm": dict(v="-c:v dvvideo -pix_fmt yuv420p", size="720x576", rate=25,
                   scene=MOVING, secs=6,
                   audio=[("sine=frequency=330:sample_rate=48000", "-c:a pcm_s16le -ac 2")]),
    "h264_mp3vbr": dict(v="-c:v libx264 -preset veryfast -pix_fmt yuv420p -g 30 -bf 0", size="1280x720",
                        rate=30, scene=BUSY, secs=10,
                        audio=[("sine=frequency=500:sample_rate=44100", "-c:a libmp3lame -q:a 4 -ac 2")]),
    "mpeg4_bf_ac3": dict(v=MP4V + " -bf 2", size="960x540", rate=25, scene=MOVING, secs=10,
                         audio=[("sine=frequency=300:sample_rate=48000", "-c:a ac3 -b:a 384k -ac 6")]),
    "mpeg4_adpcm": dict(v=MP4V, size="640x480", rate=25, scene=BUSY, secs=10,
                        audio=[("sine=frequency=700:sample_rate=22050", "-c:a adpcm_ima_wav -ac 2")]),
    "mpeg4_pcm_mp3": dict(v=MP4V, size="640x360", rate=25, scene=MOVING, secs=12,
                          audio=[("sine=frequency=440:sample_rate=44100", "-c:a pcm_s16le -ac 2"),
                                 ("sine=frequency=660:sample_rate=48000", "-c:a libmp3lame -b:a 128k -ac 2")]),
    "mjpeg4k_pcm": dict(v="-c:v mjpeg -q:v 1 -pix_fmt yuvj444p", size="3840x2160", rate=25,
                        scene=NOISY, secs=0.6,
                        audio=[("sine=frequency=440:sample_rate=44100", "-c:a pcm_s16le -ac 2")]),
    "mpeg4_video_only": dict(v=MP4V, size="1280x720", rate=30, scene=BUSY, secs=10, audio=[]),
    "mjpeg_1s": dict(v="-c:v mjpeg -q:v 2 -pix_fmt yuvj420p", size="1280x720", rate=25,
                     scene=BUSY, secs=1,
                     audio=[("sine=frequency=440:sample_rate=48000", "-c:a pcm_s16le -ac 2")]),
}

DAMAGES = ["none", "cut", "random", "zeros", "noidx"]


def packets(path):
    r = run(["ffprobe", "-v", "error", "-show_entries", "packet=stream_index,pos,size,duration_time", "-of", "json", path])
    return json.loads(r.stdout).get("packets", [])


def packet_hashes(path, data):
    """(position of the chunk's header, size, md5 of its data, duration) per
    stream index; ffprobe gives the position of an AVI packet's data."""
    out = collections.defaultdict(list)
    for p in packets(path):
        pos = int(p.get("pos", -1))
        size = int(p["size"])
        if pos < 8 or size == 0:
            continue
        out[int(p["stream_index"])].append((pos - 8, size + 8, hashlib.md5(data[pos:pos + size]).hexdigest(),
                                            float(p.get("duration_time", 0) or 0)))
    return out


def idx1_offset(data):
    pos = 12
    while pos + 8 <= len(data):
        size = int.from_bytes(data[pos + 4:pos + 8], "little")
        if data[pos:pos + 4] == b"idx1":
            return pos
        pos += 8 + size + (size & 1)
    return len(data)


def damage(data, kind, seed):
    rng = random.Random(seed)
    size = len(data)
    b = bytearray(data)
    if kind == "none":
        return data, []
    if kind == "cut":
        at = size * 7 // 10
        return bytes(b[:at]), [(at, size)]
    if kind == "noidx":
        at = idx1_offset(data)
        b[at:] = bytes(size - at)
        return bytes(b), [(at, size)]
    if kind == "random":
        n = min(1 << 20, size // 8)
        at = size * 2 // 5
        b[at:at + n] = rng.randbytes(n)
    else:  # zeros
        n = min(512 << 10, size // 8)
        at = size // 2
        b[at:at + n] = bytes(n)
    return bytes(b), [(at, at + n)]


def evaluate(tool, work, name):
    spec = RECORDINGS[name]
    src = os.path.join(work, f"{name}_rec.avi")
    if not os.path.exists(src):
        record(spec, spec["scene"], spec["secs"], src)
    data = open(src, "rb").read()
    orig = packet_hashes(src, data)
    kinds = {s["index"]: s["codec_type"] for s in stream_kinds(src)}
    video = next(i for i, k in kinds.items() if k == "video")
    audio = next((i for i, k in kinds.items() if k == "audio"), None)
    rows = []
    for kind in DAMAGES:
        damaged, ranges = damage(data, kind, seed=zlib.crc32(f"{name}/{kind}".encode()))
        dpath = src if kind == "none" else os.path.join(work, f"{name}_{kind}.avi")
        opath = os.path.join(work, f"{name}_{kind}_out.avi")
        if kind != "none":
            with open(dpath, "wb") as f:
                f.write(damaged)
        if os.path.exists(opath):
            os.unlink(opath)
        r = run([tool, dpath, opath])
        row = dict(rec=name, damage=kind, rc=r.returncode)
        iv = [p for p in orig[video] if untouched(p[0], p[1], ranges)]
        ia = [p for p in orig.get(audio, []) if untouched(p[0], p[1], ranges)] if audio is not None else []
        row["intact_v"] = len(iv)
        row["intact_a"] = len(ia)
        if r.returncode != 0 or not os.path.exists(opath):
            row.update(got_v=0, got_a=0, errs="-", dur_v=0, dur_a=0,
                       msg=(r.stderr.strip().splitlines() or [""])[-1])
            rows.append(row)
            continue
        odata = open(opath, "rb").read()
        out = packet_hashes(opath, odata)
        okinds = {s["index"]: s for s in stream_kinds(opath)}
        ov = next((i for i, s in okinds.items() if s["codec_type"] == "video"), None)
        oa = next((i for i, s in okinds.items() if s["codec_type"] == "audio"), None)
        row["got_v"] = matched(iv, out.get(ov, []), 2)
        row["got_a"] = matched(ia, out.get(oa, []), 2)
        e = run(["ffmpeg", "-v", "error", "-i", opath, "-f", "null", "-"])
        row["errs"] = len([line for line in e.stderr.splitlines() if line.strip()])
        row["dur_v"] = round(sum(p[3] for p in out.get(ov, [])), 2)
        row["dur_a"] = round(sum(p[3] for p in out.get(oa, [])), 2)
        rows.append(row)
        os.unlink(opath)
        if kind != "none":
            os.unlink(dpath)
    return rows


def print_table(rows, json_path=None):
    cols = ["rec", "damage", "rc", "intact_v", "got_v", "intact_a", "got_a", "errs", "dur_v", "dur_a"]
    print(" ".join(f"{c:>18}" if i == 0 else f"{c:>8}" for i, c in enumerate(cols)))
    worst = 100.0
    for r in rows:
        print(" ".join(f"{str(r.get(c, '')):>18}" if i == 0 else f"{str(r.get(c, '')):>8}"
                       for i, c in enumerate(cols)) + (f"  {r['msg']}" if r.get("msg") else ""))
        for i, g in (("intact_v", "got_v"), ("intact_a", "got_a")):
            if r.get(i):
                worst = min(worst, 100.0 * min(float(r.get(g) or 0), float(r[i])) / float(r[i]))
    print(f"lowest share recovered: {worst:.1f} %")
    if json_path:
        with open(json_path, "w") as f:
            json.dump(rows, f, indent=1)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("work")
    ap.add_argument("--only", action="append")
    ap.add_argument("--tool")
    ap.add_argument("--json")
    a = ap.parse_args()
    tool = a.tool or os.path.join(a.build, "tools", "repair-file")
    os.makedirs(a.work, exist_ok=True)
    names = a.only or list(RECORDINGS)
    with concurrent.futures.ThreadPoolExecutor(max_workers=3) as ex:
        results = list(ex.map(lambda n: evaluate(tool, a.work, n), names))
    print_table([r for rs in results for r in rs], a.json)


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Held-out evaluation of the MP4/MOV repair.

Makes recordings with settings the test fixtures do not use (busy and quiet
scenes, a third track, mono and stereo PCM in both byte orders, AAC at 32 and
44.1 kHz, several slices per picture, baseline profile, H.265), each with a
reference that is another recording of the same settings (other scene, other
length). Every recording is damaged in four ways (cut, a random-byte hole,
a zeroed region, scattered bit flips), repaired with repair-file, and
compared with what was still intact in the damaged file:

  intact_v / intact_a   packets of the recording whose bytes the damage left
                        untouched (audio: seconds for PCM)
  got_v / got_a         of those, how many the repaired file holds byte for
                        byte (PCM: seconds of audio in the repaired file)
  errs                  lines of `ffmpeg -v error -i OUT -f null -`
  dur_v / dur_a         stream durations of the repaired file

  tools/heldout/heldout.py BUILD_DIR WORK_DIR [--only NAME]
"""

import argparse
import collections
import concurrent.futures
import hashlib
import json
import os
import random
import subprocess
import sys
import zlib

FF = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"]

X264 = "-c:v libx264 -preset veryfast -pix_fmt yuv420p -g 30 -bf 2"
X264_BASE = "-c:v libx264 -preset veryfast -pix_fmt yuv420p -g 30 -profile:v baseline"
X264_SLICES = X264 + " -x264-params slices=4"
X265 = ("-c:v libx265 -preset veryfast -pix_fmt yuv420p -tag:v hvc1 "
        "-x265-params log-level=error:keyint=30")

BUSY = "testsrc2=size={size}:rate={rate},noise=alls=40:allf=t"
QUIET = "smptebars=size={size}:rate={rate}"
MOVING = "mandelbrot=size={size}:rate={rate}"


# name: container, video codec args, size, rate, damaged scene, reference
# scene, seconds (damaged, reference), audio inputs (list of (lavfi source,
# codec args)), extra output args
RECORDINGS = {
    "avc_aac44_busy720": dict(ext="mp4", v=X264, size="1280x720", rate=30,
                              scene=BUSY, ref=QUIET, secs=(10, 3),
                              audio=[("sine=frequency=330:sample_rate=44100", "-c:a aac -b:a 128k -ac 2")]),
    "avc_aac32_mono_base": dict(ext="mp4", v=X264_BASE, size="640x360", rate=25,
                                scene=MOVING, ref=QUIET, secs=(12, 4),
                                audio=[("anoisesrc=sample_rate=32000:amplitude=0.2", "-c:a aac -b:a 64k -ac 1")]),
    "avc_slices_aac48": dict(ext="mp4", v=X264_SLICES, size="960x540", rate=25,
                             scene=BUSY, ref=MOVING, secs=(10, 2),
                             audio=[("sine=frequency=500:sample_rate=48000", "-c:a aac -b:a 96k -ac 2")]),
    "avc_3track_mov": dict(ext="mov", v=X264, size="640x480", rate=25,
                           scene=MOVING, ref=QUIET, secs=(24, 5),
                           audio=[("sine=frequency=440:sample_rate=44100", "-c:a aac -b:a 96k -ac 2"),
                                  ("sine=frequency=880:sample_rate=44100", "-c:a aac -b:a 64k -ac 1")]),
    "avc_sowt_mono": dict(ext="mov", v=X264, size="640x360", rate=30,
                          scene=BUSY, ref=QUIET, secs=(10, 3),
                          audio=[("sine=frequency=300:sample_rate=48000", "-c:a pcm_s16le -ac 1")]),
    "avc_twos_stereo": dict(ext="mov", v=X264, size="640x360", rate=25,
                            scene=MOVING, ref=QUIET, secs=(10, 4),
                            audio=[("anoisesrc=sample_rate=44100:amplitude=0.1", "-c:a pcm_s16be -ac 2")]),
    "avc_twos_mono": dict(ext="mov", v=X264, size="480x270", rate=24,
                          scene=BUSY, ref=MOVING, secs=(10, 3),
                          audio=[("sine=frequency=700:sample_rate=32000", "-c:a pcm_s16be -ac 1")]),
    "hevc_aac44": dict(ext="mp4", v=X265, size="640x360", rate=25,
                       scene=BUSY, ref=QUIET, secs=(8, 3),
                       audio=[("sine=frequency=550:sample_rate=44100", "-c:a aac -b:a 96k -ac 2")]),
}

DAMAGES = ["cut", "random", "zeros", "bitflip"]


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


def record(spec, scene, secs, path):
    cmd = list(FF)
    vsrc = scene.format(size=spec["size"], rate=spec["rate"])
    cmd += ["-f", "lavfi", "-i", f"{vsrc},trim=duration={secs}"]
    for src, _ in spec["audio"]:
        cmd += ["-f", "lavfi", "-i", f"{src}:duration={secs}"]
    cmd += ["-map", "0:v"]
    for i in range(len(spec["audio"])):
        cmd += ["-map", f"{i + 1}:a"]
    cmd += spec["v"].split()
    for i, (_, aargs) in enumerate(spec["audio"]):
        parts = aargs.split()
        # Per-stream audio options.
        j = 0
        while j < len(parts):
            opt, val = parts[j], parts[j + 1]
            cmd += [f"{opt}:a:{i}", val]
            j += 2
    cmd += ["-t", str(secs), path]
    r = run(cmd)
    if r.returncode != 0:
        raise RuntimeError(f"ffmpeg failed for {path}: {r.stderr}")


def packets(path):
    r = run(["ffprobe", "-v", "error", "-show_entries",
             "packet=stream_index,pos,size,duration_time", "-of", "json", path])
    return json.loads(r.stdout).get("packets", [])


def stream_kinds(path):
    r = run(["ffprobe", "-v", "error", "-show_entries",
             "stream=index,codec_type,codec_name,duration", "-of", "json", path])
    return json.loads(r.stdout).get("streams", [])


def packet_hashes(path, data):
    """md5 of each packet's bytes by (stream index) from the file's bytes."""
    out = collections.defaultdict(list)
    for p in packets(path):
        pos = int(p.get("pos", -1))
        size = int(p["size"])
        if pos < 0:
            continue
        out[int(p["stream_index"])].append(
            (pos, size, float(p.get("duration_time", 0) or 0),
             hashlib.md5(data[pos:pos + size]).hexdigest()))
    return out


def damage(data, kind, seed):
    rng = random.Random(seed)
    size = len(data)
    b = bytearray(data)
    ranges = []  # damaged byte ranges [start, end)
    if kind == "cut":
        at = size * 7 // 10
        return bytes(b[:at]), [(at, size)]
    if kind == "random":
        n = min(1 << 20, size // 8)
        at = size * 2 // 5
        b[at:at + n] = bytes(rng.getrandbits(8) for _ in range(n))
        ranges.append((at, at + n))
    elif kind == "zeros":
        n = min(512 << 10, size // 8)
        at = size // 2
        b[at:at + n] = bytes(n)
        ranges.append((at, at + n))
    elif kind == "bitflip":
        for _ in range(40):
            at = rng.randrange(size)
            b[at] ^= 1 << rng.randrange(8)
            ranges.append((at, at + 1))
    return bytes(b), ranges


def untouched(pos, size, ranges):
    return all(pos + size <= s or pos >= e for s, e in ranges)


def evaluate(tool, work, name):
    spec = RECORDINGS[name]
    ext = spec["ext"]
    src = os.path.join(work, f"{name}_rec.{ext}")
    ref = os.path.join(work, f"{name}_ref.{ext}")
    if not os.path.exists(src):
        record(spec, spec["scene"], spec["secs"][0], src)
    if not os.path.exists(ref):
        record(spec, spec["ref"], spec["secs"][1], ref)
    data = open(src, "rb").read()
    orig = packet_hashes(src, data)
    kinds = {s["index"]: s["codec_type"] for s in stream_kinds(src)}
    video = next(i for i, k in kinds.items() if k == "video")
    audio = next((i for i, k in kinds.items() if k == "audio"), None)
    pcm = spec["audio"] and "pcm" in spec["audio"][0][1]
    rows = []
    for di, kind in enumerate(DAMAGES):
        damaged, ranges = damage(data, kind, seed=zlib.crc32(f"{name}/{kind}".encode()))
        dpath = os.path.join(work, f"{name}_{kind}.{ext}")
        opath = os.path.join(work, f"{name}_{kind}_out.{ext}")
        with open(dpath, "wb") as f:
            f.write(damaged)
        if os.path.exists(opath):
            os.unlink(opath)
        r = run([tool, ref, dpath, opath])
        row = dict(rec=name, damage=kind, rc=r.returncode)
        iv = [p for p in orig[video] if untouched(p[0], p[1], ranges)]
        ia = [p for p in orig.get(audio, []) if untouched(p[0], p[1], ranges)] if audio is not None else []
        row["intact_v"] = len(iv)
        row["intact_a"] = round(sum(p[2] for p in ia), 2) if pcm else len(ia)
        if r.returncode != 0 or not os.path.exists(opath):
            row.update(got_v=0, got_a=0, errs="-", dur_v=0, dur_a=0,
                       msg=r.stderr.strip().splitlines()[-1:] or "")
            rows.append(row)
            continue
        odata = open(opath, "rb").read()
        out = packet_hashes(opath, odata)
        okinds = {s["index"]: s for s in stream_kinds(opath)}
        ov = next((i for i, s in okinds.items() if s["codec_type"] == "video"), None)
        oa = next((i for i, s in okinds.items() if s["codec_type"] == "audio"), None)
        have_v = collections.Counter(p[3] for p in out.get(ov, []))
        have_a = collections.Counter(p[3] for p in out.get(oa, []))
        got_v = 0
        for p in iv:
            if have_v[p[3]] > 0:
                have_v[p[3]] -= 1
                got_v += 1
        row["got_v"] = got_v
        if pcm:
            row["got_a"] = round(sum(p[2] for p in out.get(oa, [])), 2)
        else:
            got_a = 0
            for p in ia:
                if have_a[p[3]] > 0:
                    have_a[p[3]] -= 1
                    got_a += 1
            row["got_a"] = got_a
        e = run(["ffmpeg", "-v", "error", "-i", opath, "-f", "null", "-"])
        row["errs"] = len([line for line in e.stderr.splitlines() if line.strip()])
        row["dur_v"] = round(float(okinds[ov].get("duration", 0) or 0), 2) if ov is not None else 0
        row["dur_a"] = round(float(okinds[oa].get("duration", 0) or 0), 2) if oa is not None else 0
        rows.append(row)
    return rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("work")
    ap.add_argument("--only", action="append")
    ap.add_argument("--json")
    a = ap.parse_args()
    tool = os.path.join(a.build, "tools", "repair-file")
    os.makedirs(a.work, exist_ok=True)
    names = a.only or list(RECORDINGS)
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as ex:
        results = list(ex.map(lambda n: evaluate(tool, a.work, n), names))
    rows = [r for rs in results for r in rs]
    cols = ["rec", "damage", "rc", "intact_v", "got_v", "intact_a", "got_a", "errs", "dur_v", "dur_a"]
    print(" ".join(f"{c:>20}" if i == 0 else f"{c:>8}" for i, c in enumerate(cols)))
    worst = 100.0
    for r in rows:
        print(" ".join(f"{str(r.get(c, '')):>20}" if i == 0 else f"{str(r.get(c, '')):>8}"
                       for i, c in enumerate(cols)))
        for i, g in (("intact_v", "got_v"), ("intact_a", "got_a")):
            if r.get(i):
                worst = min(worst, 100.0 * min(float(r.get(g) or 0), float(r[i])) / float(r[i]))
    print(f"lowest share recovered: {worst:.1f} %")
    if a.json:
        with open(a.json, "w") as f:
            json.dump(rows, f, indent=1)


if __name__ == "__main__":
    sys.exit(main())

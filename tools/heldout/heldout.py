#!/usr/bin/env python3
"""Held-out evaluation of the MP4/MOV repair.

Makes recordings with settings the test fixtures do not use (busy and quiet
scenes, a third track, mono and stereo PCM in both byte orders, AAC at 32 and
44.1 kHz, several slices per picture, baseline profile, H.265), and the
shapes of phones, camcorders and pro cameras (large pictures, multichannel
and high-rate AAC, H.265 with B-frames and open GOPs, two encodes joined,
variable frame rate, 4:2:2 and intra-only 10-bit with PCM, 24-bit PCM, text
and timecode tracks, a second video track (H.264 and H.265), in-band H.265
parameter sets with a long SEI, audio written before video, an audio start
offset), each with a reference that is another recording of the
same settings (other scene, other length). Every recording is damaged in
five ways (only the movie atom lost, cut, a random-byte hole, a zeroed
region, scattered bit flips; some shapes also a random hole and then a cut),
repaired with repair-file, and compared with what was still intact in the
damaged file:

  rc                    exit code of repair-file (0: reported as completed)
  intact_v / intact_a   packets of the recording whose bytes the damage left
                        untouched (audio: seconds for PCM)
  got_v / got_a         of those, how many the repaired file holds byte for
                        byte (PCM: seconds of audio in the repaired file)
  bad_v                 video samples of the repaired file that are none of
                        the recording's first video track's pictures
  errs                  lines of `ffmpeg -v error -i OUT -f null -`
  dur_v / dur_a         stream durations of the repaired file
  pics                  pictures decoded from the recording
  same_pics             decoded pictures of the repaired file identical to
                        one of the recording's (framemd5)
  in_place              of those, the most that keep the recording's order
  back_steps            decoded pictures of the repaired file whose time is
                        below the one before (the recording's own count is
                        printed after the table where it is not 0)
  drift                 largest change of the video's time against the
                        audio's, in s, over the pictures and audio packets
                        found byte for byte whose bytes the recording holds
                        once ('-': no audio packet to tell, as with PCM of a
                        steady tone)

  tools/heldout/heldout.py BUILD_DIR WORK_DIR [--only NAME] [--new]

Recordings are kept in WORK_DIR and made again only when missing.
"""

import argparse
import bisect
import collections
import concurrent.futures
import glob
import hashlib
import json
import os
import random
import subprocess
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import movchunks  # noqa: E402

FF = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"]

X264 = "-c:v libx264 -preset veryfast -pix_fmt yuv420p -g 30 -bf 2"
X264_BASE = "-c:v libx264 -preset veryfast -pix_fmt yuv420p -g 30 -profile:v baseline"
X264_SLICES = X264 + " -x264-params slices=4"
X265 = ("-c:v libx265 -preset veryfast -pix_fmt yuv420p -tag:v hvc1 "
        "-x265-params log-level=error:keyint=30")
# Key pictures of 5-7 MB in one slice, the others about 0.1-0.5 MB.
X264_4K = ("-c:v libx264 -preset veryfast -crf 20 -pix_fmt yuv420p -g 30 -bf 2 "
           "-x264-params slices=1 -threads 4")
X265_4K = ("-c:v libx265 -preset ultrafast -crf 16 -pix_fmt yuv420p -tag:v hvc1 "
           "-x265-params log-level=error:keyint=30:pools=4")
X265_MAIN10 = ("-c:v libx265 -preset veryfast -pix_fmt yuv420p10le -tag:v hvc1 "
               "-x265-params log-level=error:profile=main10:keyint=24:bframes=4:open-gop=1:pools=4")
X265_PHONE = ("-c:v libx265 -preset veryfast -pix_fmt yuv420p -tag:v hvc1 "
              "-x265-params log-level=error:keyint=30:pools=4")
# Parameter sets in-band with every key picture, the encoder's settings SEI
# (over 2 KB) between them and the picture.
X265_HEADERS = ("-c:v libx265 -preset veryfast -pix_fmt yuv420p -tag:v hvc1 "
                "-x265-params log-level=error:repeat-headers=1:pools=4")
# -strict -1 keeps the tag avc1: the MOV muxer would tag 10-bit 4:2:2 1080p
# as AVC-Intra, which decoders then read without the stream's own headers.
X264_422 = ("-c:v libx264 -preset veryfast -pix_fmt yuv422p10le -profile:v high422 -tag:v avc1 -strict -1 "
            "-b:v 35M -maxrate 35M -bufsize 35M -g 60 -bf 2 -threads 4")
X264_INTRA10 = ("-c:v libx264 -preset veryfast -pix_fmt yuv420p10le -profile:v high10 "
                "-g 1 -b:v 100M -threads 4")
X264_60 = "-c:v libx264 -preset veryfast -pix_fmt yuv420p -g 60 -bf 2 -threads 4"
X264_CAM = "-c:v libx264 -preset veryfast -pix_fmt yuv420p -g 30 -threads 4"

BUSY = "testsrc2=size={size}:rate={rate},noise=alls=40:allf=t"
QUIET = "smptebars=size={size}:rate={rate}"
MOVING = "mandelbrot=size={size}:rate={rate}"
# Fine detail that stays: large key pictures, small ones between them.
DETAIL = "testsrc2=size={size}:rate={rate},noise=alls=30"
CELLS = "cellauto=size={size}:rate={rate}:rule=110"

NOISE48 = "anoisesrc=sample_rate=48000:amplitude=0.2"
# Six channels of their own noise: about half the frames of a 384 kb/s
# stream are over 1 KiB.
NOISE51 = ("aevalsrc=exprs=0.3*(random(0)-0.5)|0.3*(random(1)-0.5)|0.2*(random(2)-0.5)|"
           "0.2*(random(3)-0.5)|0.3*(random(4)-0.5)|0.3*(random(5)-0.5):c=5.1:s=48000")
AAC48 = "-c:a aac -b:a 128k -ac 2"
# Loud and quiet stretches of noise in two channels of their own: at 320 kb/s
# (without the encoder's tools that save bits) a frame in six is over 1 KiB.
BURSTS = ("aevalsrc=exprs=(0.05+0.5*gt(sin(2*PI*t*5)\\,0.5))*(random(0)-0.5)|"
          "(0.05+0.5*gt(sin(2*PI*t*5)\\,0.5))*(random(1)-0.5):c=stereo:s=48000")
AAC320 = "-c:a aac -b:a 320k -cutoff 22000 -aac_pns 0 -aac_is 0 -aac_ms 0"


# name: container, video codec args, size, rate, damaged scene, reference
# scene, seconds (damaged, reference), audio inputs (list of (lavfi source,
# codec args)), and for the newer shapes:
#   out         further output args
#   text        seconds between the cues of a timed text track
#   timecode    start of a timecode track
#   audio_delay seconds the audio starts after the video (an empty edit)
#   audio_first each audio chunk moved before the video chunk of its time
#   vfr         (rate, share of the length) segments, the reference's in
#               reverse order
#   joined      (B-frames, GOP, share) encodes of one size joined, each
#               segment's parameter sets in its own pictures
#   second      a second video track: "preview" (320x180 of the same
#               pictures) or a scene of its own at the same size
#   damages     further damages for this shape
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
    # The shapes of high-quality cameras and phones.
    "avc4k_1slice_aac": dict(ext="mp4", v=X264_4K, size="3840x2160", rate=30,
                             scene=DETAIL, ref=CELLS, secs=(3, 2),
                             audio=[(NOISE48, AAC48)]),
    "hevc4k_large": dict(ext="mp4", v=X265_4K, size="3840x2160", rate=30,
                         scene=DETAIL, ref=CELLS, secs=(3, 2),
                         audio=[(NOISE48, AAC48)]),
    "avc_aac51_384": dict(ext="mp4", v=X264, size="640x360", rate=30,
                          scene=MOVING, ref=QUIET, secs=(6, 3),
                          audio=[(NOISE51, "-c:a aac -b:a 384k")]),
    "avc_aac_st320": dict(ext="mp4", v=X264, size="640x360", rate=30,
                          scene=BUSY, ref=MOVING, secs=(6, 3),
                          audio=[(BURSTS, AAC320)]),
    "hevc10_b4_opengop": dict(ext="mp4", v=X265_MAIN10, size="640x360", rate=24,
                              scene=MOVING, ref=BUSY, secs=(6, 3),
                              audio=[(NOISE48, AAC48)]),
    "hevc_phone_mov": dict(ext="mov", v=X265_PHONE, size="1280x720", rate=30,
                           scene=BUSY, ref=MOVING, secs=(5, 3),
                           audio=[(NOISE48, AAC48)], text=1.0, timecode="01:02:03:04"),
    "avc_joined": dict(ext="mp4", v=X264, size="640x360", rate=30,
                       scene=MOVING, ref=BUSY, secs=(8, 4),
                       audio=[(NOISE48, AAC48)],
                       joined=[(0, 30, 0.5), (3, 48, 0.5)]),
    "avc_vfr_phone": dict(ext="mp4", v=X264, size="640x360", rate=30,
                          scene=BUSY, ref=MOVING, secs=(9, 5),
                          audio=[(NOISE48, AAC48)],
                          vfr=[(30, 1 / 3), (24, 1 / 3), (15, 1 / 3)]),
    "avc422_10_twos": dict(ext="mov", v=X264_422, size="1920x1080", rate=25,
                           scene=BUSY, ref=MOVING, secs=(8, 3),
                           audio=[(NOISE48, "-c:a pcm_s16be -ac 2")]),
    "avc_sowt_hole": dict(ext="mov", v=X264, size="1280x720", rate=30,
                          scene=BUSY, ref=QUIET, secs=(6, 3),
                          audio=[(NOISE48, "-c:a pcm_s16le -ac 2")], damages=["holecut"]),
    "avc_in24": dict(ext="mov", v=X264, size="640x360", rate=30,
                     scene=MOVING, ref=BUSY, secs=(6, 3),
                     audio=[(NOISE48, "-c:a pcm_s24be -ac 2")]),
    "avc27k_60_text": dict(ext="mp4", v=X264_60, size="2704x1520", rate=60,
                           scene=DETAIL, ref=MOVING, secs=(4, 2),
                           audio=[(NOISE48, AAC48)], text=1.0),
    "avc_2video_preview": dict(ext="mov", v=X264_CAM, size="1280x720", rate=30,
                               scene=BUSY, ref=MOVING, secs=(5, 3),
                               audio=[(NOISE48, AAC48)], second="preview"),
    "avc_2video_same": dict(ext="mov", v=X264_CAM, size="960x540", rate=30,
                            scene=BUSY, ref=MOVING, secs=(5, 3),
                            audio=[(NOISE48, AAC48)], second=CELLS),
    "hevc_2video_preview": dict(ext="mov", v=X265_PHONE, size="1280x720", rate=30,
                                scene=BUSY, ref=MOVING, secs=(5, 3),
                                audio=[(NOISE48, AAC48)], second="preview"),
    "hevc_2video_same": dict(ext="mov", v=X265_PHONE, size="960x540", rate=30,
                             scene=BUSY, ref=MOVING, secs=(5, 3),
                             audio=[(NOISE48, AAC48)], second=CELLS),
    "hevc_headers_sei": dict(ext="mp4", v=X265_HEADERS, size="640x360", rate=25,
                             scene=BUSY, ref=MOVING, secs=(24, 6),
                             audio=[(NOISE48, AAC48)]),
    "avc10_intra_twos": dict(ext="mov", v=X264_INTRA10, size="1920x1080", rate=25,
                             scene=BUSY, ref=MOVING, secs=(4, 2),
                             audio=[(NOISE48, "-c:a pcm_s16be -ac 2")]),
    "avc_sowt_audiofirst": dict(ext="mov", v=X264, size="640x360", rate=30,
                                scene=BUSY, ref=QUIET, secs=(6, 3),
                                audio=[(NOISE48, "-c:a pcm_s16le -ac 2")], audio_first=True),
    "avc_aac_delay_mov": dict(ext="mov", v=X264, size="640x360", rate=30,
                              scene=MOVING, ref=BUSY, secs=(6, 3),
                              audio=[(NOISE48, AAC48)], audio_delay=0.478),
    "avc_aac_priming": dict(ext="mp4", v=X264, size="640x360", rate=30,
                            scene=BUSY, ref=QUIET, secs=(5, 3),
                            audio=[("sine=frequency=620:sample_rate=48000", AAC48)]),
}
FIRST_NEW = "avc4k_1slice_aac"

DAMAGES = ["moov", "cut", "random", "zeros", "bitflip"]
AAC_PRIMING = 1024  # samples the encoder puts before the first one


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


def ffmpeg(cmd, path):
    r = run(cmd)
    if r.returncode != 0:
        raise RuntimeError(f"ffmpeg failed for {path}: {r.stderr}")


def joined_video(spec, scene, secs, path):
    """One size, several encodes one after the other, each segment carrying
    its own parameter sets in band (MPEG-TS segments joined and remuxed)."""
    parts = []
    for i, (bf, gop, share) in enumerate(spec["joined"]):
        seg = f"{path}.seg{i}.ts"
        vsrc = scene.format(size=spec["size"], rate=spec["rate"])
        args = spec["v"].replace("-g 30", f"-g {gop}").replace("-bf 2", f"-bf {bf}")
        ffmpeg(FF + ["-f", "lavfi", "-i", f"{vsrc},trim=duration={secs * share}"]
               + args.split() + [seg], seg)
        parts.append((seg, secs * share))
    listing = f"{path}.segs.txt"
    with open(listing, "w") as f:
        for seg, d in parts:
            f.write(f"file '{os.path.abspath(seg)}'\nduration {d}\n")
    out = f"{path}.video.mp4"
    ffmpeg(FF + ["-f", "concat", "-safe", "0", "-i", listing, "-c", "copy", out], out)
    return out


def video_inputs(spec, scene, secs, path, ref):
    """Input and filter args, the video outputs to map, the codec args."""
    size, rate = spec["size"], spec["rate"]
    if "joined" in spec:
        return ["-i", joined_video(spec, scene, secs, path)], ["0:v"], ["-c:v", "copy"]
    if "vfr" in spec:
        segs = spec["vfr"][::-1] if ref else spec["vfr"]
        graph = []
        for i, (r, share) in enumerate(segs):
            graph.append(scene.format(size=size, rate=r)
                         + f",trim=duration={secs * share},setpts=PTS-STARTPTS,settb=1/600[s{i}]")
        graph.append("".join(f"[s{i}]" for i in range(len(segs))) + f"concat=n={len(segs)}:v=1:a=0[v]")
        return (["-filter_complex", ";".join(graph)], ["[v]"],
                spec["v"].split() + ["-fps_mode", "passthrough", "-enc_time_base:v", "1/600"])
    vsrc = scene.format(size=size, rate=rate) + f",trim=duration={secs}"
    if "second" in spec:
        if spec["second"] == "preview":
            graph = f"{vsrc},split[v0][p];[p]scale=320:180[v1]"
        else:
            second = QUIET if ref else spec["second"]
            other = second.format(size=size, rate=rate) + f",trim=duration={secs}"
            graph = f"{vsrc}[v0];{other}[v1]"
        return ["-filter_complex", graph], ["[v0]", "[v1]"], spec["v"].split()
    return ["-f", "lavfi", "-i", vsrc], ["0:v"], spec["v"].split()


def record(spec, scene, secs, path, ref=False):
    cmd = list(FF)
    vin, vmaps, vargs = video_inputs(spec, scene, secs, path, ref)
    cmd += vin
    inputs = 1 if vin[0] == "-i" or vin[0] == "-f" else 0
    amaps = []
    for src, _ in spec["audio"]:
        if spec.get("audio_delay"):
            # The encoder's priming is played: start the input that much
            # later for the audio's first sample to be heard at the delay.
            cmd += ["-itsoffset", str(spec["audio_delay"] + AAC_PRIMING / 48000)]
        cmd += ["-f", "lavfi", "-i", f"{src}:duration={secs}"]
        amaps.append(f"{inputs}:a")
        inputs += 1
    smap = []
    if spec.get("text"):
        srt = f"{path}.srt"
        step = spec["text"]
        with open(srt, "w") as f:
            n = 0
            while n * step < secs:
                a, b = n * step, min(secs, (n + 1) * step)
                f.write(f"{n + 1}\n{stamp(a)} --> {stamp(b)}\nGPS {48.1 + n / 1000:.4f} {11.5 + n / 999:.4f}\n\n")
                n += 1
        cmd += ["-i", srt]
        smap = [f"{inputs}:s"]
        inputs += 1
    for m in vmaps:
        cmd += ["-map", m]
    for m in amaps + smap:
        cmd += ["-map", m]
    cmd += vargs
    for i, (_, aargs) in enumerate(spec["audio"]):
        parts = aargs.split()
        # Per-stream audio options.
        j = 0
        while j < len(parts):
            opt, val = parts[j], parts[j + 1]
            cmd += [f"{opt}:a:{i}", val]
            j += 2
    if smap:
        cmd += ["-c:s", "mov_text"]
    if spec.get("timecode"):
        cmd += ["-timecode", spec["timecode"]]
    cmd += spec.get("out", [])
    final = path + ".plain." + spec["ext"] if spec.get("audio_first") else path
    cmd += ["-t", str(secs), final]
    ffmpeg(cmd, path)
    if spec.get("audio_first"):
        with open(final, "rb") as f:
            data = movchunks.audio_first(f.read())
        with open(path, "wb") as f:
            f.write(data)
    for scratch in glob.glob(glob.escape(path) + ".*"):
        os.unlink(scratch)


def stamp(t):
    ms = int(round(t * 1000))
    return f"{ms // 3600000:02d}:{ms // 60000 % 60:02d}:{ms // 1000 % 60:02d},{ms % 1000:03d}"


def ftime(v):
    try:
        return float(v)
    except (TypeError, ValueError):
        return None


def packets(path):
    r = run(["ffprobe", "-v", "error", "-show_entries",
             "packet=stream_index,pos,size,duration_time,pts_time", "-of", "json", path])
    return json.loads(r.stdout).get("packets", [])


def stream_kinds(path):
    r = run(["ffprobe", "-v", "error", "-show_entries",
             "stream=index,codec_type,codec_name,duration", "-of", "json", path])
    return json.loads(r.stdout).get("streams", [])


def packet_hashes(path, data):
    """(pos, size, duration, md5, pts) of each packet by stream index, the
    md5 from the file's bytes."""
    out = collections.defaultdict(list)
    for p in packets(path):
        pos = int(p.get("pos", -1))
        size = int(p["size"])
        if pos < 0:
            continue
        out[int(p["stream_index"])].append(
            (pos, size, float(p.get("duration_time", 0) or 0),
             hashlib.md5(data[pos:pos + size]).hexdigest(), ftime(p.get("pts_time"))))
    return out


def decoded(path):
    """md5 of each decoded picture of the first video stream, and the times
    of the decoded pictures in the order the decoder gives them."""
    r = run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:v:0",
             "-fps_mode", "passthrough", "-f", "framemd5", "-"])
    md5s = [line.split(",")[-1].strip() for line in r.stdout.splitlines()
            if line and not line.startswith("#")]
    r = run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_frames",
             "-show_entries", "frame=pts", "-of", "json", path])
    pts = [f.get("pts") for f in json.loads(r.stdout or "{}").get("frames", [])]
    return md5s, [p for p in pts if p is not None]


def unique(stream):
    """md5 -> time of the packets whose md5 no other packet has."""
    count = collections.Counter(p[3] for p in stream)
    return {p[3]: p[4] for p in stream if count[p[3]] == 1 and p[4] is not None}


def back_steps(pts):
    return sum(1 for a, b in zip(pts, pts[1:]) if b < a)


def common_order(a, b):
    """Length of the longest common subsequence of two lists."""
    if not a or not b:
        return 0
    prev = [0] * (len(b) + 1)
    for x in a:
        cur = [0]
        for j, y in enumerate(b):
            cur.append(prev[j] + 1 if x == y else max(prev[j + 1], cur[j]))
        prev = cur
    return prev[-1]


def pcm_times(out_audio, odata, data, orig_audio):
    """(original time, repaired time) of the repaired PCM chunks whose first
    bytes are found exactly once in the recording."""
    starts = [p[0] for p in orig_audio]
    pairs = []
    for pos, size, _, _, pts in out_audio:
        if pts is None or size < 64:
            continue
        probe = odata[pos:pos + 64]
        at = data.find(probe)
        if at < 0 or data.find(probe, at + 1) >= 0:
            continue
        i = bisect.bisect_right(starts, at) - 1
        if i < 0:
            continue
        o = orig_audio[i]
        if at >= o[0] + o[1] or o[4] is None or o[1] == 0:
            continue
        pairs.append((o[4] + (at - o[0]) / o[1] * o[2], pts))
    return pairs


def drift(video_pairs, audio_pairs):
    """Largest |video offset - audio offset| where each offset is the
    repaired time minus the recording's; the video offset is the median of
    nine neighbours, so that a picture shown out of order counts in
    back_steps and not here."""
    if not video_pairs or not audio_pairs:
        return "-"
    video_pairs.sort()
    audio_pairs.sort()
    offs = [r - o for o, r in video_pairs]
    at = [o for o, _ in audio_pairs]
    worst = 0.0
    for i, (o, _) in enumerate(video_pairs):
        win = sorted(offs[max(0, i - 4):i + 5])
        ov = win[len(win) // 2]
        j = bisect.bisect_left(at, o)
        best = [k for k in (j - 1, j) if 0 <= k < len(at)]
        k = min(best, key=lambda k: abs(at[k] - o))
        if abs(at[k] - o) > 1.0:
            continue
        oa = audio_pairs[k][1] - audio_pairs[k][0]
        worst = max(worst, abs(ov - oa))
    return round(worst, 3)


def damage(data, kind, seed):
    rng = random.Random(seed)
    size = len(data)
    b = bytearray(data)
    ranges = []  # damaged byte ranges [start, end)
    if kind == "cut":
        at = size * 7 // 10
        return bytes(b[:at]), [(at, size)]
    if kind == "moov":
        # Only the movie atom lost: every sample intact.
        box = movchunks.top_box(data, b"moov")
        if box:
            b[box[0]:box[1]] = bytes(box[1] - box[0])
            ranges.append(box)
    elif kind == "random":
        n = min(1 << 20, size // 8)
        at = size * 2 // 5
        b[at:at + n] = bytes(rng.getrandbits(8) for _ in range(n))
        ranges.append((at, at + n))
    elif kind == "holecut":
        n = min(256 << 10, size // 8)
        at = size * 2 // 5
        b[at:at + n] = bytes(rng.getrandbits(8) for _ in range(n))
        cut = size * 7 // 10
        return bytes(b[:cut]), [(at, at + n), (cut, size)]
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


def matched(intact, have, key=None):
    """How many of `intact` `have` holds, each of `have` counted once: the
    size of the two multisets' intersection. `key` is the index of the md5
    in the packets' tuples; without it the items are the md5s."""
    md5 = (lambda p: p) if key is None else (lambda p: p[key])
    common = collections.Counter(map(md5, intact)) & collections.Counter(map(md5, have))
    return sum(common.values())


def untouched(pos, size, ranges):
    return all(pos + size <= s or pos >= e for s, e in ranges)


def prepare(work, name):
    spec = RECORDINGS[name]
    ext = spec["ext"]
    src = os.path.join(work, f"{name}_rec.{ext}")
    ref = os.path.join(work, f"{name}_ref.{ext}")
    for path, scene, secs, is_ref in ((src, spec["scene"], spec["secs"][0], False),
                                      (ref, spec["ref"], spec["secs"][1], True)):
        if not os.path.exists(path):
            part = path[:-len(ext)] + "part." + ext
            record(spec, scene, secs, part, ref=is_ref)
            os.replace(part, path)
    return src, ref


def evaluate(tool, work, name):
    spec = RECORDINGS[name]
    ext = spec["ext"]
    src, ref = prepare(work, name)
    data = open(src, "rb").read()
    orig = packet_hashes(src, data)
    kinds = {s["index"]: s["codec_type"] for s in stream_kinds(src)}
    video = next(i for i, k in kinds.items() if k == "video")
    audio = next((i for i, k in kinds.items() if k == "audio"), None)
    pcm = spec["audio"] and "pcm" in spec["audio"][0][1]
    orig_md5s, orig_pts = decoded(src)
    orig_v = {p[3]: p for p in orig[video]}
    # Times only of packets whose bytes stand once in their stream (a
    # repeated frame of a steady tone says nothing of where it was).
    once_v = unique(orig[video])
    once_a = unique(orig.get(audio, []))
    rows = []
    for kind in DAMAGES + spec.get("damages", []):
        damaged, ranges = damage(data, kind, seed=zlib.crc32(f"{name}/{kind}".encode()))
        dpath = os.path.join(work, f"{name}_{kind}.{ext}")
        opath = os.path.join(work, f"{name}_{kind}_out.{ext}")
        with open(dpath, "wb") as f:
            f.write(damaged)
        if os.path.exists(opath):
            os.unlink(opath)
        r = run([tool, ref, dpath, opath])
        row = dict(rec=name, damage=kind, rc=r.returncode, pics=len(orig_md5s),
                   orig_back=back_steps(orig_pts))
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
        row["got_v"] = matched(iv, out.get(ov, []), 3)
        row["bad_v"] = sum(1 for p in out.get(ov, []) if p[3] not in orig_v)
        if pcm:
            row["got_a"] = round(sum(p[2] for p in out.get(oa, [])), 2)
        else:
            row["got_a"] = matched(ia, out.get(oa, []), 3)
        e = run(["ffmpeg", "-v", "error", "-i", opath, "-f", "null", "-"])
        row["errs"] = len([line for line in e.stderr.splitlines() if line.strip()])
        row["dur_v"] = round(float(okinds[ov].get("duration", 0) or 0), 2) if ov is not None else 0
        row["dur_a"] = round(float(okinds[oa].get("duration", 0) or 0), 2) if oa is not None else 0
        if ov is not None:
            md5s, pts = decoded(opath)
            row["same_pics"] = matched(orig_md5s, md5s)
            row["in_place"] = common_order(orig_md5s, md5s)
            row["back_steps"] = back_steps(pts)
        vpairs = [(once_v[p[3]], p[4]) for p in out.get(ov, [])
                  if p[3] in once_v and p[4] is not None]
        if pcm:
            apairs = pcm_times(out.get(oa, []), odata, data, orig.get(audio, []))
        else:
            apairs = [(once_a[p[3]], p[4]) for p in out.get(oa, [])
                      if p[3] in once_a and p[4] is not None]
        row["drift"] = drift(vpairs, apairs)
        rows.append(row)
    return rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("work")
    ap.add_argument("--only", action="append")
    ap.add_argument("--new", action="store_true", help="only the camera and phone shapes")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--json")
    a = ap.parse_args()
    tool = os.path.join(a.build, "tools", "repair-file")
    os.makedirs(a.work, exist_ok=True)
    names = list(RECORDINGS)
    if a.new:
        names = names[names.index(FIRST_NEW):]
    names = a.only or names
    # The recordings first, the large ones at the same time as the others.
    with concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs) as ex:
        list(ex.map(lambda n: prepare(a.work, n), names))
    with concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs) as ex:
        results = list(ex.map(lambda n: evaluate(tool, a.work, n), names))
    rows = [r for rs in results for r in rs]
    cols = ["rec", "damage", "rc", "intact_v", "got_v", "bad_v", "intact_a", "got_a", "errs",
            "dur_v", "dur_a", "pics", "same_pics", "in_place", "back_steps", "drift"]
    width = max(20, max(len(r["rec"]) for r in rows))
    print(" ".join(f"{c:>{width}}" if i == 0 else f"{c:>8}" for i, c in enumerate(cols)))
    worst = 100.0
    for r in rows:
        print(" ".join(f"{str(r.get(c, '')):>{width}}" if i == 0 else f"{str(r.get(c, '')):>8}"
                       for i, c in enumerate(cols)))
        for i, g in (("intact_v", "got_v"), ("intact_a", "got_a")):
            if r.get(i):
                worst = min(worst, 100.0 * min(float(r.get(g) or 0), float(r[i])) / float(r[i]))
    print(f"lowest share recovered: {worst:.1f} %")
    for name in names:
        back = next(r["orig_back"] for r in rows if r["rec"] == name)
        if back:
            print(f"{name}: the recording itself has {back} back steps")
    failed = [f"{r['rec']}/{r['damage']}: {r['msg'][0]}" for r in rows if r.get("msg")]
    for f in failed:
        print(f"not repaired: {f}")
    if a.json:
        with open(a.json, "w") as f:
            json.dump(rows, f, indent=1)


if __name__ == "__main__":
    sys.exit(main())

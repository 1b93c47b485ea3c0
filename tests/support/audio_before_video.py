#!/usr/bin/env python3
"""Rewrites a two-track MOV (video track first) the way recorders that write
each audio chunk before its video chunk lay out their media data: the run of
audio chunks behind every video chunk is moved in front of it, and the chunk
offset tables follow. The movie atom keeps its size and place.

  audio_before_video.py IN OUT
"""
import struct
import sys


def boxes(data, start, end):
    p = start
    while p + 8 <= end:
        size, kind = struct.unpack(">I4s", data[p:p + 8])
        header = 8
        if size == 1:
            size = struct.unpack(">Q", data[p + 8:p + 16])[0]
            header = 16
        elif size == 0:
            size = end - p
        yield kind, p, size, header
        p += size


def tracks_of(data):
    moov = next(b for b in boxes(data, 0, len(data)) if b[0] == b"moov")
    tracks = []

    def walk(start, end, track):
        for kind, p, size, header in boxes(data, start, end):
            if kind == b"trak":
                track = {}
                tracks.append(track)
                walk(p + header, p + size, track)
            elif kind in (b"mdia", b"minf", b"stbl"):
                walk(p + header, p + size, track)
            elif kind == b"stco":
                track["stco"] = (p + 16, struct.unpack(">I", data[p + 12:p + 16])[0])
            elif kind == b"stsc":
                n = struct.unpack(">I", data[p + 12:p + 16])[0]
                track["stsc"] = [struct.unpack(">III", data[p + 16 + 12 * i:p + 28 + 12 * i]) for i in range(n)]
            elif kind == b"stsz":
                same, n = struct.unpack(">II", data[p + 12:p + 20])
                track["stsz"] = [same] * n if same else list(struct.unpack(">%dI" % n, data[p + 20:p + 20 + 4 * n]))

    walk(moov[1] + moov[3], moov[1] + moov[2], None)
    return tracks


def main():
    data = bytearray(open(sys.argv[1], "rb").read())
    tracks = tracks_of(data)
    if len(tracks) != 2:
        sys.exit("two tracks expected")
    chunks = []  # (offset, size, track, chunk index)
    for t, track in enumerate(tracks):
        base, count = track["stco"]
        entry, sample = 0, 0
        for c in range(count):
            while entry + 1 < len(track["stsc"]) and track["stsc"][entry + 1][0] <= c + 1:
                entry += 1
            n = track["stsc"][entry][1]
            offset = struct.unpack(">I", data[base + 4 * c:base + 4 * c + 4])[0]
            chunks.append((offset, sum(track["stsz"][sample:sample + n]), t, c))
            sample += n
    chunks.sort()
    order, i = [], 0
    while i < len(chunks):
        if chunks[i][2] == 0:
            j = i + 1
            while j < len(chunks) and chunks[j][2] != 0:
                j += 1
            order += chunks[i + 1:j] + [chunks[i]]
            i = j
        else:
            order.append(chunks[i])
            i += 1
    out = bytearray(data)
    pos = chunks[0][0]
    for offset, size, t, c in order:
        out[pos:pos + size] = data[offset:offset + size]
        struct.pack_into(">I", out, tracks[t]["stco"][0] + 4 * c, pos)
        pos += size
    open(sys.argv[2], "wb").write(out)


if __name__ == "__main__":
    main()

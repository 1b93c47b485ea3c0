"""Box walking and chunk reordering for the held-out recordings.

ffmpeg's MOV muxer writes each track's chunk when the interleaving asks for
it, which puts the first video picture ahead of its audio. Some recorders
write each audio chunk before the video chunk of the same time; this makes
that layout from an ffmpeg file: the same samples, chunks and tables, only
the chunks moved in the media data and the chunk offsets rewritten.
"""

import struct

CONTAINERS = {b"moov", b"trak", b"mdia", b"minf", b"stbl", b"edts", b"dinf"}


def boxes(data, start=0, end=None):
    """(type, start, header length, end) of the boxes in data[start:end]."""
    end = len(data) if end is None else end
    at = start
    while at + 8 <= end:
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        head = 8
        if size == 1:
            size = struct.unpack(">Q", data[at + 8:at + 16])[0]
            head = 16
        elif size == 0:
            size = end - at
        if size < head or at + size > end:
            break
        yield kind, at, head, at + size
        at += size


def find(data, path, start=0, end=None):
    """Every box reached by the type path (e.g. [b"trak", b"mdia"])."""
    found = []
    for kind, at, head, stop in boxes(data, start, end):
        if kind != path[0]:
            continue
        if len(path) == 1:
            found.append((at, head, stop))
        elif kind in CONTAINERS:
            found += find(data, path[1:], at + head, stop)
    return found


def top_box(data, kind):
    """(start, end) of the first top-level box of this type, or None."""
    for k, at, _, stop in boxes(data):
        if k == kind:
            return at, stop
    return None


def _full(data, box):
    at, head, _ = box
    return at + head + 4  # past version and flags


def track_chunks(data, trak):
    """Chunks of one track: (offset, length, start time in s from the track's
    first sample, handler type, index of the chunk offset in the file)."""
    at, head, stop = trak
    hdlr = find(data, [b"mdia", b"hdlr"], at + head, stop)[0]
    handler = data[_full(data, hdlr) + 4:_full(data, hdlr) + 8]
    mdhd = find(data, [b"mdia", b"mdhd"], at + head, stop)[0]
    p = _full(data, mdhd)
    version = data[mdhd[0] + mdhd[1]]
    scale = struct.unpack(">I", data[p + (16 if version == 1 else 8):][:4])[0]
    stbl = find(data, [b"mdia", b"minf", b"stbl"], at + head, stop)[0]
    s0, s1 = stbl[0] + stbl[1], stbl[2]

    def table(kind):
        b = find(data, [kind], s0, s1)
        return b[0] if b else None

    stts = table(b"stts")
    p = _full(data, stts)
    n = struct.unpack(">I", data[p:p + 4])[0]
    durations = []
    for i in range(n):
        count, delta = struct.unpack(">II", data[p + 4 + 8 * i:p + 12 + 8 * i])
        durations += [delta] * count
    stsz = table(b"stsz")
    p = _full(data, stsz)
    uniform, count = struct.unpack(">II", data[p:p + 8])
    sizes = [uniform] * count if uniform else list(
        struct.unpack(f">{count}I", data[p + 8:p + 8 + 4 * count]))
    co = table(b"stco") or table(b"co64")
    wide = data[co[0] + 4:co[0] + 8] == b"co64"
    p = _full(data, co)
    n = struct.unpack(">I", data[p:p + 4])[0]
    width = 8 if wide else 4
    offsets = [struct.unpack(">Q" if wide else ">I", data[p + 4 + width * i:p + 4 + width * (i + 1)])[0]
               for i in range(n)]
    slots = [(p + 4 + width * i, wide) for i in range(n)]
    stsc = table(b"stsc")
    p = _full(data, stsc)
    m = struct.unpack(">I", data[p:p + 4])[0]
    runs = [struct.unpack(">III", data[p + 4 + 12 * i:p + 16 + 12 * i]) for i in range(m)]
    per_chunk = []
    for i, (first, spc, _) in enumerate(runs):
        last = runs[i + 1][0] - 1 if i + 1 < len(runs) else n
        per_chunk += [spc] * (last - first + 1)
    chunks = []
    sample = 0
    clock = 0
    for c in range(n):
        k = per_chunk[c]
        length = sum(sizes[sample:sample + k])
        chunks.append((offsets[c], length, clock / scale, handler, slots[c]))
        clock += sum(durations[sample:sample + k]) if durations else 0
        sample += k
    return chunks


def audio_first(data):
    """The file with its chunks in time order, each audio chunk before the
    video chunk of the same time. The moov must follow the mdat."""
    mdat = top_box(data, b"mdat")
    moov = top_box(data, b"moov")
    if mdat is None or moov is None or moov[0] < mdat[1]:
        raise ValueError("audio_first needs the mdat followed by the moov")
    head = 16 if struct.unpack(">I", data[mdat[0]:mdat[0] + 4])[0] == 1 else 8
    chunks = []
    for trak in find(data, [b"moov", b"trak"]):
        chunks += track_chunks(data, trak)
    rank = {b"soun": 0, b"vide": 1}
    chunks.sort(key=lambda c: (round(c[2], 6), rank.get(c[3], 2), c[0]))
    if sum(c[1] for c in chunks) != mdat[1] - mdat[0] - head:
        raise ValueError("the media data holds bytes outside the chunks")
    out = bytearray(data[:mdat[0] + head])
    moved = {}
    for off, length, _, _, slot in chunks:
        moved[slot] = len(out)
        out += data[off:off + length]
    shift = len(out) - mdat[1]  # zero: the same bytes in another order
    tail = bytearray(data[mdat[1]:])
    for (pos, wide), new in moved.items():
        rel = pos - mdat[1]
        tail[rel:rel + (8 if wide else 4)] = struct.pack(">Q" if wide else ">I", new)
    assert shift == 0
    return bytes(out + tail)

/*
 * Builds MP4 and QuickTime boxes as byte vectors, and checks movie atoms once they are written or
 * parsed. Integer helpers feed cat, which joins parts in order, and box puts an 8-byte header in
 * front of them, so nested calls get their sizes right from the inside out. A finished box is not
 * patched later: bytes appended to it would leave its size word stale. checkBoxTree walks raw
 * bytes, while expectConsistentTables compares the sample counts of a parsed Moov. Both report
 * through gtest expectations.
 */
#pragma once
// Small inline box builders for the movie tree tests, and a checker of the
// size invariant of a written movie atom.

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "media/ByteOrder.h"
#include "media/atoms/AtomPath.h"
#include "media/atoms/Moov.h"

namespace movietree {

using Bytes = std::vector<uint8_t>;

inline Bytes u8(uint8_t v) { return Bytes{v}; }
inline Bytes u16(uint16_t v) {
  Bytes b;
  vr::be::put16(b, v);
  return b;
}
inline Bytes u32(uint32_t v) {
  Bytes b;
  vr::be::put32(b, v);
  return b;
}
inline Bytes u64(uint64_t v) {
  Bytes b;
  vr::be::put64(b, v);
  return b;
}
inline Bytes zeros(size_t n) { return Bytes(n, 0); }
// The array reference takes four characters plus the terminating NUL, so a literal of another
// length does not compile.
inline Bytes code(const char (&c)[5]) { return u32(vr::be::fourcc(c)); }

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A box of the given type around the parts, its size word counting them.
inline Bytes box(const char (&type)[5], std::initializer_list<Bytes> parts = {}) {
  Bytes payload = cat(parts);
  // The size counts the header itself: an empty box says 8, a 12-byte payload gives 20.
  Bytes out = u32(static_cast<uint32_t>(payload.size() + 8));
  const Bytes t = code(type);
  out.insert(out.end(), t.begin(), t.end());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// Nine words, 36 bytes: the identity matrix. The first two columns are 16.16 fixed point, where
// 0x10000 is 1.0, and the last is 2.30, where 0x40000000 is 1.0.
inline Bytes matrix() {
  return cat({u32(0x10000), u32(0), u32(0), u32(0), u32(0x10000), u32(0), u32(0), u32(0), u32(0x40000000)});
}

// Version-0 'mvhd' (108 bytes).
inline Bytes mvhd(uint32_t timescale, uint32_t duration) {
  // The closing 3 is the next free track ID, which leaves 1 and 2 for the movie's tracks.
  return box("mvhd", {u32(0), u32(0), u32(0), u32(timescale), u32(duration), u32(0x10000), u16(0x100),
                      zeros(10), matrix(), zeros(24), u32(3)});
}

// Version-0 'tkhd' (92 bytes).
inline Bytes tkhd(uint32_t trackID, uint32_t duration) {
  // Width and height are 16.16 fixed point, hence the shifts. The duration counts in the movie's
  // timescale from mvhd, not in the track's own from mdhd.
  return box("tkhd", {u32(3), u32(0), u32(0), u32(trackID), u32(0), u32(duration), zeros(8), u16(0), u16(0),
                      u16(0), u16(0), matrix(), u32(320 << 16), u32(240 << 16)});
}

// Version-0 'mdhd' (32 bytes).
inline Bytes mdhd(uint32_t timescale, uint32_t duration) {
  return box("mdhd", {u32(0), u32(0), u32(0), u32(timescale), u32(duration), u16(0x55C4), u16(0)});
}

inline Bytes hdlr(const char (&subtype)[5]) {
  return box("hdlr", {u32(0), code("mhlr"), code(subtype), zeros(12), u8(0), u8(0)});
}

inline Bytes vmhd() { return box("vmhd", {u32(1), zeros(8)}); }
inline Bytes smhd() { return box("smhd", {u32(0), zeros(4)}); }
// Flag 1 on the 'alis' entry says that the media lies in the same file, so the entry carries no
// path.
inline Bytes dinf() { return box("dinf", {box("dref", {u32(0), u32(1), box("alis", {u32(1)})})}); }

// An 'stsd' with one visual entry of 86 bytes (no decoder record).
inline Bytes stsdVideo(const char (&format)[5]) {
  Bytes entry = box(format, {zeros(6), u16(1), zeros(16), u16(320), u16(240), u32(0x480000), u32(0x480000),
                             u32(0), u16(1), zeros(32), u16(24), u16(0xFFFF)});
  return box("stsd", {u32(0), u32(1), entry});
}

// An 'stsd' with one version-0 sound entry of 36 bytes.
inline Bytes stsdAudio(const char (&format)[5]) {
  // The rate is 16.16 fixed point. 44100 << 16 is 2,890,137,600, too large for a signed 32-bit
  // int, so the operand must be unsigned.
  Bytes entry = box(format, {zeros(6), u16(1), u16(0), u16(0), u32(0), u16(2), u16(16), u16(0), u16(0),
                             u32(44100u << 16)});
  return box("stsd", {u32(0), u32(1), entry});
}

inline Bytes stts(uint32_t count, uint32_t duration) {
  return box("stts", {u32(0), u32(1), u32(count), u32(duration)});
}

inline Bytes stss(std::initializer_list<uint32_t> numbers) {
  Bytes b = cat({u32(0), u32(static_cast<uint32_t>(numbers.size()))});
  for (uint32_t n : numbers) b = cat({b, u32(n)});
  return box("stss", {b});
}

// One sample-to-chunk run. It holds until the firstChunk of the next run, with chunks numbered
// from 1: {1, 10}, {3, 4} puts ten samples in chunks 1 and 2, and four in chunk 3 and those after
// it.
struct Run {
  uint32_t firstChunk, samplesPerChunk;
};
inline Bytes stsc(std::initializer_list<Run> runs) {
  Bytes b = cat({u32(0), u32(static_cast<uint32_t>(runs.size()))});
  for (const Run& r : runs) b = cat({b, u32(r.firstChunk), u32(r.samplesPerChunk), u32(1)});
  return box("stsc", {b});
}

// The second word, a common sample size of 0, announces that one size per sample follows. Three
// samples give 20 + 3 * 4 = 32 bytes.
inline Bytes stszTable(const std::vector<uint32_t>& sizes) {
  Bytes b = cat({u32(0), u32(0), u32(static_cast<uint32_t>(sizes.size()))});
  for (uint32_t s : sizes) b = cat({b, u32(s)});
  return box("stsz", {b});
}
// Without a table the box is 20 bytes. sampleSize must not be 0, which would announce per-sample
// sizes that are not there.
inline Bytes stszConstant(uint32_t sampleSize, uint32_t count) {
  return box("stsz", {u32(0), u32(sampleSize), u32(count)});
}

inline Bytes stco(std::initializer_list<uint32_t> offsets) {
  Bytes b = cat({u32(0), u32(static_cast<uint32_t>(offsets.size()))});
  for (uint32_t o : offsets) b = cat({b, u32(o)});
  return box("stco", {b});
}
inline Bytes co64(std::initializer_list<uint64_t> offsets) {
  Bytes b = cat({u32(0), u32(static_cast<uint32_t>(offsets.size()))});
  for (uint64_t o : offsets) b = cat({b, u64(o)});
  return box("co64", {b});
}

// One composition-offset run: count samples in a row share the offset.
struct Offset {
  uint32_t count, offset;
};
inline Bytes ctts(std::initializer_list<Offset> entries) {
  Bytes b = cat({u32(0), u32(static_cast<uint32_t>(entries.size()))});
  for (const Offset& e : entries) b = cat({b, u32(e.count), u32(e.offset)});
  return box("ctts", {b});
}

// Only tkhd is added. Whatever mdia needs, mdhd and hdlr included, must be among mdiaParts.
inline Bytes trak(std::initializer_list<Bytes> mdiaParts, uint32_t trackID = 1, uint32_t duration = 1000) {
  return box("trak", {tkhd(trackID, duration), box("mdia", mdiaParts)});
}

// ---- The size invariant of a written movie atom -------------------------

// Walks the box at `at` (of `length` bytes available) and every container
// below it. Each declared size must be the bytes the box occupies, children
// must fill their parent exactly, and every table's count must match its
// bytes. Returns the number of boxes seen.
inline int checkBoxTree(const Bytes& b, size_t at, size_t length, const std::string& where) {
  using vr::be::fourcc;
  using vr::be::read32;
  EXPECT_GE(length, 8u) << where;
  // EXPECT_GE records a failure but does not stop, so this return keeps the two header reads
  // inside the bytes.
  if (length < 8) return 0;
  const uint32_t size = read32(&b[at]);
  const uint32_t type = read32(&b[at + 4]);
  const std::string name(reinterpret_cast<const char*>(&b[at + 4]), 4);
  const std::string here = where + "/" + name;
  EXPECT_EQ(size, length) << here << ": declared size differs from the bytes it occupies";
  if (size != length) return 0;
  // Offsets count from the start of the box: in the tables below, 8 is version and flags, and 12
  // is the entry count (for stsz, the common size).
  auto word = [&](size_t off) { return read32(&b[at + off]); };
  int boxes = 1;
  switch (type) {
    case fourcc("moov"):
    case fourcc("trak"):
    case fourcc("edts"):
    case fourcc("mdia"):
    case fourcc("minf"):
    case fourcc("dinf"):
    case fourcc("stbl"): {
      size_t off = 8;
      while (off < size) {
        EXPECT_GE(size - off, 8u) << here << ": stray bytes at " << off;
        if (size - off < 8) break;
        const uint32_t childSize = read32(&b[at + off]);
        EXPECT_GE(childSize, 8u) << here << ": child at " << off;
        EXPECT_LE(childSize, size - off) << here << ": child at " << off << " runs past its parent";
        // A child below 8 bytes could stall the walk, and one past its parent would read foreign
        // bytes.
        if (childSize < 8 || childSize > size - off) break;
        boxes += checkBoxTree(b, at + off, childSize, here);
        off += childSize;
      }
      break;
    }
    case fourcc("dref"): {
      size_t off = 16;
      uint32_t entries = 0;
      while (off + 8 <= size) {
        off += read32(&b[at + off]);
        ++entries;
      }
      EXPECT_EQ(off, size) << here;
      EXPECT_EQ(entries, word(12)) << here;
      break;
    }
    // Tables are 16 bytes plus fixed-size entries. The ull suffix makes the product 64-bit: in 32
    // bits, a count of 0x40000000 times 4 would wrap to 0 and match an empty table.
    case fourcc("elst"): EXPECT_EQ(size, 16 + 12ull * word(12)) << here; break;
    case fourcc("stts"):
    case fourcc("ctts"): EXPECT_EQ(size, 16 + 8ull * word(12)) << here; break;
    case fourcc("stss"): EXPECT_EQ(size, 16 + 4ull * word(12)) << here; break;
    case fourcc("stsc"): EXPECT_EQ(size, 16 + 12ull * word(12)) << here; break;
    case fourcc("co64"): EXPECT_EQ(size, 16 + 8ull * word(12)) << here; break;
    case fourcc("stco"): EXPECT_EQ(size, 16 + 4ull * word(12)) << here; break;
    case fourcc("stsz"):
      EXPECT_EQ(size, word(12) == 0 ? 20 + 4ull * word(16) : 20ull) << here;
      break;
    case fourcc("stsd"): {
      size_t off = 16;
      uint32_t entries = 0;
      while (off + 8 <= size) {
        off += read32(&b[at + off]);
        ++entries;
      }
      EXPECT_EQ(off, size) << here;
      EXPECT_EQ(entries, word(12)) << here;
      break;
    }
    // The larger size is version 1, whose two times and duration grow from 4 to 8 bytes each: 108
    // + 12 = 120. The same holds for tkhd and mdhd.
    case fourcc("mvhd"): EXPECT_TRUE(size == 108 || size == 120) << here; break;
    case fourcc("tkhd"): EXPECT_TRUE(size == 92 || size == 104) << here; break;
    case fourcc("mdhd"): EXPECT_TRUE(size == 32 || size == 44) << here; break;
    case fourcc("hdlr"): EXPECT_EQ(size, 34u) << here; break;
    case fourcc("vmhd"): EXPECT_EQ(size, 20u) << here; break;
    case fourcc("smhd"): EXPECT_EQ(size, 16u) << here; break;
    // Other types are counted, and only their size is checked.
    default: break;
  }
  return boxes;
}

// Every track of a parsed movie describes one sample count in all its
// tables: the sizes, the time-to-sample runs, the sample-to-chunk runs over
// the chunk offsets, and the dependency bytes.
inline void expectConsistentTables(const Moov& moov) {
  for (size_t i = 0; i < moov.tracks.size(); ++i) {
    SCOPED_TRACE("track " + std::to_string(i));
    const auto stbl = vr::path(moov.tracks[i], &Trak::mdia, &Mdia::minf, &Minf::stbl);
    // A failed ASSERT returns from this function only: later tracks stay unchecked, but the
    // calling test goes on.
    ASSERT_TRUE(stbl && stbl->stsz && stbl->stts && stbl->stsc && stbl->stco);
    const uint64_t samples = stbl->stsz->numberOfEntries;
    uint64_t timed = 0;
    for (const auto& e : stbl->stts->entries) timed += e.sampleCount;
    EXPECT_EQ(timed, samples);
    EXPECT_EQ(Stbl::samplesInChunks(stbl->stsc->SampleToChunkTable, stbl->stco->chunkOffsetTable.size()), samples);
    if (stbl->sdtp) {
      EXPECT_EQ(stbl->sdtp->Data.size(), samples);
    }
    if (stbl->stss) {
      // Sync samples are numbered from 1, so the last sample's number equals the count and is
      // still valid.
      for (uint32_t n : stbl->stss->syncSampleTable) EXPECT_LE(n, samples);
    }
  }
}

}  // namespace movietree

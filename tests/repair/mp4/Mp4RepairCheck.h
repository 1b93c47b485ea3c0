/*
 * Loads a repaired file whole and follows it from the outside in: the media data header gives the
 * offset of the movie atom, the parsed movie gives the sample tables, and these give the byte
 * range of each sample. Departures are recorded as gtest expectations, which let the check go on,
 * and the outcome is summed up in `Facts`. Where the next step could not be carried out on what
 * was read, the function returns early with `ok` still false.
 */
#pragma once
// Structural checker of a repaired MP4/MOV file: the 64-bit mdat header, the
// movie atom from E to the end, the tables of every track in step, every
// sample inside the media data without overlap, and every video sample made
// of whole length-prefixed NAL units.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media/ByteOrder.h"
#include "media/atoms/Mdia.h"
#include "media/atoms/Minf.h"
#include "media/atoms/Moov.h"
#include "media/atoms/MovieCodes.h"
#include "media/atoms/Stbl.h"
#include "media/atoms/Stco.h"
#include "media/atoms/Stsc.h"
#include "media/atoms/Stsz.h"
#include "media/atoms/Stts.h"

namespace mp4check {

struct TrackFacts {
  uint64_t trackType = 0;
  uint64_t samples = 0;
  uint64_t chunks = 0;
};

struct Facts {
  bool ok = false;
  uint64_t mdatEnd = 0;
  std::vector<TrackFacts> tracks;
};

// A file that cannot be opened gives an empty vector, the same as an empty file.
inline std::vector<uint8_t> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// `lengthSize`: the NAL unit length-prefix size of the video samples.
inline Facts checkRepairedFile(const std::string& path, uint32_t lengthSize = 4) {
  using vr::be::fourcc;
  using vr::be::read32;
  using vr::be::read64;
  Facts facts;
  const std::vector<uint8_t> b = readAll(path);
  EXPECT_GE(b.size(), 24u) << path;
  if (b.size() < 24) return facts;
  EXPECT_EQ(read32(&b[0]), 1u) << path;
  EXPECT_EQ(read32(&b[4]), fourcc("mdat")) << path;
  // The atom starts at offset 0, so its size is also the offset at which it ends and the movie
  // atom begins.
  const uint64_t E = read64(&b[8]);
  facts.mdatEnd = E;
  EXPECT_TRUE(E >= 16 && E + 8 <= b.size()) << path << " E=" << E;
  if (!(E >= 16 && E + 8 <= b.size())) return facts;
  EXPECT_EQ(read32(&b[E]), b.size() - E) << "the movie atom ends at the end of the file";
  EXPECT_EQ(read32(&b[E + 4]), fourcc("moov"));
  auto moov = Moov::initMOOVWithData(std::span<const uint8_t>(b.data() + E, b.size() - E), b.size() - E);
  EXPECT_TRUE(moov) << "the new movie atom parses";
  if (!moov) return facts;

  struct Span {
    uint64_t start, end;
  };
  // Shared by the tracks, so that audio lying over video is found as well as overlap within one
  // track.
  std::vector<Span> spans;
  bool ok = true;
  for (const auto& t : moov->tracks) {
    auto stbl = t && t->mdia && t->mdia->minf ? t->mdia->minf->stbl : nullptr;
    EXPECT_TRUE(stbl && stbl->stsz && stbl->stsc && stbl->stco && stbl->stts);
    if (!(stbl && stbl->stsz && stbl->stsc && stbl->stco && stbl->stts)) return facts;
    const auto& sizes = stbl->stsz->SampleSizeTable;
    // With a nonzero common size the table of single sizes is not consulted, and the count comes
    // from the entry number.
    const uint64_t count = stbl->stsz->sampleSize ? stbl->stsz->numberOfEntries : sizes.size();
    const uint64_t chunks = stbl->stco->chunkOffsetTable.size();
    const auto& runs = stbl->stsc->SampleToChunkTable;
    EXPECT_EQ(Stbl::samplesInChunks(runs, chunks), count) << "stsc runs against stsz, track " << t->trackType;
    uint64_t timed = 0;
    for (const auto& e : stbl->stts->entries) timed += e.sampleCount;
    EXPECT_EQ(timed, count) << "stts against stsz, track " << t->trackType;
    ok = ok && Stbl::samplesInChunks(runs, chunks) == count && timed == count;
    facts.tracks.push_back({t->trackType, count, chunks});

    // Lay the samples out chunk by chunk.
    uint64_t sample = 0;
    for (uint64_t c = 0; c < chunks; ++c) {
      uint32_t perChunk = 0;
      // Chunk numbers in the runs start at 1, `c` at 0. The last run beginning at or before the
      // chunk applies: with 3 samples from chunk 1 and 2 from chunk 4, c = 2 gives 3 and c = 3
      // gives 2.
      for (const auto& r : runs)
        if (r.firstChunk <= c + 1) perChunk = r.samplesPerChunk;
      uint64_t at = stbl->stco->chunkOffsetTable[c];
      for (uint32_t k = 0; k < perChunk && sample < count; ++k, ++sample) {
        const uint64_t size = stbl->stsz->sampleSize ? stbl->stsz->sampleSize : sizes[sample];
        EXPECT_TRUE(at >= 16 && at + size <= E) << "sample " << sample << " inside the media data";
        ok = ok && at >= 16 && at + size <= E;
        if (!(at >= 16 && at + size <= E)) return facts;
        if (t->trackType == vr::kTrackTypeVideo) {
          uint64_t q = at;
          // With 4-byte prefixes, a 20-byte sample holding two units of 6 goes 0, 10, 20 and ends
          // exactly; a second length of 7 ends at 21 and fails. The condition keeps each prefix
          // read inside the sample.
          while (q + lengthSize <= at + size) {
            uint64_t len = 0;
            for (uint32_t i = 0; i < lengthSize; ++i) len = (len << 8) | b[q + i];
            q += lengthSize + len;
          }
          EXPECT_EQ(q, at + size) << "length prefixes of video sample " << sample;
          ok = ok && q == at + size;
        }
        // An empty sample takes no bytes; if kept, it could share its start with a neighbour and
        // be reported as overlap.
        if (size) spans.push_back({at, at + size});
        at += size;
      }
    }
  }
  std::sort(spans.begin(), spans.end(), [](const Span& x, const Span& y) { return x.start < y.start; });
  // With the ranges sorted by start, comparing neighbours is enough.
  for (size_t i = 1; i < spans.size(); ++i) {
    EXPECT_LE(spans[i - 1].end, spans[i].start) << "samples overlap";
    ok = ok && spans[i - 1].end <= spans[i].start;
  }
  facts.ok = ok && read32(&b[E]) == b.size() - E && read32(&b[E + 4]) == fourcc("moov");
  return facts;
}

}  // namespace mp4check

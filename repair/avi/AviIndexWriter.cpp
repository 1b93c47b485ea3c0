#include "repair/avi/RepairFileAvi.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "media/ByteOrder.h"

namespace {

void put4cc(std::vector<uint8_t>& out, const char (&code)[5]) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(code[i]));
}
void put32(std::vector<uint8_t>& out, uint64_t v) {
  const auto b = RepairFileAvi::convertIntToData(v);
  out.insert(out.end(), b.begin(), b.end());
}
void put64(std::vector<uint8_t>& out, uint64_t v) {
  const auto b = RepairFileAvi::convertIntTo8byteData(v);
  out.insert(out.end(), b.begin(), b.end());
}
void putZero(std::vector<uint8_t>& out, size_t n) { out.insert(out.end(), n, 0); }
// A copied piece of fixed length: exactly n bytes, zero where the piece is short.
void putPiece(std::vector<uint8_t>& out, const std::vector<uint8_t>& piece, size_t n) {
  const size_t k = std::min(n, piece.size());
  out.insert(out.end(), piece.begin(), piece.begin() + long(k));
  putZero(out, n - k);
}

}  // namespace

// ---------------------------------------------------------------------------
// Header and indexes of the repaired file

std::vector<uint8_t> RepairFileAvi::headerAndIndexes() {
  const uint64_t vc = videosamplecount, ac = audiosamplecount;
  std::vector<uint8_t> out;
  out.reserve(size_t(baseoffsetforvideo));

  put4cc(out, "RIFF");
  put32(out, RIFFLISTsize);
  put4cc(out, "AVI ");
  put4cc(out, "LIST");
  put32(out, AVILISTsize);
  put4cc(out, "hdrl");
  put4cc(out, "avih");
  // The avih size slot says what is written (56), whatever the damaged file held.
  put32(out, 56);
  std::vector<uint8_t> avihFields(avihdata1.begin() + std::min<long>(4, long(avihdata1.size())),
                                  avihdata1.end());
  putPiece(out, avihFields, 16);
  put32(out, vc);
  putPiece(out, avihdata2, 36);
  // dwStreams: the streams written, whatever the damaged file had.
  vr::le::write32(out.data() + 56, videoOnly ? 1 : 2);

  auto streamList = [&](const char(&type)[5], const char(&indexCode)[5], uint64_t listSize,
                        const std::vector<uint8_t>& codec, const std::vector<uint8_t>& scaleRate,
                        const std::vector<uint8_t>& sampleSize, uint64_t length,
                        uint64_t chunks, const std::vector<uint8_t>& strf, uint64_t indexChunkPos,
                        uint64_t indexSize, uint64_t largestChunk) {
    put4cc(out, "LIST");
    put32(out, listSize);
    put4cc(out, "strl");
    put4cc(out, "strh");
    put32(out, 56);
    put4cc(out, type);
    putPiece(out, codec, 4);
    putZero(out, 12);  // dwFlags, wPriority, wLanguage, dwInitialFrames
    putPiece(out, scaleRate, 8);
    put32(out, 0);         // dwStart
    put32(out, length);    // dwLength
    put32(out, std::max<uint64_t>(0xFFFFFF, largestChunk));  // dwSuggestedBufferSize
    put32(out, 0);         // dwQuality
    putPiece(out, sampleSize, 4);
    putZero(out, 8);  // rcFrame
    put4cc(out, "strf");
    put32(out, strf.size());
    out.insert(out.end(), strf.begin(), strf.end());
    put4cc(out, "indx");
    put32(out, 44);
    vr::le::put16(out, 4);  // wLongsPerEntry
    out.push_back(0);       // bIndexSubType
    out.push_back(0);       // bIndexType: index of indexes
    put32(out, 1);          // nEntriesInUse
    put4cc(out, indexCode);
    putZero(out, 12);
    put64(out, indexChunkPos);
    put32(out, indexSize + 4);
    put64(out, chunks);
  };
  // dwLength counts samples: chunks when the samples have no fixed size,
  // otherwise the data bytes over dwSampleSize (PCM, constant-rate audio).
  auto streamLength = [](const std::vector<uint8_t>& sampleSize, uint64_t count, uint64_t bytes) {
    const uint64_t fixed = sampleSize.size() >= 4 ? fourByteRead(sampleSize.data()) : 0;
    return fixed ? bytes / fixed : count;
  };
  // A chunk larger than the usual buffer size must still fit the buffer a
  // player allocates from the stream header.
  auto largest = [](const std::vector<uint64_t>& sizes, uint64_t count) {
    return count == 0 ? 0 : *std::max_element(sizes.begin() + 1, sizes.begin() + long(count) + 1);
  };
  streamList("vids", "00db", videostrlListsize, videocodec, videoscaleratedata,
             videostrhsamplesizedata, streamLength(videostrhsamplesizedata, vc, videodatasize), vc,
             videostrfdata, ix00location - 8, ix00size, largest(videosamplesizearray, vc));
  if (!videoOnly)
    streamList("auds", "01wb", audiostrlListsize, audiocodec, audioscaleratedata,
               audiostrhsamplesizedata, streamLength(audiostrhsamplesizedata, ac, audiodatasize), ac,
               audiostrfdata, ix01location, ix01size, largest(audiosamplesizearray, ac));

  put4cc(out, "LIST");
  put32(out, movisize);
  put4cc(out, "movi");

  auto standardIndex = [&](const char(&fcc)[5], const char(&chunkId)[5], uint64_t size,
                           uint64_t count, uint64_t base, const std::vector<uint64_t>& sizes) {
    put4cc(out, fcc);
    put32(out, size);
    vr::le::put16(out, 2);  // wLongsPerEntry
    out.push_back(0);       // bIndexSubType
    out.push_back(1);       // bIndexType: index of chunks
    put32(out, count);
    put4cc(out, chunkId);
    put64(out, base);
    put32(out, 0);
    uint64_t offset = 0;
    for (uint64_t k = 1; k <= count; ++k) {
      waitWhilePaused();
      put32(out, offset + 8);  // the chunk's data, after its 8-byte header
      put32(out, sizes[k]);
      offset += sizes[k] + 8;  // chunks are not padded
    }
  };
  standardIndex("ix00", db ? "00db" : "00dc", ix00size, vc, baseoffsetforvideo,
                videosamplesizearray);
  if (!videoOnly) standardIndex("ix01", "01wb", ix01size, ac, baseoffsetforaudio, audiosamplesizearray);
  return out;
}

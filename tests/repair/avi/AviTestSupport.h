#pragma once
// Test helpers for the AVI engine: a builder of small AVI files with chosen
// chunks, a walk over a well-formed file's 'movi' list, and a structural
// check of a repaired file (RIFF and list sizes, the OpenDML indexes and the
// chunks they point at).

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media/ByteOrder.h"
#include "tests/support/FileBytes.h"

namespace vr::avitest {

using vr::test::readAll;
using vr::test::writeAll;

// 64-bit FNV-1a of a whole file, read in large blocks (fine for big files).
inline uint64_t fileHash(const std::string& path) {
  uint64_t h = 1469598103934665603ull;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return 0;
  std::vector<uint8_t> buf(1 << 20);
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0)
    for (size_t i = 0; i < n; ++i) h = (h ^ buf[i]) * 1099511628211ull;
  std::fclose(f);
  return h;
}

inline uint32_t rd32(const std::vector<uint8_t>& f, uint64_t off) {
  return off + 4 <= f.size() ? vr::le::read32(f.data() + off) : 0;
}
inline uint16_t rd16(const std::vector<uint8_t>& f, uint64_t off) {
  return off + 2 <= f.size() ? vr::le::read16(f.data() + off) : 0;
}
inline uint64_t rd64(const std::vector<uint8_t>& f, uint64_t off) {
  return off + 8 <= f.size() ? vr::le::read64(f.data() + off) : 0;
}
inline std::string code(const std::vector<uint8_t>& f, uint64_t off) {
  return off + 4 <= f.size() ? std::string(reinterpret_cast<const char*>(f.data() + off), 4)
                             : std::string();
}

// ---------------------------------------------------------------------------
// Builder of small AVI files: RIFF 'AVI ', a header list with one video and
// one audio stream, an optional JUNK filler, then a 'movi' list whose chunks
// the test chooses, then an optional 'idx1'.

struct AviHeaderOptions {
  std::string videoHandler = "FMP4";
  std::string biCompression = "FMP4";
  bool withAudio = true;
  std::string audioHandler = std::string("\x01\0\0\0", 4);
  uint32_t avihSize = 56;
  uint32_t audioSampleSize = 4;
  uint32_t audioStart = 0;
  uint64_t junkBeforeHeader = 0;  // a JUNK chunk of this data size before the header list
  uint64_t filler = 600000;       // a JUNK chunk of this data size between header and movi
  // A second audio stream (stream 02, MP3 at 48 kHz) after the first.
  bool secondAudio = false;
  uint32_t width = 320, height = 240;
  uint16_t bitCount = 24;
  uint32_t suggestedBufferSize = 0x100000;  // avih
  uint32_t videoSuggestedBufferSize = 0x10000;  // the video strh
};

class AviFileBuilder {
 public:
  explicit AviFileBuilder(const AviHeaderOptions& o = {}) {
    fourcc("RIFF");
    riffSizeAt_ = u32(0);
    fourcc("AVI ");
    if (o.junkBeforeHeader) junk(o.junkBeforeHeader);
    fourcc("LIST");
    const size_t hdrlSizeAt = u32(0);
    fourcc("hdrl");
    fourcc("avih");
    u32(o.avihSize);
    u32(40000);   // dwMicroSecPerFrame
    u32(500000);  // dwMaxBytesPerSec
    u32(0);       // dwPaddingGranularity
    u32(0x10);    // dwFlags
    u32(0);       // dwTotalFrames
    u32(0);       // dwInitialFrames
    u32(o.withAudio ? (o.secondAudio ? 3 : 2) : 1);
    u32(o.suggestedBufferSize);
    u32(o.width);
    u32(o.height);
    zeros(16);
    strl("vids", o.videoHandler, 1, 25, 0, 0, o.videoSuggestedBufferSize, [&] {
      u32(40);  // BITMAPINFOHEADER
      u32(o.width);
      u32(o.height);
      u16(1);
      u16(o.bitCount);
      fourcc(o.biCompression.c_str());
      u32(o.width * o.height * 3);
      zeros(16);
    });
    if (o.withAudio) {
      strl("auds", o.audioHandler, 1, 44100, o.audioStart, o.audioSampleSize, 0x10000, [&] {
        u16(1);  // WAVEFORMATEX, PCM
        u16(2);
        u32(44100);
        u32(176400);
        u16(4);
        u16(16);
      });
    }
    if (o.withAudio && o.secondAudio) {
      strl("auds", std::string("U\0\0\0", 4), 1152, 48000, 0, 0, 0x10000, [&] {
        u16(0x55);  // WAVEFORMATEX, MP3
        u16(2);
        u32(48000);
        u32(16000);
        u16(1);
        u16(0);
        u16(0);
      });
    }
    patch32(hdrlSizeAt, uint32_t(b_.size() - hdrlSizeAt - 4));
    if (o.filler) junk(o.filler);
    fourcc("LIST");
    moviSizeAt_ = u32(0);
    fourcc("movi");
  }

  // A chunk with the given code and size field, dataLen bytes of data (the
  // size field by default) filled with `fill`, then `stray` stray bytes.
  // Returns the offset of its code.
  uint64_t chunk(const char* c, uint32_t sizeField, int64_t dataLen = -1, uint8_t fill = 0xA5,
                 size_t stray = 0) {
    const uint64_t at = b_.size();
    fourcc(c);
    u32(sizeField);
    b_.insert(b_.end(), size_t(dataLen < 0 ? sizeField : uint64_t(dataLen)), fill);
    b_.insert(b_.end(), stray, 0xEE);
    return at;
  }
  void raw(const std::string& bytes) { b_.insert(b_.end(), bytes.begin(), bytes.end()); }
  uint64_t size() const { return b_.size(); }

  std::vector<uint8_t> finish(bool idx1 = true) {
    patch32(moviSizeAt_, uint32_t(b_.size() - moviSizeAt_ - 4));
    if (idx1) {
      fourcc("idx1");
      u32(16);
      fourcc("00dc");
      u32(0x10);
      u32(4);
      u32(10);
    }
    patch32(riffSizeAt_, uint32_t(b_.size() - 8));
    return b_;
  }

  // Low-level pieces, public for tests that lay out odd files.
  void fourcc(const char* c) {
    for (int i = 0; i < 4; ++i) b_.push_back(uint8_t(c[i]));
  }
  size_t u32(uint32_t v) {
    const size_t at = b_.size();
    vr::le::put32(b_, v);
    return at;
  }
  void u16(uint16_t v) { vr::le::put16(b_, v); }
  void zeros(size_t n) { b_.insert(b_.end(), n, 0); }
  void patch32(size_t at, uint32_t v) { vr::le::write32(b_.data() + at, v); }
  void junk(uint64_t n) {
    fourcc("JUNK");
    u32(uint32_t(n));
    zeros(size_t(n));
  }

 private:
  template <class F>
  void strl(const char* type, const std::string& handler, uint32_t scale, uint32_t rate,
            uint32_t start, uint32_t sampleSize, uint32_t suggestedBufferSize, F strf) {
    fourcc("LIST");
    const size_t at = u32(0);
    fourcc("strl");
    fourcc("strh");
    u32(56);
    fourcc(type);
    raw(handler.substr(0, 4));
    zeros(12);
    u32(scale);
    u32(rate);
    u32(start);
    u32(0);  // dwLength
    u32(suggestedBufferSize);
    u32(0xFFFFFFFF);
    u32(sampleSize);
    zeros(8);
    fourcc("strf");
    const size_t strfAt = u32(0);
    strf();
    patch32(strfAt, uint32_t(b_.size() - strfAt - 4));
    patch32(at, uint32_t(b_.size() - at - 4));
  }

  std::vector<uint8_t> b_;
  size_t riffSizeAt_ = 0;
  size_t moviSizeAt_ = 0;
};

// ---------------------------------------------------------------------------
// The chunks of a well-formed AVI file's first 'movi' list (with pad bytes).

struct MoviChunk {
  std::string code;
  uint64_t offset = 0;
  uint32_t size = 0;
};

inline std::vector<MoviChunk> walkMovi(const std::vector<uint8_t>& f) {
  std::vector<MoviChunk> out;
  // Top level of the RIFF: find LIST movi.
  uint64_t pos = 12;
  while (pos + 12 <= f.size()) {
    const uint32_t size = rd32(f, pos + 4);
    if (code(f, pos) == "LIST" && code(f, pos + 8) == "movi") {
      uint64_t p = pos + 12;
      const uint64_t end = std::min<uint64_t>(pos + 8 + size, f.size());
      while (p + 8 <= end) {
        const uint32_t s = rd32(f, p + 4);
        out.push_back({code(f, p), p, s});
        p += 8 + s + (s & 1);
      }
      break;
    }
    pos += 8 + size + (size & 1);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Bytes of a file or of a buffer, read through a cache of large blocks so that
// a repaired file of several GiB can be checked without loading it.

class ByteSource {
 public:
  explicit ByteSource(const std::vector<uint8_t>& bytes) : mem_(&bytes), size_(bytes.size()) {}
  explicit ByteSource(const std::string& path) : f_(std::fopen(path.c_str(), "rb")) {
    if (f_ && std::fseek(f_, 0, SEEK_END) == 0) size_ = uint64_t(std::ftell(f_));
  }
  ~ByteSource() {
    if (f_) std::fclose(f_);
  }
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;

  uint64_t size() const { return size_; }
  uint8_t at(uint64_t off) {
    if (off >= size_) return 0;
    if (mem_) return (*mem_)[off];
    if (off < cacheStart_ || off >= cacheStart_ + cache_.size()) {
      cacheStart_ = off & ~uint64_t(kBlock - 1);
      cache_.resize(size_t(std::min<uint64_t>(kBlock, size_ - cacheStart_)));
      std::fseek(f_, long(cacheStart_), SEEK_SET);
      cache_.resize(std::fread(cache_.data(), 1, cache_.size(), f_));
      if (cache_.empty()) return 0;
    }
    return cache_[off - cacheStart_];
  }
  uint16_t u16(uint64_t off) { return uint16_t(at(off) | (at(off + 1) << 8)); }
  uint32_t u32(uint64_t off) { return uint32_t(u16(off)) | (uint32_t(u16(off + 2)) << 16); }
  uint64_t u64(uint64_t off) { return uint64_t(u32(off)) | (uint64_t(u32(off + 4)) << 32); }
  std::string code(uint64_t off) {
    std::string c(4, '\0');
    for (int i = 0; i < 4; ++i) c[size_t(i)] = char(at(off + uint64_t(i)));
    return c;
  }

 private:
  static constexpr size_t kBlock = size_t(1) << 20;
  const std::vector<uint8_t>* mem_ = nullptr;
  FILE* f_ = nullptr;
  uint64_t size_ = 0;
  std::vector<uint8_t> cache_;
  uint64_t cacheStart_ = 0;
};

// ---------------------------------------------------------------------------
// Structural check of a repaired file (the writer's layout). Returns an empty
// text when the file is sound, otherwise what is wrong.

struct RepairedSummary {
  int streams = 0;  // 2, or 1 for a video-only file (no audio 'strl', no 'ix01')
  uint64_t videoEntries = 0, audioEntries = 0;
  std::string videoIndexCode;
  std::vector<uint64_t> videoChunkOffsets, audioChunkOffsets;  // offsets of the chunks' codes
  uint64_t headerEnd = 0;  // end of the ix01 chunk (= where chunk data starts)
};

// With anyVideoCode, a video chunk may carry either video code ("00db" or
// "00dc") whatever the index names (the scan takes both into one table).
inline std::string checkRepairedStructure(ByteSource& f, RepairedSummary* summary = nullptr,
                                          bool anyVideoCode = false) {
  RepairedSummary s;
  auto fail = [](const std::string& what) { return what; };
  if (f.size() < 12 || f.code(0) != "RIFF" || f.code(8) != "AVI ") return fail("no RIFF AVI");
  if (f.u32(4) != f.size() - 8) return fail("RIFF size is not the file size - 8");
  // Top level: LIST hdrl, LIST movi, and their sizes fill the RIFF exactly.
  if (f.code(12) != "LIST" || f.code(20) != "hdrl") return fail("no hdrl list");
  const uint64_t hdrlEnd = 20 + uint64_t(f.u32(16));
  const uint64_t moviAt = hdrlEnd;
  if (f.code(moviAt) != "LIST" || f.code(moviAt + 8) != "movi") return fail("no movi list");
  const uint64_t moviEnd = moviAt + 8 + uint64_t(f.u32(moviAt + 4));
  if (moviEnd != f.size()) return fail("RIFF children do not add up to the RIFF size");

  // hdrl: avih, then one or two strl lists whose children add up; dwStreams
  // says how many.
  if (f.code(24) != "avih" || f.u32(28) != 56) return fail("avih");
  const int streams = int(f.u32(24 + 8 + 24));
  if (streams != 1 && streams != 2) return fail("avih dwStreams");
  s.streams = streams;
  uint64_t p = 24 + 8 + 56;
  struct Indx {
    std::string id;
    uint64_t offset = 0;
    uint32_t size = 0;
  } indx[2];
  for (int stream = 0; stream < streams; ++stream) {
    if (f.code(p) != "LIST" || f.code(p + 8) != "strl") return fail("strl list");
    const uint64_t end = p + 8 + f.u32(p + 4);
    uint64_t q = p + 12;
    if (f.code(q) != "strh" || f.u32(q + 4) != 56) return fail("strh");
    if (f.code(q + 8) != (stream == 0 ? "vids" : "auds")) return fail("stream type");
    q += 64;
    if (f.code(q) != "strf") return fail("strf");
    q += 8 + f.u32(q + 4);
    if (f.code(q) != "indx" || f.u32(q + 4) != 44) return fail("indx");
    if (f.u16(q + 8) != 4 || f.at(q + 10) != 0 || f.at(q + 11) != 0 || f.u32(q + 12) != 1)
      return fail("indx header");
    indx[stream] = {f.code(q + 16), f.u64(q + 32), f.u32(q + 40)};
    q += 52;
    if (q != end) return fail("strl children do not add up to the list size");
    p = end;
  }
  if (p != hdrlEnd) return fail("hdrl children do not add up to the list size");
  if (indx[0].id != "00db" || (streams == 2 && indx[1].id != "01wb")) return fail("indx chunk ids");

  // movi: ix00, ix01, then the chunks, adding up to the list size.
  const char* ixCodes[2] = {"ix00", "ix01"};
  uint64_t q = moviAt + 12;
  std::vector<std::pair<std::string, std::vector<std::pair<uint64_t, uint32_t>>>> entries(2);
  entries[1].first = "01wb";
  for (int stream = 0; stream < streams; ++stream) {
    if (f.code(q) != ixCodes[stream]) return fail(std::string("no ") + ixCodes[stream]);
    if (indx[stream].offset != q) return fail("indx does not point at its standard index");
    const uint32_t size = f.u32(q + 4);
    // The super index entry's size: the standard index's size field + 4.
    if (indx[stream].size != size + 4) return fail("indx entry size");
    if (f.u16(q + 8) != 2 || f.at(q + 10) != 0 || f.at(q + 11) != 1) return fail("ix header");
    const uint32_t n = f.u32(q + 12);
    if (size != 24 + 8ull * n) return fail("ix size");
    entries[stream].first = f.code(q + 16);
    const uint64_t base = f.u64(q + 20);
    for (uint32_t k = 0; k < n; ++k) {
      const uint64_t e = q + 32 + 8ull * k;
      entries[stream].second.push_back({base + f.u32(e), f.u32(e + 4) & 0x7FFFFFFFu});
    }
    q += 8 + size;
  }
  s.headerEnd = q;
  s.videoIndexCode = entries[0].first;
  if (entries[1].first != "01wb") return fail("ix01 chunk id");
  // Every entry points at the data of a chunk with the indexed code and size,
  // and the chunks follow one another without gaps: video, then audio.
  for (int stream = 0; stream < 2; ++stream) {
    for (auto [dataAt, size] : entries[stream].second) {
      if (dataAt < 8 || dataAt - 8 != q) return fail("index entries are not contiguous chunks");
      const std::string c = f.code(q);
      const bool videoOk = stream == 0 && anyVideoCode && (c == "00db" || c == "00dc");
      if (c != entries[stream].first && !videoOk) return fail("chunk code differs from the index");
      if (f.u32(q + 4) != size) return fail("chunk size differs from the index");
      if (q + 8 + size > moviEnd) return fail("chunk runs past the movi list");
      (stream == 0 ? s.videoChunkOffsets : s.audioChunkOffsets).push_back(q);
      q += 8 + size;
    }
  }
  if (q != moviEnd) return fail("movi children do not add up to the list size");
  s.videoEntries = entries[0].second.size();
  s.audioEntries = entries[1].second.size();
  if (f.u32(24 + 8 + 16) != s.videoEntries) return fail("avih dwTotalFrames");
  if (summary) *summary = s;
  return {};
}

inline std::string checkRepairedStructure(const std::vector<uint8_t>& bytes,
                                          RepairedSummary* summary = nullptr,
                                          bool anyVideoCode = false) {
  ByteSource f(bytes);
  return checkRepairedStructure(f, summary, anyVideoCode);
}

}  // namespace vr::avitest

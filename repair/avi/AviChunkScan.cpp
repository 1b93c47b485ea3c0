#include "repair/avi/RepairFileAvi.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "media/ByteOrder.h"
#include "repair/avi/AviCodes.h"

using vr::avi::chunkKind;
using vr::avi::isCode;
using vr::avi::kBlock;

namespace {

// Bit k of masks[i] is set when a chunk code may start at w[64 * i + k]
// ("0", then "0" or "1", then "d" or "w"), for the 1 KiB block at w (which
// holds at least three bytes more). Such bytes are rare in compressed data,
// so the scan looks only at these positions.
using ZeroMaskFn = void (*)(const uint8_t* w, uint64_t* masks);

void zeroMasksPortable(const uint8_t* w, uint64_t* masks) {
  for (size_t i = 0; i < kBlock / 64; ++i) {
    uint64_t bits = 0;
#if defined(__SSE2__)
    const __m128i c0 = _mm_set1_epi8('0'), c1 = _mm_set1_epi8('1');
    const __m128i cd = _mm_set1_epi8('d'), cw = _mm_set1_epi8('w');
    for (size_t k = 0; k < 4; ++k) {
      const uint8_t* at = w + 64 * i + 16 * k;
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 2));
      const __m128i m = _mm_and_si128(
          _mm_cmpeq_epi8(a, c0),
          _mm_and_si128(_mm_or_si128(_mm_cmpeq_epi8(b, c0), _mm_cmpeq_epi8(b, c1)),
                        _mm_or_si128(_mm_cmpeq_epi8(c, cd), _mm_cmpeq_epi8(c, cw))));
      bits |= uint64_t(uint32_t(_mm_movemask_epi8(m))) << (16 * k);
    }
#else
    for (size_t k = 0; k < 64; ++k) {
      const uint8_t* at = w + 64 * i + k;
      bits |= uint64_t(at[0] == '0' && (at[1] == '0' || at[1] == '1') && (at[2] == 'd' || at[2] == 'w')) << k;
    }
#endif
    masks[i] = bits;
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) void zeroMasksAvx2(const uint8_t* w, uint64_t* masks) {
  const __m256i c0 = _mm256_set1_epi8('0'), c1 = _mm256_set1_epi8('1');
  const __m256i cd = _mm256_set1_epi8('d'), cw = _mm256_set1_epi8('w');
  for (size_t i = 0; i < kBlock / 32; ++i) {
    const uint8_t* at = w + 32 * i;
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 2));
    const __m256i m = _mm256_and_si256(
        _mm256_cmpeq_epi8(a, c0),
        _mm256_and_si256(_mm256_or_si256(_mm256_cmpeq_epi8(b, c0), _mm256_cmpeq_epi8(b, c1)),
                         _mm256_or_si256(_mm256_cmpeq_epi8(c, cd), _mm256_cmpeq_epi8(c, cw))));
    const uint64_t half = uint32_t(_mm256_movemask_epi8(m));
    if (i % 2 == 0)
      masks[i / 2] = half;
    else
      masks[i / 2] |= half << 32;
  }
}
#endif

ZeroMaskFn chooseZeroMasks() {
#if defined(__x86_64__) && defined(__GNUC__)
  if (__builtin_cpu_supports("avx2")) return zeroMasksAvx2;
#endif
  return zeroMasksPortable;
}

// Calls f(p) for every position p of a 1 KiB block (w holds at least three
// bytes more) that starts a chunk code, in order; f returns false to end the
// walk.
template <class F>
void forEachCandidate(const uint8_t* w, F&& f) {
  static_assert(kBlock % 64 == 0);
  static const ZeroMaskFn zeroMasks = chooseZeroMasks();
  uint64_t masks[kBlock / 64];
  zeroMasks(w, masks);
  for (size_t i = 0; i < kBlock / 64; ++i) {
    for (uint64_t bits = masks[i]; bits; bits &= bits - 1) {
      const size_t p = 64 * i + size_t(__builtin_ctzll(bits));
      if (chunkKind(w + p) && !f(p)) return;
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Chunk scan

void RepairFileAvi::recordChunk(bool video, uint64_t offset, uint64_t size) {
  // 8 header bytes and one 8-byte index entry per chunk. Once a chunk does
  // not fit below the limit, no later one is taken: the repaired file holds
  // the chunks up to that point.
  if (leftOutChunks_ > 0 || projectedOutputSize_ + size + 16 >= outputLimit_) {
    ++leftOutChunks_;
    leftOutBytes_ += size + 8;
    return;
  }
  auto& sizes = video ? videosamplesizearray : audiosamplesizearray;
  auto& offsets = video ? videosampleoffsetarray : audiosampleoffsetarray;
  auto& count = video ? videosamplecount : audiosamplecount;
  sizes.push_back(size);
  offsets.push_back(offset);
  ++count;
  projectedOutputSize_ += size + 16;
}

// What may follow a chunk in a well-formed file: a chunk of a stream the
// header declares ('NNdc', 'NNdb', 'NNwb', 'NNpc', 'NNtx'), a stream's
// standard index ('ixNN'), the file's index, a list, filler, or the next
// RIFF part of an OpenDML file.
bool RepairFileAvi::isFollowingCode(const uint8_t* p) const {
  auto stream = [this](const uint8_t* d) {
    return d[0] >= '0' && d[0] <= '9' && d[1] >= '0' && d[1] <= '9' &&
           uint32_t(d[0] - '0') * 10 + uint32_t(d[1] - '0') < streamCount_;
  };
  if (stream(p))
    return (p[2] == 'd' && (p[3] == 'c' || p[3] == 'b')) || (p[2] == 'w' && p[3] == 'b') ||
           (p[2] == 'p' && p[3] == 'c') || (p[2] == 't' && p[3] == 'x');
  if (p[0] == 'i' && p[1] == 'x') return stream(p + 2);
  return isCode(p, "JUNK") || isCode(p, "LIST") || isCode(p, "idx1") || isCode(p, "RIFF");
}

// The bounds on a chunk's size, from the file's own headers: twice the
// largest of the suggested buffer sizes and the picture's raw size (video) or
// one second of audio (audio). A picture of a busy scene at the highest
// quality comes close to its raw size, and a suggested buffer size is often
// written before the largest chunk is known.
void RepairFileAvi::computeChunkLimits() {
  const uint64_t declared = fourByteRead(avihdata2.data() + 4);  // dwStreams
  const uint64_t fileBuffer = fourByteRead(avihdata2.data() + 8);  // dwSuggestedBufferSize
  streamCount_ = uint32_t(std::clamp<uint64_t>(std::max<uint64_t>(declared, streamHeadersMet_), 2, 100));
  uint64_t picture = 0;
  if (videostrfdata.size() >= 16) {  // BITMAPINFOHEADER: biWidth, biHeight, biBitCount
    const uint64_t width = fourByteRead(videostrfdata.data() + 4);
    const int64_t height = int32_t(fourByteRead(videostrfdata.data() + 8));
    const uint64_t bits = vr::le::read16(videostrfdata.data() + 14);
    const uint64_t bytesPerPixel = bits >= 1 && bits <= 64 ? (bits + 7) / 8 : 4;
    const uint64_t rows = uint64_t(height < 0 ? -height : height);
    if (width <= 65536 && rows <= 65536) picture = width * rows * bytesPerPixel;
  }
  const uint64_t byteRate = audiostrfdata.size() >= 12 ? fourByteRead(audiostrfdata.data() + 8) : 0;
  auto bound = [](uint64_t a, uint64_t b, uint64_t c) {
    return std::clamp<uint64_t>(2 * std::max({a, b, c}), kMaxChunkSize, kMaxChunkSizeCap);
  };
  videoChunkLimit_ = bound(fileBuffer, videoSuggestedBuffer_, picture);
  audioChunkLimit_ = bound(fileBuffer, audioSuggestedBuffer_, byteRate);
}

// The ends of the RIFF parts as their headers declare them, from the first
// part at the start of the file on, each next part where the one before it
// ends; the end of the file closes the list.
void RepairFileAvi::findPartEnds(vr::AviReader& file) {
  constexpr int kMaxParts = 4096;
  const uint64_t z = file.size();
  partEnds_.clear();
  zeroRun_ = {};
  uint64_t at = 0;
  for (int k = 0; k < kMaxParts; ++k) {
    uint8_t h[8];
    if (file.readAt(at, h, sizeof h) < sizeof h || !isCode(h, "RIFF")) break;
    const uint64_t end = at + 8 + fourByteRead(h + 4);
    if (end >= z) break;
    partEnds_.push_back(end);
    at = end + (end & 1);
  }
  partEnds_.push_back(z);
}

// True when the chunk [x, end) lies inside one RIFF part (or after the last
// declared one) and the bytes from two after its end (one or two pad or stray
// bytes are allowed) to the end of that part or of the file are all zero.
bool RepairFileAvi::zerosToPartEnd(vr::AviReader& file, uint64_t x, uint64_t end) {
  const uint64_t partEnd = *std::upper_bound(partEnds_.begin(), partEnds_.end(), x);
  if (end > partEnd) return false;
  const uint64_t from = std::min(end + 2, partEnd);
  // The chunks come in order of their offsets: the run checked last tells
  // most of them at once.
  if (zeroRun_.partEnd == partEnd) {
    if (zeroRun_.allZero && from >= zeroRun_.from) return true;
    if (!zeroRun_.allZero && from <= zeroRun_.to) return false;
  }
  constexpr size_t kPiece = 64 * 1024;
  uint8_t piece[kPiece];
  for (uint64_t at = from; at < partEnd; at += kPiece) {
    if (stopflag()) return false;
    const size_t n = size_t(std::min<uint64_t>(kPiece, partEnd - at));
    file.peek(at, piece, n);
    const uint8_t* nonzero = std::find_if(piece, piece + n, [](uint8_t c) { return c != 0; });
    if (nonzero != piece + n) {
      zeroRun_ = {partEnd, from, at + uint64_t(nonzero - piece), false};
      return false;
    }
  }
  zeroRun_ = {partEnd, from, partEnd, true};
  return true;
}

bool RepairFileAvi::scanChunks(vr::AviReader& file) {
  const uint64_t z = file.size();
  const uint64_t blocks = z < kBlock + 1 ? 1 : (z + kBlock - 1) / kBlock;
  projectedOutputSize_ = headerSize();
  computeChunkLimits();
  findPartEnds(file);
  uint64_t takenEnd = 0;  // the end of the chunk taken last that reaches furthest
  for (uint64_t b = 0; b < blocks; ++b) {
    if (stopflag()) return false;
    waitWhilePaused();
    const uint64_t start = b * kBlock;
    // The block's positions plus the size field of a code at its last one.
    const uint8_t* w = file.window(start, kBlock + 8);
    sendProgress(70);
    bool goOn = true;
    forEachCandidate(w, [&](size_t p) {
      const int kind = chunkKind(w + p);
      if (!kind || (kind == 2 && videoOnly)) return true;
      // The flags are polled at every position; only a position holding a
      // code can change anything, so polling there is the same.
      if (stopflag()) return goOn = false;
      waitWhilePaused();
      const uint64_t x = start + p;
      videosamplesize = fourByteRead(w + p + 4);
      if (videosamplesize == 0) return true;
      // A chunk counts only when another chunk code starts within the next
      // three bytes after it (one or two pad or stray bytes are allowed), or
      // the file ends there. Zeros that run from there to the end of the file
      // or of the RIFF part count as that end (a wiped index, or space the
      // recorder reserved and never wrote), for a chunk that does not lie
      // inside one taken before it; zeros that other bytes follow are
      // damage, which may have taken the chunk's own end too.
      const uint64_t end = x + 8 + videosamplesize;
      uint8_t next[6];
      file.peek(end, next, sizeof next);
      if ((end > z || z - end > 2) && !isFollowingCode(next) && !isFollowingCode(next + 1) &&
          !isFollowingCode(next + 2) && (x < takenEnd || !zerosToPartEnd(file, x, end)))
        return true;
      if (videosamplesize > (kind == 1 ? videoChunkLimit_ : audioChunkLimit_)) {
        if (oversizedChunks_++ == 0) {
          oversizedOffset_ = x;
          oversizedSize_ = videosamplesize;
        }
        return true;
      }
      recordChunk(kind == 1, x, videosamplesize);
      takenEnd = std::max(takenEnd, end);
      return true;
    });
    if (!goOn) return false;
  }
  return true;
}

#include "repair/avi/RepairFileAvi.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string_view>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "media/ByteOrder.h"
#include "media/Log.h"
#include "repair/FileIo.h"
#include "repair/PathCheck.h"
#include "repair/RepairError.h"
#include "repair/RepairTexts.h"

namespace {

constexpr uint64_t kBlock = 1024;
constexpr size_t kScanWindow = 3072;
constexpr int kHeaderBlocks = 50;
constexpr int kValidityBlocks = 10;

bool isCode(const uint8_t* p, const char (&code)[5]) { return std::memcmp(p, code, 4) == 0; }

bool allZero(const std::vector<uint8_t>& v) {
  return std::all_of(v.begin(), v.end(), [](uint8_t b) { return b == 0; });
}

// The codes the scan takes as chunks: "00db", "00dc" (video) and "01wb" (audio).
// Returns 1 for video, 2 for audio, 0 otherwise.
int chunkKind(const uint8_t* p) {
  if (p[0] != '0') return 0;
  if (p[1] == '0' && p[2] == 'd' && (p[3] == 'b' || p[3] == 'c')) return 1;
  if (p[1] == '1' && p[2] == 'w' && p[3] == 'b') return 2;
  return 0;
}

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

// A four-character code as its characters when all four are printable,
// otherwise its little-endian value in hex ("0x00000001"): attribute texts
// and log lines never carry raw bytes.
std::string codeText(const std::vector<uint8_t>& bytes) {
  if (bytes.size() == 4 &&
      std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b >= 0x20 && b < 0x7F; }))
    return std::string(bytes.begin(), bytes.end());
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", unsigned(bytes.size() >= 4 ? vr::le::read32(bytes.data()) : 0));
  return hex;
}

// True when the four bytes of `code` are anywhere in the file.
bool fileHolds(vr::AviReader& file, const char (&code)[5]) {
  const size_t step = file.windowCapacity() - 3;
  for (uint64_t off = 0; off < file.size(); off += step) {
    const size_t n = size_t(std::min<uint64_t>(file.windowCapacity(), file.size() - off));
    const uint8_t* w = file.window(off, n);
    if (std::search(w, w + n, code, code + 4) != w + n) return true;
  }
  return false;
}

bool sameFile(int fd, const std::string& path) {
  struct stat a {}, b {};
  return ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

// Gathered writes of one region of the output file (the video chunks, the
// audio chunks), each at its own running position. The pieces point into the
// read window and are written with one pwritev per batch, so chunk data is
// not copied in user space; the caller flushes before the window moves.
class RegionWriter {
 public:
  RegionWriter(int fd, uint64_t pos) : fd_(fd), pos_(pos) {}
  bool add(const uint8_t* p, size_t n) {
    if (!ok_) return false;
    if (!iov_.empty() && static_cast<const uint8_t*>(iov_.back().iov_base) + iov_.back().iov_len == p) {
      iov_.back().iov_len += n;
    } else {
      if (iov_.size() == kMaxIov && !flush()) return false;
      iov_.push_back({const_cast<uint8_t*>(p), n});
    }
    return true;
  }
  bool flush() {
    size_t first = 0;
    while (ok_ && first < iov_.size()) {
      const int count = int(std::min(iov_.size() - first, kMaxIov));
      const ssize_t w = ::pwritev(fd_, iov_.data() + first, count, off_t(pos_));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok_ = false;
        break;
      }
      pos_ += uint64_t(w);
      // Drop what was written, including part of a piece.
      size_t left = size_t(w);
      while (left > 0 && first < iov_.size()) {
        if (left >= iov_[first].iov_len) {
          left -= iov_[first].iov_len;
          ++first;
        } else {
          iov_[first].iov_base = static_cast<uint8_t*>(iov_[first].iov_base) + left;
          iov_[first].iov_len -= left;
          left = 0;
        }
      }
    }
    iov_.clear();
    return ok_;
  }
  void discard() { iov_.clear(); }

 private:
  static constexpr size_t kMaxIov = 1024;
  int fd_;
  uint64_t pos_;
  std::vector<struct iovec> iov_;
  bool ok_ = true;
};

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

// Normalises a 1-based table pair to hold `count` entries (a table never
// holds fewer entries than its count says).
uint64_t usableCount(uint64_t count, const std::vector<uint64_t>& sizes,
                     const std::vector<uint64_t>& offsets) {
  const uint64_t have = std::min(sizes.size(), offsets.size());
  return have == 0 ? 0 : std::min(count, uint64_t(have - 1));
}

}  // namespace

RepairFileAvi::RepairFileAvi()
    : avihdata1(20, 0),
      avihdata2(36, 0),
      videocodec(4, 0),
      audiocodec(4, 0),
      videoscaleratedata(8, 0),
      audioscaleratedata(8, 0),
      videoscaledata(4, 0),
      audioscaledata(4, 0),
      videostrhsamplesizedata(4, 0),
      audiostrhsamplesizedata(4, 0),
      videostrfcodecdata(4, 0),
      audiostrfcodecdata(4, 0),
      videosamplesizearray(1, 0),
      videosampleoffsetarray(1, 0),
      audiosamplesizearray(1, 0),
      audiosampleoffsetarray(1, 0) {}

RepairFileAvi::~RepairFileAvi() = default;

uint32_t RepairFileAvi::fourByteRead(const uint8_t* bytes) { return vr::le::read32(bytes); }

std::vector<uint8_t> RepairFileAvi::convertIntToData(uint64_t value) {
  std::vector<uint8_t> out;
  vr::le::put32(out, uint32_t(value));
  return out;
}

std::vector<uint8_t> RepairFileAvi::convertIntTo8byteData(uint64_t value) {
  std::vector<uint8_t> out;
  vr::le::put64(out, uint64_t(uint32_t(value)));
  return out;
}

void RepairFileAvi::waitWhilePaused() {
  while (pauseRepairingAVI()) sleeper_(1.0);
}

void RepairFileAvi::sendError(int32_t code, const std::string& detail) {
  if (!detail.empty()) vr::log("AVI job: error " + std::to_string(code) + ": " + detail);
  if (delegate_)
    delegate_->repairFileDidFailWithError(RepairError::make(code, vr::repairErrorText(code), detail));
}
void RepairFileAvi::sendTask(const char* task) {
  if (delegate_) delegate_->repairFileDidStartPerformingTask(task);
}
void RepairFileAvi::sendProgress(int32_t percent) {
  if (delegate_) delegate_->repairFileCurrentTaskProgress(percent);
}
void RepairFileAvi::sendAttribute(const char* key, const std::string& value) {
  if (delegate_) delegate_->repairFileAttribute(key, value);
}

// ---------------------------------------------------------------------------
// Validity check

bool RepairFileAvi::fileValidityCheckAtPath(const std::string& path) {
  db = false;
  vr::AviReader file(1);
  if (!file.open(path) || file.size() < kBlock) return false;
  static constexpr const char* kCodes[] = {"00db", "00dc", "00wb", "AVI ", "LIST", "RIFF",
                                           "avih", "hdrl", "indx", "movi", "strl", "strh"};
  std::vector<uint8_t> block(kBlock);
  for (int i = 0; i < kValidityBlocks; ++i) {
    file.readAt(uint64_t(i) * kBlock, block.data(), block.size());
    // Each block is judged alone: a code across a block boundary is not seen.
    for (size_t j = 0; j + 4 <= kBlock; ++j) {
      for (const char* code : kCodes) {
        if (std::memcmp(block.data() + j, code, 4) == 0) {
          db = std::strcmp(code, "00db") == 0;
          return true;
        }
      }
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// The job

void RepairFileAvi::analyseHeaderCode(vr::AviReader& file, uint64_t x, const uint8_t* code) {
  // The pieces are those of the first video and the first audio stream: a
  // further stream's header (a second audio track) leaves them as they are,
  // since its chunks are not taken.
  if ((isCode(code, "vids") && videocodecfound && videostrfcodecfound) ||
      (isCode(code, "auds") && audiocodecfound && audiostrfcodecfound)) {
    vr::log("AVI header: the stream header at " + std::to_string(x) +
            " is a further stream's; its chunks are left out");
    return;
  }
  auto piece = [&](uint64_t off, size_t n) {
    std::vector<uint8_t> v(n);
    file.readAt(x + off, v.data(), n);
    return v;
  };
  // The stream format follows its size field; it holds at most the bytes the
  // file still has, and its recorded size is what was read.
  auto strf = [&](uint64_t& size, std::vector<uint8_t>& data, bool& tooLarge) {
    const std::vector<uint8_t> field = piece(60, 4);
    const uint64_t declared = fourByteRead(field.data());
    const uint64_t start = x + 64;
    const uint64_t n = start < file.size() ? std::min(declared, file.size() - start) : 0;
    // A format that big cannot be part of a repaired file below 4 GiB: it is
    // not read, and the writer fails the job.
    tooLarge = n + 436 >= kOutputLimit;
    data.assign(tooLarge ? 0 : size_t(n), 0);
    data.resize(file.readAt(start, data.data(), data.size()));
    size = data.size();
  };

  if (isCode(code, "vids")) {
    vidsMet_ = true;
    videocodec = piece(4, 4);
    const std::string text = codeText(videocodec);
    sendAttribute(vr::kAttrVideo, text);
    videocodecfound = !allZero(videocodec);
    if (videocodecfound) vr::log("Video codec =" + text);
    videoscaleratedata = piece(20, 8);
    videoscaledata = piece(28, 4);
    videoSuggestedBuffer_ = fourByteRead(piece(36, 4).data());
    videostrhsamplesizedata = piece(44, 4);
    strf(videostrfsize, videostrfdata, videostrfTooLarge_);
    videostrfcodecdata = piece(80, 4);
    videostrfcodecfound = !allZero(videostrfcodecdata);
  } else if (isCode(code, "auds")) {
    audsMet_ = true;
    audiocodec = piece(4, 4);
    const std::string text = codeText(audiocodec);
    sendAttribute(vr::kAttrAudio, text);
    audiocodecfound = true;
    vr::log("Audio codec =" + text);
    audioscaleratedata = piece(20, 8);
    audioscaledata = piece(28, 4);
    audioSuggestedBuffer_ = fourByteRead(piece(36, 4).data());
    audiostrhsamplesizedata = piece(44, 4);
    strf(audiostrfsize, audiostrfdata, audiostrfTooLarge_);
    audiostrfcodecdata = piece(80, 4);
    audiostrfcodecfound = !allZero(audiostrfcodecdata);
  } else if (isCode(code, "avih")) {
    avihMet_ = true;
    avihdata1 = piece(4, 20);
    avihscaleratedatafound = avihdata1[0] != 0 || avihdata1[1] != 0;
    if (!avihscaleratedatafound) vr::log("NOT FOUND");
    avihdata2 = piece(28, 36);
  }
}

void RepairFileAvi::retrieveAudioVideoSamplesForFileAtPath(const std::string& corrupt,
                                                           const std::string& repaired) {
  // The job keeps its engine alive until it returns.
  const auto keepAlive = weak_from_this().lock();

  videosamplesize = 0;
  videosamplecount = 0;
  audiosamplecount = 0;
  videosamplesizearray.assign(1, 0);
  videosampleoffsetarray.assign(1, 0);
  audiosamplesizearray.assign(1, 0);
  audiosampleoffsetarray.assign(1, 0);
  leftOutChunks_ = 0;
  leftOutBytes_ = 0;
  oversizedChunks_ = 0;
  videoOnly = false;
  moviMet_ = false;
  streamHeadersMet_ = 0;

  // Only a regular file that can be read: a named pipe is refused at once.
  vr::AviReader file(std::max(readWindow_, size_t(kBlock + 8)));
  unreadable_.clear();
  file.setUnreadableRecord(&unreadable_);
  std::string problem;
  if (!file.adopt(vr::openReadableFile(corrupt, &problem))) {
    sendError(vr::kCorruptFileUnreadable, problem);
    return;
  }

  // The output is opened here, once: the writer writes through this
  // descriptor. A job stopped before it gets here (the interface may have
  // removed the file meanwhile) opens nothing; one stopped while it opened
  // lets go of the file again.
  jobOutput_ = true;
  if (!stopflag()) {
    problem = openOutput(repaired, file);
    if (!problem.empty()) {
      sendError(vr::kCanNotWriteRepairedFile, problem);
      return;
    }
    if (stopflag()) dropOutput(false);
  }

  const uint64_t z = file.size();

  // Header analysis over the first 50 KiB: one read, then one 3 KiB window
  // per 1 KiB block as the layout has them.
  std::vector<uint8_t> head(size_t(kHeaderBlocks - 1) * kBlock + kScanWindow);
  file.readAt(0, head.data(), head.size());
  bool headersFound = false;
  std::vector<uint8_t> window(kScanWindow);
  for (int b = 1; b <= kHeaderBlocks && !headersFound; ++b) {
    if (stopflag()) break;
    waitWhilePaused();
    const uint64_t start = uint64_t(b - 1) * kBlock;
    // The last block holds only z mod 1024 bytes.
    const size_t len = b == kHeaderBlocks ? size_t(z % kBlock) : kScanWindow;
    std::fill(window.begin(), window.end(), 0);
    std::memcpy(window.data(), head.data() + start, len);
    sendTask(vr::kTaskAnalyzingTheFile);
    sendProgress(10);
    for (size_t p = 0; p < kBlock; ++p) {
      const uint8_t* code = window.data() + p;
      // The 'movi' list after the video stream header ends the header list.
      if (isCode(code, "movi") && vidsMet_) moviMet_ = true;
      if (!isCode(code, "vids") && !isCode(code, "auds") && !isCode(code, "avih")) continue;
      // The flags are polled at every position; only a position holding a code
      // can change anything, so polling there is the same.
      if (stopflag()) break;
      waitWhilePaused();
      analyseHeaderCode(file, start + p, code);
    }
    const bool videoFound = avihscaleratedatafound && videocodecfound && videostrfcodecfound;
    const bool audioFound = audiocodecfound && audiostrfcodecfound;
    // A recording without sound (a screen capture, a timelapse) has no audio
    // stream header before its 'movi' list: its video is repaired alone.
    const bool noAudio = !audsMet_ && (moviMet_ || b == kHeaderBlocks);
    if (videoFound && (audioFound || noAudio) && z > kMinRepairableSize) {
      videoOnly = !audioFound;
      if (videoOnly) vr::log("AVI header: no audio stream header; the video stream is repaired alone");
      sendAttribute(vr::kAttrTrack, videoOnly ? "1" : "2");
      vr::log("Break");
      headersFound = true;
    }
  }
  if (!headersFound) {
    dropOutput(false);
    // Headers in sectors that cannot be read are no damage to the layout:
    // the read error is what the user needs to know.
    if (const std::string why = headerReadProblem(file, head.size()); !why.empty() && !stopflag()) {
      sendError(vr::kCorruptFileUnreadable, why);
      return;
    }
    sendError(vr::kCanNotRepairFile,
              stopflag() ? "stopped before the headers were found" : headerProblem(z, head));
    return;
  }

  // Every stream header of the header list counts for the stream numbers the
  // scan accepts, also those past where the analysis stopped (the main
  // header's stream count may be damaged).
  constexpr std::string_view kMovi = "movi", kStrh = "strh";
  const auto moviAt = std::search(head.begin(), head.end(), kMovi.begin(), kMovi.end());
  for (auto at = head.begin(); (at = std::search(at, moviAt, kStrh.begin(), kStrh.end())) != moviAt; ++at)
    ++streamHeadersMet_;

  sendTask(vr::kTaskLocatingForks);
  sendProgress(50);
  const bool scanned = scanChunks(file);
  if (oversizedChunks_ > 0)
    vr::log("AVI scan: " + std::to_string(oversizedChunks_) +
            " chunks left out: larger than their stream's bound (video " + std::to_string(videoChunkLimit_) +
            " bytes, audio " + std::to_string(audioChunkLimit_) + " bytes); the first at " +
            std::to_string(oversizedOffset_) + ", " + std::to_string(oversizedSize_) + " bytes");
  if (leftOutChunks_ > 0)
    vr::log("AVI scan: " + std::to_string(leftOutChunks_) + " chunks (" + std::to_string(leftOutBytes_) +
            " bytes) left out: the repaired file stays below " + std::to_string(outputLimit_) +
            " bytes, the limit of its 32-bit sizes");
  if (scanned && videosamplecount == 0 && audiosamplecount == 0 && leftOutChunks_ == 0) {
    dropOutput(false);
    std::string why = "no chunk found: no '00db', '00dc' or '01wb' chunk followed by another chunk";
    if (!fileHolds(file, "movi")) why += "; no 'movi' list in the file";
    sendError(vr::kCanNotRepairFile, why);
    return;
  }
  constructRIFFListWithFileHandle(file, repaired);
}

// The first bytes of the header analysis that could not be read, in the
// system's words; empty when all of them were read.
std::string RepairFileAvi::headerReadProblem(vr::AviReader& file, uint64_t headSize) const {
  for (const auto& [from, to] : unreadable_.ranges()) {
    if (from >= headSize) break;
    uint8_t byte;
    int error = 0;
    vr::preadFully(file.fd(), from, &byte, 1, &error);
    return "the header could not be read (bytes " + std::to_string(from) + " to " + std::to_string(to) + "): " +
           (error != 0 ? std::strerror(error) : "the file is shorter than when it was opened");
  }
  return {};
}

// Which test of the header analysis failed, for error 107.
std::string RepairFileAvi::headerProblem(uint64_t z, const std::vector<uint8_t>& head) const {
  if (z == 0) return "the file is empty";
  if (z <= kMinRepairableSize)
    return "the file holds " + std::to_string(z) + " bytes; a file to repair holds more than " +
           std::to_string(kMinRepairableSize);
  std::vector<std::string> found;
  if (!isCode(head.data(), "RIFF") || !isCode(head.data() + 8, "AVI "))
    found.push_back("no 'RIFF'/'AVI ' form at its start");
  if (!avihMet_)
    found.push_back("no main header ('avih') in the first 50 KiB");
  else if (!avihscaleratedatafound)
    found.push_back("the main header ('avih') has a size field whose low bytes are 0");
  if (!vidsMet_) {
    found.push_back("no video stream header ('vids') in the first 50 KiB");
  } else {
    if (!videocodecfound) found.push_back("the video stream header names no codec (fccHandler 0)");
    if (!videostrfcodecfound) found.push_back("the video stream format names no codec (biCompression 0)");
  }
  // Without an audio stream header the video is repaired alone; a header
  // that is there must be whole.
  if (audsMet_ && !audiostrfcodecfound)
    found.push_back("the audio stream format is 0 in its bytes 16 to 19");
  std::string out;
  for (const auto& f : found) out += (out.empty() ? "" : "; ") + f;
  return out;
}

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

// Bytes of the repaired file before its first chunk: the header list and
// the standard indexes of no chunks.
uint64_t RepairFileAvi::headerSize() const {
  return videoOnly ? 268 + videostrfdata.size() : 436 + videostrfdata.size() + audiostrfdata.size();
}

bool RepairFileAvi::scanChunks(vr::AviReader& file) {
  const uint64_t z = file.size();
  const uint64_t blocks = z < kBlock + 1 ? 1 : (z + kBlock - 1) / kBlock;
  projectedOutputSize_ = headerSize();
  computeChunkLimits();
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
      // the file ends there.
      const uint64_t end = x + 8 + videosamplesize;
      uint8_t next[6];
      file.peek(end, next, sizeof next);
      if ((end > z || z - end > 2) && !isFollowingCode(next) && !isFollowingCode(next + 1) &&
          !isFollowingCode(next + 2))
        return true;
      if (videosamplesize > (kind == 1 ? videoChunkLimit_ : audioChunkLimit_)) {
        if (oversizedChunks_++ == 0) {
          oversizedOffset_ = x;
          oversizedSize_ = videosamplesize;
        }
        return true;
      }
      recordChunk(kind == 1, x, videosamplesize);
      return true;
    });
    if (!goOn) return false;
  }
  return true;
}

// The output file: a new, empty file that takes the path's place when the
// writer commits it. Returns what went wrong, or nothing.
std::string RepairFileAvi::openOutput(const std::string& repaired, const vr::AviReader& damaged) {
  dropOutput(false);
  if (damaged.isOpen() && sameFile(damaged.fd(), repaired)) return "the output path is the damaged file";
  std::string problem;
  auto out = vr::OutputFile::create(
      repaired, privateOutput_ ? vr::OutputFile::NewFile::kPrivate : vr::OutputFile::NewFile::kShared, &problem);
  if (!out) return "cannot create the repaired file: " + problem;
  // Written at offsets, front to back with the indexes first: a device or
  // pipe at the path is no place for it.
  if (out->direct()) return "the output path is not a regular file";
  outFd_ = out->fd();
  output_ = std::move(out);
  return {};
}

// Names the written file at the output path (after syncing it); false with
// `*problem` when it cannot, the file then gone.
bool RepairFileAvi::closeOutput(std::string* problem) {
  if (!output_) return true;
  std::string why;
  const bool ok = output_->commit(&why);
  if (!ok) vr::log("AVI writer: " + why);
  if (problem) *problem = why;
  output_.reset();
  outFd_ = -1;
  return ok;
}

// A stopped job's output: the header, indexes and chunks written, named
// like a complete one, but only where the output path still names what it
// named at the start of the job (the interface removes the file when it
// resets after a stop: a job that runs on then never makes it again).
void RepairFileAvi::closeStoppedOutput() {
  if (output_ && output_->pathUnchanged()) closeOutput();
  dropOutput(false);
}

// Lets go of the output without naming it: whatever stood at the output
// path stays (written or not, the new file goes).
void RepairFileAvi::dropOutput(bool) {
  output_.reset();
  outFd_ = -1;
}

// ---------------------------------------------------------------------------
// The writer

void RepairFileAvi::computeLayout() {
  videosamplecount = usableCount(videosamplecount, videosamplesizearray, videosampleoffsetarray);
  audiosamplecount =
      videoOnly ? 0 : usableCount(audiosamplecount, audiosamplesizearray, audiosampleoffsetarray);
  // The sizes written are those of the bytes written.
  videostrfsize = videostrfdata.size();
  audiostrfsize = videoOnly ? 0 : audiostrfdata.size();
  const uint64_t vs = videostrfsize, as = audiostrfsize;
  const uint64_t vc = videosamplecount, ac = audiosamplecount;
  videodatasize = 0;
  for (uint64_t k = 1; k <= vc; ++k) videodatasize += videosamplesizearray[k];
  audiodatasize = 0;
  for (uint64_t k = 1; k <= ac; ++k) audiodatasize += audiosamplesizearray[k];
  const uint64_t vds = videodatasize, ads = audiodatasize;

  // A file with audio has two stream lists and two standard indexes; a
  // video-only one has neither the audio 'strl' nor 'ix01'.
  const uint64_t audioStrl = videoOnly ? 0 : as + 136;  // its LIST header and list
  const uint64_t audioIx = videoOnly ? 0 : 8 * ac + 32;  // its chunk header and index
  ix00size = 8 * vc + 24;
  ix01size = videoOnly ? 0 : 8 * ac + 24;
  videoindxsize = 44;
  audioindxsize = videoOnly ? 0 : 44;
  videostrlListsize = vs + 128;
  audiostrlListsize = videoOnly ? 0 : as + 128;
  AVILISTsize = vs + 204 + audioStrl;
  ix00location = AVILISTsize + 40;
  ix01location = ix00location + 8 * vc + 24;
  baseoffsetforvideo = ix01location + audioIx;
  movisize = 36 + 16 * vc + vds + audioIx + 8 * ac + ads;
  RIFFLISTsize = AVILISTsize + movisize + 20;
  baseoffsetforaudio = baseoffsetforvideo + vds + 8 * vc;
}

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

void RepairFileAvi::constructRIFFListWithFileHandle(vr::AviReader& fileHandle,
                                                    const std::string& repaired) {
  sendTask(vr::kTaskRepairingTheFile);
  sendProgress(80);
  computeLayout();
  vr::log("Construct RIFF file");

  // The format's sizes and offsets are 32-bit: a file that would reach 4 GiB
  // cannot be written correctly, so it is not written at all (the scan keeps
  // what it takes below the limit).
  if (RIFFLISTsize + 8 >= outputLimit_ || videostrfTooLarge_ || audiostrfTooLarge_) {
    dropOutput(false);
    sendError(vr::kCanNotWriteRepairedFile, "the repaired file would reach 4 GiB");
    return;
  }
  // The job opened the output at its start; a job that did not (it was
  // stopped first) writes nothing. The writer alone opens it here.
  if (outFd_ < 0) {
    if (jobOutput_) return;
    const std::string problem = openOutput(repaired, fileHandle);
    if (!problem.empty()) {
      sendError(vr::kCanNotWriteRepairedFile, problem);
      return;
    }
  }
  const int fd = outFd_;
  // `error`: the system's error of a failed write (0: none given).
  auto fail = [&](const char* why, int error = 0) {
    dropOutput(true);
    sendError(vr::kCanNotWriteRepairedFile, error != 0 ? std::string(why) + ": " + std::strerror(error) : why);
  };
  // (A new file: empty.)

  const std::vector<uint8_t> header = headerAndIndexes();
  if (!vr::pwriteFully(fd, header.data(), header.size(), 0)) return fail("cannot write the header", errno);

  // A stop skips the copying not yet begun; what is written is named.
  if (stopflag()) {
    closeStoppedOutput();
    return;
  }

  // Both regions are filled in one pass over the damaged file, in the order of
  // the chunks' offsets, so that it is read once front to back. The result is
  // the same as copying all video chunks, then all audio chunks: a stop that
  // the audio copying would have seen leaves out the audio region (the file
  // ends with the video chunks).
  const uint64_t vc = videosamplecount, ac = audiosamplecount;
  RegionWriter videoOut(fd, baseoffsetforvideo);
  RegionWriter audioOut(fd, baseoffsetforaudio);
  bool videoDone = vc == 0;
  if (videoDone && stopflag()) {
    closeStoppedOutput();
    return;
  }
  uint64_t vi = 1, ai = 1;
  const size_t piece = fileHandle.windowCapacity();
  // Chunk headers written from the scan's reading (they stay in place until
  // the writes that point at them are done).
  std::deque<std::array<uint8_t, 8>> rebuiltHeaders;
  while (vi <= vc || ai <= ac) {
    const bool video =
        vi <= vc && (ai > ac || videosampleoffsetarray[vi] <= audiosampleoffsetarray[ai]);
    const uint64_t offset = video ? videosampleoffsetarray[vi] : audiosampleoffsetarray[ai];
    const uint64_t size = 8 + (video ? videosamplesizearray[vi] : audiosamplesizearray[ai]);
    RegionWriter& out = video ? videoOut : audioOut;
    waitWhilePaused();
    for (uint64_t done = 0; done < size;) {
      const size_t n = size_t(std::min<uint64_t>(piece, size - done));
      // The pieces gathered so far point into the window: write them before
      // it moves.
      if (!fileHandle.holds(offset + done, n) && (!videoOut.flush() || !audioOut.flush()))
        return fail("cannot write a chunk", errno);
      size_t valid = 0;
      const uint8_t* bytes = fileHandle.window(offset + done, n, &valid);
      if (valid < n) return fail("short read of a chunk of the damaged file");
      if (done == 0 && (chunkKind(bytes) != (video ? 1 : 2) || fourByteRead(bytes + 4) != size - 8)) {
        // The scan read this chunk's header, the copy cannot (the bytes are
        // zeros now): it is written as the scan read it, so that the list of
        // chunks stays whole.
        auto& header = rebuiltHeaders.emplace_back();
        std::memcpy(header.data(), video ? (db ? "00db" : "00dc") : "01wb", 4);
        for (int i = 0; i < 4; ++i) header[size_t(4 + i)] = uint8_t((size - 8) >> (8 * i));
        if (!out.add(header.data(), header.size()) || !out.add(bytes + 8, n - 8))
          return fail("cannot write a chunk", errno);
        done += n;
        continue;
      }
      if (!out.add(bytes, n)) return fail("cannot write a chunk", errno);
      done += n;
    }
    if (video) {
      ++vi;
    } else {
      ++ai;
    }
    if (!videoDone && vi > vc) {
      videoDone = true;
      if (stopflag()) {
        audioOut.discard();
        if (!videoOut.flush()) return fail("cannot write a chunk", errno);
        if (::ftruncate(fd, off_t(baseoffsetforaudio)) != 0)
          vr::log("AVI writer: cannot cut the stopped output back");
        closeStoppedOutput();
        return;
      }
    }
  }
  if (!videoOut.flush() || !audioOut.flush()) return fail("cannot write a chunk", errno);
  // The repaired file is on disk, and named, before the job reports it.
  if (std::string why; !closeOutput(&why)) {
    sendError(vr::kCanNotWriteRepairedFile, why);
    return;
  }
  if (stopflag()) return;
  sendProgress(100);
  if (!unreadable_.empty())
    vr::log("unreadable bytes of the damaged file, written as zeros: " + unreadable_.describe());
  vr::log("Repair file completed");
  if (delegate_) delegate_->repairFileDidComplete();
}

#include "repair/avi/RepairFileAvi.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "media/ByteOrder.h"
#include "media/Log.h"
#include "repair/io/PathCheck.h"
#include "repair/RepairError.h"
#include "repair/RepairTexts.h"
#include "repair/avi/AviCodes.h"

using vr::avi::isCode;
using vr::avi::kBlock;

namespace {

constexpr size_t kScanWindow = 3072;
constexpr int kHeaderBlocks = 50;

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
// The job
//
// The validity check (AviCheck.cpp) has run before it. It analyses the
// header (AviHeader.cpp), scans the chunks (AviChunkScan.cpp) and hands them
// to the writer (AviWriter.cpp), which lays out the repaired file
// (AviLayout.cpp), writes its header and indexes (AviIndexWriter.cpp), then
// copies the chunks; all into the output file made at the start of the job
// (AviOutput.cpp).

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

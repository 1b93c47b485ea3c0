/*
 * Runs one repair job in order: check both files, load the reference, analyse by codec, then write
 * the result. A step that fails reports through the delegate and raises the stop flag, which the
 * entry tests before it goes on. The same flag thus serves for a stop from outside and for an
 * error already reported.
 */
#include "repair/RepairFile.h"

#include <unistd.h>

#include <cstdio>

#include "media/Log.h"
#include "repair/RepairTexts.h"

namespace {

// Exists and can be opened for reading (a directory is not a readable file).
bool isReadableFile(const std::string& path) {
  if (path.empty() || access(path.c_str(), R_OK) != 0) return false;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char c;
  // On some systems a directory opens without complaint and only the read fails. An empty file
  // passes, since reaching its end is no read error.
  std::fread(&c, 1, 1, f);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

}  // namespace

RepairFile::RepairFile() = default;
RepairFile::~RepairFile() = default;

void RepairFile::repairMOVWithRefFileAtPath(const std::string& ref, const std::string& corrupt,
                                            const std::string& repaired) {
  // The job keeps its engine alive until it returns, even when the
  // controller lets go of it meanwhile.
  std::shared_ptr<RepairFile> keepAlive;
  try {
    // Throws when no shared_ptr owns the object; the job then runs without this hold, and the
    // caller must keep the object alive.
    keepAlive = shared_from_this();
  } catch (const std::bad_weak_ptr&) {
  }

  repairFileAtPath(corrupt, repaired, ref);
  // Returning here keeps a failure in the steps above from being reported a second time as
  // kNoSampleFound.
  if (stopflag()) return;
  waitWhilePaused();
  if (hasChunks()) {
    writeRepairedFile(corrupt, repaired);
  } else {
    sendErrorWithCode(vr::kNoSampleFound, vr::repairErrorText(vr::kNoSampleFound));
    setStopflag(true);
  }
}

void RepairFile::repairFileAtPath(const std::string& corrupt, const std::string& /*repaired*/,
                                  const std::string& ref) {
  // The reference is tested first: when both files are unreadable, only its error is sent.
  if (!isReadableFile(ref)) {
    sendErrorWithCode(vr::kHealthyFileUnreadable, vr::repairErrorText(vr::kHealthyFileUnreadable));
    setStopflag(true);
    return;
  }
  if (!isReadableFile(corrupt)) {
    sendErrorWithCode(vr::kCorruptFileUnreadable, vr::repairErrorText(vr::kCorruptFileUnreadable));
    setStopflag(true);
    return;
  }
  if (delegate_) delegate_->repairFileDidStartPerformingTask(vr::kTaskAnalyzingVideoFile);
  if (!loadReferenceFile(ref)) {
    // With the same path given for both files, the delegate is asked for another reference instead
    // of getting an error.
    if (corrupt == ref) {
      if (delegate_) delegate_->moveBackToSelectReferenceFile();
    } else {
      sendErrorWithCode(vr::kInvalidHealthyFile, vr::repairErrorText(vr::kInvalidHealthyFile));
    }
    setStopflag(true);
    return;
  }
  analysisMdatOfFile(referenceVideoCodec(), referenceAudioCodec());
}

void RepairFile::analysisMdatOfFile(uint64_t videoCodec, uint64_t /*audioCodec*/) {
  if (videoCodec == 1001 || videoCodec == 1002) {
    // The scan (Part of a later step) runs here.
    return;
  }
  sendErrorWithCode(vr::kCodecNotSupported, vr::repairErrorText(vr::kCodecNotSupported));
  setStopflag(true);
}

// Leaves the stop flag alone: each caller raises it itself. The log line is written even without a
// delegate.
void RepairFile::sendErrorWithCode(int32_t code, const std::string& reason) {
  vr::log("repair error " + std::to_string(code) + ": " + reason);
  if (delegate_) delegate_->repairFileDidFailWithError(RepairError::make(code, reason));
}

void RepairFile::sendInfoToUIVideoCodec(uint64_t videoCodec, double videoFPS,
                                        uint64_t numberOfTracks, const std::string& duration) {
  if (!delegate_) return;
  const char* codec = videoCodec == 1002 ? "HVC1" : videoCodec == 1001 ? "AVC1" : "Unknown";
  char fps[64];
  // Two decimals: 30000/1001 frames per second becomes "29.97".
  std::snprintf(fps, sizeof fps, "%.2f", videoFPS);
  delegate_->repairFileAttribute(vr::kAttrVideo, codec);
  delegate_->repairFileAttribute(vr::kAttrFps, fps);
  delegate_->repairFileAttribute(vr::kAttrTrack, std::to_string(numberOfTracks));
  delegate_->repairFileAttribute(vr::kAttrDuration, duration);
}

void RepairFile::waitWhilePaused() {
  while (pauseRepairing()) sleeper_(1.0);
}

// --- Seams until the media file model, scan and writer are built ---

bool RepairFile::loadReferenceFile(const std::string&) { return false; }
uint64_t RepairFile::referenceVideoCodec() const { return 0; }
uint64_t RepairFile::referenceAudioCodec() const { return 0; }
bool RepairFile::hasChunks() const { return false; }
void RepairFile::writeRepairedFile(const std::string&, const std::string&) {}

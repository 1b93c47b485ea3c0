#include "repair/mp4/RepairFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "media/Log.h"
#include "repair/io/OutputFile.h"
#include "repair/io/PathCheck.h"
#include "repair/RepairError.h"
#include "repair/RepairTexts.h"
#include "repair/mp4/StagedOutput.h"

namespace {

// What a reference without a video track holds instead.
std::string withoutVideoTrack(const Moov& moov) {
  size_t audio = 0, other = 0;
  for (const auto& t : moov.tracks) {
    if (!t) continue;
    if (t->trackType == vr::kTrackTypeAudio)
      ++audio;
    else
      ++other;
  }
  if (audio == 0 && other == 0) return "the reference's movie holds no track: a video track is needed";
  std::string held;
  auto count = [&](size_t n, const char* what) {
    if (n == 0) return;
    held += (held.empty() ? "" : " and ") + std::to_string(n) + " " + what + (n == 1 ? " track" : " tracks");
  };
  count(audio, "audio");
  count(other, "text or other");
  return "the reference's movie holds no video track, only " + held;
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
    keepAlive = shared_from_this();
  } catch (const std::bad_weak_ptr&) {
  }

  unreadable_.clear();
  repairFileAtPath(corrupt, repaired, ref);
  continueAfterScan(corrupt, repaired);
}

void RepairFile::continueAfterScan(const std::string& corrupt, const std::string& repaired) {
  // However the job ends, the repaired file is named only by a completed
  // write; otherwise it goes here (with the thread that stages it), and
  // whatever stood at the output path stays.
  struct OutputEnd {
    RepairFile& f;
    ~OutputEnd() {
      f.staged_.reset();
      f.output_.reset();
      f.outputPath_.clear();
    }
  } outputEnd{*this};
  if (stopflag()) return;
  waitWhilePaused();
  if (sampleArray.empty()) {
    sendErrorWithCode(vr::kNoSampleFound, vr::repairErrorText(vr::kNoSampleFound));
    setStopflag(true);
    return;
  }
  // Decoding starts only at a random-access picture: video without one
  // shows no frame at all, however much of it was found.
  if (!videoSampleArray.empty() && randomAccessRuns_ == 0) {
    sendErrorWithCode(vr::kNoSampleFound, vr::repairErrorText(vr::kNoSampleFound),
                      std::to_string(videoSampleCount) + " video samples in " + std::to_string(videoChunkCounter_) +
                          " runs, but no " + (params_.h265 ? "IRAP" : "IDR") + " picture to start decoding at");
    setStopflag(true);
    return;
  }
  outputProblem_.clear();
  if (!writeSampleAtPath(repaired, corrupt)) {
    // Nothing half-written is left to pass for a repaired file: the file
    // goes unnamed.
    staged_.reset();
    output_.reset();
    sendErrorWithCode(vr::kCanNotWriteRepairedFile, vr::repairErrorText(vr::kCanNotWriteRepairedFile),
                      outputProblem_);
    setStopflag(true);
    return;
  }
  if (!unreadable_.empty())
    vr::log("unreadable bytes of the damaged file, written as zeros: " + unreadable_.describe());
  if (delegate_) delegate_->repairFileDidComplete();
}

void RepairFile::repairFileAtPath(const std::string& corrupt, const std::string& repaired,
                                  const std::string& ref) {
  // Only a regular file that can be read; a named pipe is refused at once.
  if (const std::string why = vr::readableFileProblem(ref); !why.empty()) {
    sendErrorWithCode(vr::kHealthyFileUnreadable, vr::repairErrorText(vr::kHealthyFileUnreadable), why);
    setStopflag(true);
    return;
  }
  if (const std::string why = vr::readableFileProblem(corrupt); !why.empty()) {
    sendErrorWithCode(vr::kCorruptFileUnreadable, vr::repairErrorText(vr::kCorruptFileUnreadable), why);
    setStopflag(true);
    return;
  }
  // Writing the repaired file over one of its sources would destroy it.
  if (vr::sameFile(repaired, corrupt) || vr::sameFile(repaired, ref)) {
    vr::log("the output path names the damaged or the reference file");
    sendErrorWithCode(vr::kCanNotWriteRepairedFile, vr::repairErrorText(vr::kCanNotWriteRepairedFile));
    setStopflag(true);
    return;
  }
  outputPath_ = repaired;
  if (delegate_) delegate_->repairFileDidStartPerformingTask(vr::kTaskAnalyzingVideoFile);
  healthyFile = File::parseFileAtPath(ref);
  // A video track that gives no frame rate (the empty movie atom of a
  // fragmented recording without fragment defaults, a zero rate or time
  // scale) could time none of the frames found: unusable like a damaged
  // movie atom.
  // So is a movie without a video track: nothing to take the frames' sizes,
  // rates and parameter sets from.
  const auto& moov = healthyFile->moov();
  std::string unusable;
  if (!moov)
    unusable = healthyFile->readProblem().empty() ? "" : "the reference could not be read: " + healthyFile->readProblem();
  else if (!moov->getTrakWithType(vr::kTrackTypeVideo))
    unusable = withoutVideoTrack(*moov);
  else if (!(healthyFile->videoFPS() > 0))
    unusable = "the reference's video track gives no frame rate";
  if (!moov || !unusable.empty()) {
    if (corrupt == ref) {
      if (!unusable.empty()) vr::log(unusable);
      if (delegate_) delegate_->moveBackToSelectReferenceFile();
    } else {
      sendErrorWithCode(vr::kInvalidHealthyFile, vr::repairErrorText(vr::kInvalidHealthyFile), unusable);
    }
    setStopflag(true);
    return;
  }
  corruptFile = File::initWithFileType(File::kDamagedFile, corrupt);
  analysisMdatOfFile(corruptFile, healthyFile->videoCodec, healthyFile->audioCodec);
}

void RepairFile::analysisMdatOfFile(const std::shared_ptr<File>& file, uint64_t videoCodec,
                                    uint64_t audioCodec) {
  if (videoCodec == 1001 || videoCodec == 1002) {
    // Parameter sets outside the codec's range come from a damaged reference:
    // refused as missing ones are, before any byte is judged by them.
    if (healthyFile) {
      if (const std::string fault = healthyFile->referenceParameterSetFault(); !fault.empty()) {
        vr::log("the reference's parameter sets are not usable: " + fault);
        sendErrorWithCode(vr::kHeaderIsCorrupted, vr::repairErrorText(vr::kHeaderIsCorrupted));
        setStopflag(true);
        return;
      }
    }
    // The repaired file is made before the scan: a folder it cannot be made
    // in is said at once, and the scan can write it as it goes.
    if (!outputPath_.empty() && !openOutput(outputPath_)) {
      sendErrorWithCode(vr::kCanNotWriteRepairedFile, vr::repairErrorText(vr::kCanNotWriteRepairedFile),
                        outputProblem_);
      setStopflag(true);
      return;
    }
    analyseDataForAVC1AndHVC1InFile(file, audioCodec);
    return;
  }
  sendErrorWithCode(vr::kCodecNotSupported, vr::repairErrorText(vr::kCodecNotSupported));
  setStopflag(true);
}

bool RepairFile::openOutput(const std::string& path) {
  if (output_) return true;
  output_ = vr::OutputFile::create(
      path, privateOutput_ ? vr::OutputFile::NewFile::kPrivate : vr::OutputFile::NewFile::kShared, &outputProblem_);
  if (!output_) vr::log("the repaired file could not be created: " + outputProblem_);
  return output_ != nullptr;
}

void RepairFile::sendErrorWithCode(int32_t code, const std::string& reason, const std::string& detail) {
  vr::log("repair error " + std::to_string(code) + ": " + reason + (detail.empty() ? "" : " (" + detail + ")"));
  if (delegate_) delegate_->repairFileDidFailWithError(RepairError::make(code, reason, detail));
}

void RepairFile::sendInfoToUIVideoCodec(uint64_t videoCodec, double videoFPS,
                                        uint64_t numberOfTracks, const std::string& duration) {
  if (!delegate_) return;
  const char* codec = videoCodec == 1002 ? "HVC1" : videoCodec == 1001 ? "AVC1" : "Unknown";
  char fps[64];
  std::snprintf(fps, sizeof fps, "%.2f", videoFPS);
  delegate_->repairFileAttribute(vr::kAttrVideo, codec);
  delegate_->repairFileAttribute(vr::kAttrFps, fps);
  delegate_->repairFileAttribute(vr::kAttrTrack, std::to_string(numberOfTracks));
  delegate_->repairFileAttribute(vr::kAttrDuration, duration);
}

void RepairFile::waitWhilePaused() {
  while (pauseRepairing()) sleeper_(1.0);
}

void RepairFile::sendProgress(int32_t percent) {
  if (percent == lastProgress_) return;
  lastProgress_ = percent;
  if (delegate_) delegate_->repairFileCurrentTaskProgress(percent);
}

int32_t RepairFile::scanPercent(uint64_t walk, uint64_t audio) const {
  const uint64_t S = scannedSize_;
  if (S == 0) return 0;
  if (params_.audioCodec != 1002) return static_cast<int32_t>(std::min(walk, S) * 100 / S);
  return static_cast<int32_t>((std::min(walk, S) + std::min(audio, walk)) * 50 / S);
}

void RepairFile::sendScanProgress(uint64_t walk, uint64_t audio) {
  // Every value on the way, once: the messages are the same whether a gap
  // search ran here or on a worker, and however far that worker had come
  // each time it was asked.
  const int32_t percent = scanPercent(walk, audio);
  while (lastProgress_ < percent) sendProgress(lastProgress_ + 1);
}

uint64_t RepairFile::scanProgressEnd(int32_t percent) const {
  const uint64_t S = scannedSize_;
  const uint64_t next = static_cast<uint64_t>(percent + 1);
  if (params_.audioCodec != 1002) return (next * S + 99) / 100;
  const uint64_t sum = (next * S + 49) / 50;
  return sum > scanAudioAt_ ? sum - scanAudioAt_ : 0;
}

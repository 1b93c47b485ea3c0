// The MP4/MOV writer: the samples found by the scan are copied behind 16
// reserved bytes, the new movie atom is built from where they landed, the
// 64-bit mdat header goes in front and the movie atom at the end.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "media/ByteOrder.h"
#include "media/Log.h"
#include "repair/io/FileIo.h"
#include "repair/io/OutputFile.h"
#include "repair/io/OutputWriter.h"
#include "repair/mp4/RepairFile.h"
#include "repair/mp4/StagedOutput.h"
#include "repair/mp4/Units.h"
#include "repair/mp4/VideoOrder.h"
#include "repair/mp4/VideoPacing.h"
#include "media/atoms/AtomPath.h"
#include "media/atoms/Moov.h"
#include "media/atoms/Stts.h"
#include "repair/RepairTexts.h"

namespace {

// The writer reads no more than the first bytes of each picture itself (for
// its presentation order); small blocks keep it from reading the rest.
constexpr size_t kOrderBlock = size_t{16} << 10;

using vr::isCounted;

}  // namespace

std::function<double(const RepairFile::Chunk&)> RepairFile::audioClock() const {
  // Only a recorder whose pictures last differently (a frame rate that
  // changes as it records) is paced by its sound; the reference, another
  // recording of the same camera, shows whether it does, or else the
  // recording's own sound does (see the writer).
  if (!healthyFile || !healthyFile->moov()) return {};
  const auto video = healthyFile->moov()->timeToSampleOfTrackType(vr::kTrackTypeVideo);
  if (!video) return {};
  const double rate = healthyFile->audioFPS();
  const uint32_t scale = healthyFile->audioTrackTimeScale();
  if (params_.audioCodec == 1002 && scale != 0) {
    // Every AAC frame lasts what the rebuilt track gives it.
    const auto audio = healthyFile->moov()->timeToSampleOfTrackType(vr::kTrackTypeAudio);
    uint32_t frame = audio ? audio->commonestDuration() : 0;
    if (frame == 0 && rate > 0) frame = static_cast<uint32_t>(scale / rate);
    if (frame == 0) frame = 1024;
    const double seconds = static_cast<double>(frame) / scale;
    return [seconds](const Chunk& chunk) { return seconds * static_cast<double>(chunk.size()); };
  }
  if ((params_.audioCodec == 1003 || params_.audioCodec == 1004) && params_.pcmFrameBytes != 0 && rate > 0) {
    const double frameBytes = params_.pcmFrameBytes;
    return [frameBytes, rate](const Chunk& chunk) {
      double bytes = 0;
      for (const auto& s : chunk) bytes += static_cast<double>(s->sampleSize);
      return bytes / frameBytes / rate;
    };
  }
  return {};
}

bool RepairFile::writeSampleAtPath(const std::string& output, const std::string& input) {
  vr::BufferedReader in(std::min(readBlockSize_, kOrderBlock));
  in.setUnreadableRecord(&unreadable_);
  if (!in.open(input)) {
    vr::log("the damaged file could not be opened for writing the repaired file");
    return false;
  }
  if (!openOutput(output)) return false;
  const int fd = output_->fd();
  bool ok = false;
  if (staged_) {
    // Written during the scan as far as the scan had settled it: the rest
    // is queued behind, and the headers go in once it is all there.
    ok = writeSamplesToFileHandle(nullptr, in);
    if (!ok && staged_->writeError() != 0)
      outputProblem_ = "the repaired file could not be written: " + std::string(std::strerror(staged_->writeError()));
  } else {
    vr::OutputWriter out(fd);
    out.setUnreadableRecord(&unreadable_);
    ok = writeSamplesToFileHandle(&out, in);
    if (!ok && out.error() != 0)
      outputProblem_ = "the repaired file could not be written: " + std::string(std::strerror(out.error()));
  }
  // Only then does the file get its name.
  return ok && wirteHeaderToFile(fd, output) && output_->commit(&outputProblem_);
}

void RepairFile::publishChunks() {
  // The samples in front of the first run's are searched for at the first
  // gap and go first: until then the file's start is not settled.
  // (A sample past the end of the damaged file is refused by the writer's
  // pass, before the file gets a name.)
  if (!staged_ || (params_.audioCodec == 1002 && !headSearched_)) return;
  for (; publishedChunks_ < sampleArray.size(); ++publishedChunks_) {
    const Chunk& chunk = sampleArray[publishedChunks_];
    for (const auto& s : chunk) staged_->appendFrom(s->sampleOffset, s->sampleSize);
    publishedSamples_ += chunk.size();
  }
}

bool RepairFile::writeSamplesToFileHandle(vr::OutputWriter* out, vr::BufferedReader& in) {
  std::vector<uint64_t> videoOffsets, audioOffsets;
  std::vector<uint32_t> videoSizes, audioSizes;
  ftypSize = 0;
  if (out) {
    const uint8_t placeholder[kMdatHeaderSize] = {};
    out->append(placeholder, sizeof placeholder);
  }
  // (A staged file starts with the same placeholder.)
  fileSize1 = kMdatHeaderSize;
  uint64_t sampleIndex = 0;
  if (delegate_) delegate_->repairFileDidStartPerformingTask(vr::kTaskWritingForks);
  lastProgress_ = -1;

  // Each video run and the sound behind it, where the sound paces the
  // pictures.
  const auto clock = audioClock();
  std::vector<vr::VideoRun> runs;
  // The samples' own presentation order, read from their first slices.
  vr::VideoOrderCollector order(validator_, params_.h265, params_.sizeBytesLength,
                                healthyFile ? healthyFile->SPS() : vr::SPSRef{},
                                healthyFile ? healthyFile->PPS() : vr::PPSRef{});
  const uint64_t chunks = sampleArray.size();
  for (uint64_t i = 0; i < chunks; ++i) {
    sendProgress(static_cast<int32_t>(i * 100 / chunks));
    const Chunk& chunk = sampleArray[i];
    if (chunk.empty()) continue;
    const uint64_t first = chunk.front()->sampleType;
    const bool video = first == Sample::kH264 || first == Sample::kH265;
    if (video)
      videoOffsets.push_back(fileSize1);
    else
      audioOffsets.push_back(fileSize1);
    if (clock && !video && !runs.empty()) runs.back().audioSeconds += clock(chunk);
    if (clock && video) runs.push_back({});
    // Uncounted units at the end of a chunk are not part of the next
    // chunk's first sample: that one starts at its own chunk offset.
    uint32_t carry = 0;
    for (const auto& s : chunk) {
      switch (s->sampleType) {
        case Sample::kH264:
        case Sample::kH265:
          if (validator_) order.add(*s, in, isCounted(*s));
          if (isCounted(*s)) {
            if (clock) ++runs.back().samples;
            videoSizes.push_back(static_cast<uint32_t>(s->sampleSize) + carry);
            carry = 0;
          } else {
            carry += static_cast<uint32_t>(s->sampleSize);
          }
          break;
        case Sample::kAAC:
          audioSizes.push_back(static_cast<uint32_t>(s->sampleSize));
          break;
        default:
          break;
      }
      if (!writeSampleFromOffset(s->sampleOffset, s->sampleSize, in, out, sampleIndex++ >= publishedSamples_))
        return false;
    }
  }
  if (out ? !out->flush() : !staged_->finish()) return false;

  if (!audioRequest) audioRequest = std::make_shared<AtomCreationRequest>();
  if (!videoRequest) videoRequest = std::make_shared<AtomCreationRequest>();
  audioRequest->stcoEntries = std::move(audioOffsets);
  audioRequest->stszEntries = std::move(audioSizes);
  audioRequest->timeScale = healthyFile ? healthyFile->audioTrackTimeScale() : 0;
  audioRequest->FPS = healthyFile ? healthyFile->audioFPS() : 0;
  videoRequest->stcoEntries = std::move(videoOffsets);
  videoRequest->stszEntries = std::move(videoSizes);
  videoRequest->timeScale = healthyFile ? healthyFile->videoTrackTimeScale() : 0;
  videoRequest->FPS = healthyFile ? healthyFile->videoFPS() : 0;
  videoRequest->sttsEntries.clear();
  if (clock && videoRequest->timeScale != 0 && videoRequest->FPS > 0) {
    const double perPicture = videoRequest->timeScale / videoRequest->FPS;
    const uint32_t fallback = perPicture >= 1 && perPicture < UINT32_MAX ? static_cast<uint32_t>(perPicture) : 1;
    // The reference's own picture durations: as presented, not as decoded
    // (a reference joined from two encodes has decoding times a tick apart
    // where the second starts).
    const auto stts = healthyFile->moov()->timeToSampleOfTrackType(vr::kTrackTypeVideo);
    const auto ctts = vr::path(healthyFile->moov()->getTrakWithType(vr::kTrackTypeVideo), &Trak::mdia, &Mdia::minf,
                               &Minf::stbl, &Stbl::ctts);
    const std::vector<uint32_t> usual =
        stts ? vr::presentedDurations(stts->entries, ctts ? ctts->compositionOffsetTable
                                                          : std::vector<CompositionOffsetEntery>{},
                                      ctts && (ctts->version_Flag >> 24) == 1)
             : std::vector<uint32_t>{};
    if (usual.size() >= 2) {
      videoRequest->sttsEntries = vr::durationsFromAudio(runs, videoRequest->timeScale, fallback, usual);
    } else if (auto shown = vr::durationsShownBySound(runs, videoRequest->timeScale, fallback); !shown.empty()) {
      // A reference of one rate, a recording whose sound shows others for
      // sustained stretches (the same phone, filming in low light this
      // time): its pictures last what their sound does, held to the
      // reference's duration and to those the sound shows.
      shown.insert(shown.begin(), fallback);
      videoRequest->sttsEntries = vr::durationsFromAudio(runs, videoRequest->timeScale, fallback, shown);
    }
    // Otherwise every picture gets the reference's one duration.
  }
  // The reference's composition offsets and sync spacing describe the
  // reference's first frames, not the frames found here: the found samples'
  // own sync pictures are always named, and their presentation order where
  // it could be read (without it the track is presented in decoding order).
  videoRequest->compositionOffsetsInSamples.reset();
  videoRequest->syncSamples.reset();
  if (validator_) {
    videoRequest->syncSamples = order.syncSamples();
    if (auto table = order.table(); table && table->offsets.size() == videoRequest->stszEntries.size())
      videoRequest->compositionOffsetsInSamples = std::move(table->offsets);
  }
  return true;
}

bool RepairFile::writeSampleFromOffset(uint64_t offset, uint64_t size, vr::BufferedReader& in,
                                       vr::OutputWriter* out, bool notStaged) {
  // A sample outside the file as the scan read it is no sample. The bytes
  // of one that the file no longer holds (it shrank since) are written as
  // zeros, as unreadable bytes are, so that every later offset stays true.
  const uint64_t scanned = std::max(in.size(), scannedSize_);
  if (offset > scanned || size > scanned - offset) {
    vr::log("a sample lies past the end of the damaged file");
    return false;
  }
  fileSize1 += size;
  if (!out) {
    // Staged: the samples handed over during the scan are written already.
    if (notStaged) staged_->appendFrom(offset, size);
    return true;
  }
  // Samples that follow each other in the damaged file are copied as one
  // extent, most of the file in a few large copies.
  out->appendFrom(in.fd(), offset, size);
  return !out->failed();
}

bool RepairFile::wirteHeaderToFile(int fd, const std::string& outputPath) {
  outputFile = File::initWithFileType(File::kOutputFile, outputPath);
  if (!healthyFile || !videoRequest || !audioRequest) return false;
  auto moov = healthyFile->createMoovHeaderWithVideoRequest(*videoRequest, *audioRequest);
  if (!moov) {
    vr::log("the new movie atom could not be built");
    return false;
  }
  outputFile->setMoov(moov);
  sendInfoToUIVideoCodec(healthyFile->videoCodec, healthyFile->videoFPS(),
                         outputFile->numberOfTracks(), outputFile->durationOfFile());

  std::vector<uint8_t> header;
  vr::be::put32(header, 1);
  vr::be::put32(header, vr::be::fourcc("mdat"));
  vr::be::put64(header, fileSize1);
  if (!vr::pwriteFully(fd, header.data(), header.size(), ftypSize)) {
    outputProblem_ = std::string("the mdat header could not be written: ") + std::strerror(errno);
    vr::log(outputProblem_);
    return false;
  }
  if (!outputFile->writeToFileHandle(fd)) {
    outputProblem_ = std::string("the new movie atom could not be written: ") + std::strerror(errno);
    vr::log(outputProblem_);
    return false;
  }
  return true;
}

// The MP4/MOV sample scan: the damaged file is walked from offset 0 for runs
// of at least three NAL units that the reference's parameter sets accept;
// each run becomes a video chunk and the bytes between runs are taken as
// audio.

#include <algorithm>
#include <string>

#include "media/Log.h"
#include "repair/AacFrameSearch.h"
#include "repair/RepairError.h"
#include "repair/RepairFile.h"
#include "repair/RepairTexts.h"
#include "media/atoms/Mdia.h"
#include "media/atoms/Minf.h"
#include "media/atoms/Stbl.h"
#include "media/atoms/Stsz.h"
#include "media/codec/PPS.h"
#include "media/codec/PPS_265.h"
#include "media/codec/SliceHeader.h"
#include "media/codec/SliceHeader_265.h"

namespace {

constexpr uint32_t kProbeSize = 50;
constexpr uint32_t kLargestUnit = 2199999;
constexpr uint64_t kGapTail = 4096;
// How far behind a picture the next one is sought after a jump in frame_num.
constexpr uint64_t kLookAhead = 256 * 1024;

bool named(const std::shared_ptr<NALU>& n, const char* name) {
  return n && n->setName && *n->setName == name;
}
bool isParameterSet(const std::shared_ptr<NALU>& n) {
  return named(n, "VPS") || named(n, "SPS") || named(n, "PPS");
}

// The largest video sample of the reference's first video track; 0 when it
// has no sample sizes.
uint64_t largestVideoSample(const File& reference) {
  const auto& moov = reference.moov();
  auto trak = moov ? moov->getTrakWithType(vr::kTrackTypeVideo) : nullptr;
  auto stsz = trak && trak->mdia && trak->mdia->minf && trak->mdia->minf->stbl
                  ? trak->mdia->minf->stbl->stsz
                  : nullptr;
  if (!stsz) return 0;
  uint64_t largest = stsz->sampleSize;
  for (uint32_t s : stsz->SampleSizeTable) largest = std::max<uint64_t>(largest, s);
  return largest;
}

// Whether the `size`-byte length field (1 to 4 bytes) at `w` names a unit
// that reaches past `room`, the bytes left in the file from there. No unit
// the validator accepts can: it is exactly its length field plus the field's
// own size long.
bool reachesPastEnd(const uint8_t* w, uint32_t size, uint64_t room) {
  uint64_t length = 0;
  for (uint32_t i = 0; i < size; ++i) length = (length << 8) | w[i];
  return length + size > room;
}

// The slice that starts a picture at `offset`, or null.
std::shared_ptr<NALU> pictureStartAt(vr::BufferedReader& reader, const vr::NaluValidator& validate,
                                     uint64_t offset, const vr::ScanParameters& params) {
  if (offset >= reader.size()) return nullptr;
  const uint8_t* w = reader.window(offset, kProbeSize);
  const uint64_t room = reader.size() - offset;
  if (params.sizeBytesLength <= 4 && reachesPastEnd(w, params.sizeBytesLength, room)) return nullptr;
  auto nal = validate(w, kProbeSize);
  if (!nal || nal->nalSize == 0 || nal->nalSize > room || nal->firstMBInSlice != 0) return nullptr;
  if (nal->frameNum < 0) return nullptr;  // not a slice
  if (params.ppsId >= 0) {
    auto h = std::get_if<std::shared_ptr<SliceHeader>>(&nal->RBSP);
    if (!h || !*h || (*h)->pic_parameter_set_id != params.ppsId) return nullptr;
  }
  return nal;
}

// Whether a picture whose frame_num continues `frameNum` starts within
// `span` bytes behind `from`.
bool followedByPicture(vr::BufferedReader& reader, const vr::NaluValidator& validate, uint64_t from,
                       uint64_t span, const vr::ScanParameters& params, int32_t frameNum) {
  const uint64_t last = std::min(reader.size(), from + span);
  for (uint64_t q = from; q < last; ++q) {
    auto nal = pictureStartAt(reader, validate, q, params);
    if (nal && (nal->frameNum == frameNum || nal->frameNum == frameNum + 1)) return true;
  }
  return false;
}

}  // namespace

vr::NaluValidator makeReferenceValidator(const File& reference, bool h265);

void RepairFile::analyseDataForAVC1AndHVC1InFile(const std::shared_ptr<File>& file,
                                                 uint64_t audioCodec) {
  const bool h265 = healthyFile && healthyFile->videoCodec == vr::kVideoCodecH265;
  const bool missing =
      !healthyFile || healthyFile->SPS().index() == 0 || healthyFile->PPS().index() == 0 ||
      (h265 && !healthyFile->VPS());
  if (missing) {
    sendErrorWithCode(vr::kHeaderIsCorrupted, vr::repairErrorText(vr::kHeaderIsCorrupted));
    setStopflag(true);
    return;
  }
  vr::ScanParameters p;
  p.sizeBytesLength = static_cast<uint8_t>(healthyFile->AVCOneNaluSizeLength());
  p.h265 = h265;
  p.audioCodec = audioCodec;
  p.sampleSkip = healthyFile->numberOfTracks() >= 3 ? healthyFile->getSampleSkip() : 0;
  p.audioSpecificConfig = healthyFile->decoderSpecificInfo();
  p.maxShortRunSize = 2 * largestVideoSample(*healthyFile);
  const vr::PPSRef pps = healthyFile->PPS();
  if (auto a = std::get_if<std::shared_ptr<::PPS>>(&pps); a && *a) p.ppsId = (*a)->pic_parameter_set_id;
  if (auto b = std::get_if<std::shared_ptr<PPS_265>>(&pps); b && *b) p.ppsId = (*b)->pic_parameter_set_id;
  if (!validator_) {
    validator_ = makeReferenceValidator(*healthyFile, h265);
    // The length-prefix size makeReferenceValidator binds.
    const int32_t lengthSize = healthyFile->AVCOneNaluSizeLength();
    if (lengthSize >= 1 && lengthSize <= 4) p.validatorLengthSize = static_cast<uint8_t>(lengthSize);
  }
  if (!scanDamagedFileAtPath(file ? file->filePath : std::string(), p)) {
    // Existence and readability were tested before; a file that vanished
    // since then holds no samples.
    vr::log("the damaged file could not be opened for the scan");
  }
}

bool RepairFile::scanDamagedFileAtPath(const std::string& path, const vr::ScanParameters& params) {
  params_ = params;
  reader_ = std::make_unique<vr::BufferedReader>(readBlockSize_);
  aacDecoders_ = std::make_unique<vr::AacDecoderCache>();
  const bool opened = reader_->open(path);
  const uint64_t S = reader_->size();
  sampleArray.clear();
  videoSampleArray.clear();
  audioSampleArray.clear();
  videoStsc_.clear();
  audioStsc_.clear();
  videoChunkCounter_ = audioChunkCounter_ = 0;
  headSearched_ = false;
  gapFrames_.clear();
  gapFramesAt_ = gapFramesEnd_ = ~uint64_t{0};
  lastFrameNum_ = -1;
  videoSampleCount = 0;
  lastProgress_ = -1;
  if (delegate_) delegate_->repairFileDidStartPerformingTask(vr::kTaskLocatingForks);

  Chunk run;
  uint64_t P = 0;
  // The offsets [progressFrom, progressTo) share the percentage last sent:
  // a step in there would send the same value again, which sendProgress
  // drops, so the division is made only when P leaves the range.
  uint64_t progressFrom = 1, progressTo = 0;
  int32_t progressSent = -1;
  while (P < S) {
    if (stopflag()) return opened;
    waitWhilePaused();
    if (P < progressFrom || P >= progressTo || lastProgress_ != progressSent) {
      progressSent = static_cast<int32_t>(P * 100 / S);
      sendProgress(progressSent);
      progressFrom = (static_cast<uint64_t>(progressSent) * S + 99) / 100;
      progressTo = (static_cast<uint64_t>(progressSent + 1) * S + 99) / 100;
    }
    // Most offsets of a gap hold a length field that reaches past the end of
    // the file, which no unit can have (isNaluAtOffset turns them down
    // first). They are stepped over here in a tight loop, up to the end of
    // the current progress step, with the flags polled at every offset.
    if (const uint32_t L = params_.validatorLengthSize; L >= 1 && L <= 4 && reader_->isOpen()) {
      const uint64_t last = std::min(S, progressTo);
      bool skipped = false;
      while (P < last && reachesPastEnd(reader_->window(P, L), L, S - P)) {
        ++P;
        skipped = true;
        if (stopflag()) return opened;
        waitWhilePaused();
      }
      if (skipped) continue;
    }
    run.clear();
    uint32_t nalCount = 0;
    uint32_t sampleCount = 0;
    const int32_t n = getNaluAtOffset(P, run, &nalCount, &sampleCount);
    if (n < 3 && !(n >= 1 && continuesVideo(run, sampleCount))) {
      ++P;
      continue;
    }
    if (!videoSampleArray.empty()) takeGap(run.front()->sampleOffset);
    videoSampleCount += sampleCount;
    countChunk(videoStsc_, videoChunkCounter_, sampleCount);
    P = run.back()->sampleOffset + run.back()->sampleSize;
    for (const auto& sample : run)
      if (sample->nal && sample->nal->frameNum >= 0) lastFrameNum_ = sample->nal->frameNum;
    videoSampleArray.insert(videoSampleArray.end(), run.begin(), run.end());
    sampleArray.push_back(run);
  }
  audioRequest = std::make_shared<AtomCreationRequest>();
  audioRequest->requestType = vr::kRequestTypeAudio;
  audioRequest->stscEntries = audioStsc_;
  videoRequest = std::make_shared<AtomCreationRequest>();
  videoRequest->requestType = vr::kRequestTypeVideo;
  videoRequest->stscEntries = videoStsc_;
  reader_.reset();
  aacDecoders_.reset();
  return opened;
}

bool RepairFile::continuesVideo(const Chunk& run, uint32_t sampleCount, bool lookAhead) {
  // Recorders that interleave audio with every frame leave runs of one or
  // two units. Such a short run is taken only where it plausibly continues
  // the video: its first slice starts a picture and names the reference's
  // picture parameter set; the first one found must be a random-access
  // picture, and for H.264 each later one's frame_num must follow the last
  // (or restart at 0). Random bytes that pass the validator now and then
  // rarely pass this as well.
  if (sampleCount == 0) return false;
  // A unit far larger than any frame of the reference is random bytes whose
  // length field happened to fit the file.
  const uint64_t size = run.back()->sampleOffset + run.back()->sampleSize - run.front()->sampleOffset;
  if (params_.maxShortRunSize != 0 && size > params_.maxShortRunSize) return false;
  for (const auto& sample : run) {
    const auto& nal = sample->nal;
    if (!nal || nal->firstMBInSlice < 0) continue;  // not a slice
    int32_t pps = -1;
    if (auto h = std::get_if<std::shared_ptr<SliceHeader>>(&nal->RBSP); h && *h)
      pps = (*h)->pic_parameter_set_id;
    if (auto h = std::get_if<std::shared_ptr<SliceHeader_265>>(&nal->RBSP); h && *h)
      pps = (*h)->pic_parameter_set_id;
    if (params_.ppsId >= 0 && pps != params_.ppsId) return false;
    if (nal->firstMBInSlice != (params_.h265 ? 1 : 0)) return false;
    if (videoSampleArray.empty())
      return params_.h265 ? (nal->NALType >= 16 && nal->NALType <= 21) : nal->NALType == 5;
    // A candidate that starts inside the length field of a picture the scan
    // takes on its own merits is that length field read one to a few bytes
    // early (the last bytes of an AAC frame make a small length). Taking it
    // would cut the real picture, and its gap search, which has to try every
    // byte of a frame it cuts short, costs most of the scan.
    if (lookAhead && params_.audioCodec == 1002 &&
        runTakenWithin(run.front()->sampleOffset, params_.sizeBytesLength))
      return false;
    if (!gapEndsInAudio(run.front()->sampleOffset)) return false;
    // Behind AAC the gap test above is the stronger one; frame_num would
    // only hold the frames after a damaged region back until the next IDR.
    if (params_.h265 || params_.audioCodec == 1002) return true;
    if (nal->frameNum == 0 || nal->frameNum == lastFrameNum_ || nal->frameNum == lastFrameNum_ + 1) return true;
    // After a damaged region frame_num jumps. The picture is taken when the
    // next picture behind it (past the audio that follows it) continues its
    // frame_num in turn.
    const uint64_t end = run.back()->sampleOffset + run.back()->sampleSize;
    return followedByPicture(*reader_, validator_, end, kLookAhead, params_, nal->frameNum);
  }
  return false;
}

bool RepairFile::runTakenWithin(uint64_t offset, uint64_t span) {
  for (uint64_t d = 1; d <= span; ++d) {
    Chunk later;
    uint32_t nalCount = 0;
    uint32_t sampleCount = 0;
    const int32_t n = getNaluAtOffset(offset + d, later, &nalCount, &sampleCount);
    if (n >= 3 || (n >= 1 && continuesVideo(later, sampleCount, false))) return true;
  }
  return false;
}

bool RepairFile::gapEndsInAudio(uint64_t runStart) {
  // With AAC the bytes right before a frame interleaved with audio are the
  // last AAC frame of the gap: the frames found in it must end exactly where
  // the run starts (garbage further back does not matter).
  if (params_.audioCodec != 1002) return true;
  const auto& last = videoSampleArray.back();
  const uint64_t G = last->sampleOffset + last->sampleSize;
  if (runStart == G) return true;
  // Only the tail of a long gap is searched here: the decoder finds the
  // frame boundaries again within a few frames, and a gap behind a large
  // damaged region is not searched whole for every candidate.
  const uint64_t from = runStart - G > kGapTail ? runStart - kGapTail : G;
  if (gapFramesAt_ != from || gapFramesEnd_ != runStart) {  // not judged before
    gapFrames_ = vr::findAacFrames(*reader_, from, runStart - from, params_.audioSpecificConfig,
                                   aacDecoders_.get());
    gapFramesAt_ = from;
    gapFramesEnd_ = runStart;
  }
  return !gapFrames_.empty() &&
         gapFrames_.back()->sampleOffset + gapFrames_.back()->sampleSize == runStart;
}

void RepairFile::countChunk(std::vector<SampleToChunkEntery>& list, uint32_t& counter,
                            uint32_t samples) {
  ++counter;
  if (list.empty() || list.back().samplesPerChunk != samples)
    list.push_back(SampleToChunkEntery::initWithFirstChunk(counter, samples, 1));
}

void RepairFile::takeGap(uint64_t runStart) {
  const auto& last = videoSampleArray.back();
  const uint64_t G = last->sampleOffset + last->sampleSize;
  const uint64_t L = runStart - G;
  switch (params_.audioCodec) {
    case 1004: {  // 'twos'
      // Described like 'sowt' (a quarter of the gap per chunk): the
      // reference's own table cannot fit gaps that vary in size.
      auto block = Sample::initWithSampleType(Sample::kPCM, G, L, nullptr);
      countChunk(audioStsc_, audioChunkCounter_, static_cast<uint32_t>(L / 4));
      sampleArray.push_back({block});
      audioSampleArray.push_back(block);
      break;
    }
    case 1003: {  // 'sowt'
      // A gap shorter than the bytes of the further tracks holds no audio.
      if (L < params_.sampleSkip) break;
      auto block = Sample::initWithSampleType(Sample::kPCM, G, L - params_.sampleSkip, nullptr);
      countChunk(audioStsc_, audioChunkCounter_, static_cast<uint32_t>(L / 4));
      sampleArray.push_back({block});
      audioSampleArray.push_back(block);
      break;
    }
    case 1002: {  // AAC
      // The bytes before the first run are searched once, at the first gap
      // (the region never changes, and neither would the answer).
      if (!headSearched_ && audioSampleArray.empty() && videoSampleCount != 0) {
        headSearched_ = true;
        SampleList head = analyseAACInFileHandle(0, videoSampleArray.front()->sampleOffset);
        if (!head.empty()) {
          countChunk(audioStsc_, audioChunkCounter_, static_cast<uint32_t>(head.size()));
          sampleArray.insert(sampleArray.begin(), head);
          audioSampleArray.insert(audioSampleArray.end(), head.begin(), head.end());
        }
      }
      SampleList frames = gapFramesAt_ == G && gapFramesEnd_ == G + L && !gapFrames_.empty()
                              ? std::move(gapFrames_)
                              : analyseAACInFileHandle(G, L);
      gapFrames_.clear();
      gapFramesAt_ = gapFramesEnd_ = ~uint64_t{0};
      if (!frames.empty()) {
        countChunk(audioStsc_, audioChunkCounter_, static_cast<uint32_t>(frames.size()));
        audioSampleArray.insert(audioSampleArray.end(), frames.begin(), frames.end());
        sampleArray.push_back(std::move(frames));
      }
      break;
    }
    default:
      break;
  }
}

SampleList RepairFile::analyseAACInFileHandle(uint64_t fromOffset, uint64_t ofSize) {
  if (!reader_) return {};
  return vr::findAacFrames(*reader_, fromOffset, ofSize, params_.audioSpecificConfig,
                           aacDecoders_.get());
}

std::shared_ptr<NALU> RepairFile::isNaluAtOffset(uint64_t offset) {
  if (!reader_ || !validator_ || offset >= reader_->size()) return nullptr;
  const uint8_t* window = reader_->window(offset, kProbeSize);
  // Such a unit is turned down below anyway: the same answer, without the
  // validator's work.
  if (const uint32_t L = params_.validatorLengthSize; L >= 1 && L <= 4 &&
      reachesPastEnd(window, L, reader_->size() - offset))
    return nullptr;
  auto nalu = validator_(window, kProbeSize);
  // A unit cut off by the end of the file would claim bytes that are not
  // there (in the repaired file: the bytes of the new movie atom).
  if (nalu && (nalu->nalSize == 0 || nalu->nalSize > reader_->size() - offset)) return nullptr;
  return nalu;
}

int32_t RepairFile::getNaluAtOffset(uint64_t offset, Chunk& run, uint32_t* nalCount,
                                    uint32_t* sampleCount) {
  uint64_t Q = offset;
  std::shared_ptr<NALU> cur = isNaluAtOffset(Q);
  if (!cur) return 0;
  std::shared_ptr<NALU> prev;
  bool inPicture = false;
  int32_t taken = 0;
  for (;;) {
    if (cur->nalSize > kLargestUnit) break;
    if (stopflag()) return 0;
    waitWhilePaused();
    ++*nalCount;
    if (params_.h265)
      groupH265(cur, prev, Q, run, sampleCount, inPicture);
    else
      groupH264(cur, prev, Q, run, sampleCount);
    ++taken;
    Q += cur->nalSize;
    prev = cur;
    cur = isNaluAtOffset(Q);
    if (!cur) break;
  }
  return taken;
}

void RepairFile::groupH264(const std::shared_ptr<NALU>& cur, const std::shared_ptr<NALU>& prev,
                           uint64_t offset, Chunk& run, uint32_t* sampleCount) {
  if (prev && !run.empty() && cur->NALType == prev->NALType && cur->sliceType == prev->sliceType &&
      cur->frameNum == prev->frameNum && cur->firstMBInSlice > prev->firstMBInSlice) {
    run.back()->sampleSize += cur->nalSize;
    return;
  }
  run.push_back(Sample::initWithSampleType(Sample::kH264, offset, cur->nalSize, cur));
  // SEI, parameter sets and delimiters hold no picture: they are not counted
  // and the writer adds their bytes to the next picture's sample. (A sequence
  // parameter set counted as a sample of its own would give the track a
  // sample without a picture, and with it one frame duration too many.)
  const uint32_t t = cur->NALType;
  if (t != 6 && t != 7 && t != 8 && t != 9) ++*sampleCount;
}

void RepairFile::groupH265(const std::shared_ptr<NALU>& cur, const std::shared_ptr<NALU>& prev,
                           uint64_t offset, Chunk& run, uint32_t* sampleCount, bool& inPicture) {
  const bool slice = named(cur, "Slice");
  if (!slice) inPicture = false;
  bool merge = false;
  if (prev && !run.empty()) {
    merge = (inPicture && slice && cur->firstMBInSlice == 0 && cur->NALType == prev->NALType) ||
            (named(prev, "Slice") && named(cur, "Unspecified")) ||
            (isParameterSet(prev) && slice) || (isParameterSet(prev) && isParameterSet(cur));
  }
  if (merge) {
    run.back()->sampleSize += cur->nalSize;
    // The first slice segment of a picture behind its parameter sets starts
    // the picture as well: its dependent segments belong to the same sample.
    if (slice && cur->firstMBInSlice == 1) inPicture = true;
    return;
  }
  run.push_back(Sample::initWithSampleType(Sample::kH265, offset, cur->nalSize, cur));
  if (slice || named(cur, "SPS") || named(cur, "VPS")) ++*sampleCount;
  if (slice && cur->firstMBInSlice == 1) inPicture = true;
}

// The MP4/MOV sample scan: the damaged file is walked from offset 0 for runs
// of at least three NAL units that the reference's parameter sets accept;
// each run becomes a video chunk and the bytes between runs are taken as
// audio.

#include "repair/mp4/RepairFileScan.h"

using namespace vr::scan;

namespace {

// The rates a reference's PCM bound is counted from: pictures a second
// (time-lapse to high speed) and PCM frames a second.
constexpr double kLowestVideoRate = 0.001, kHighestVideoRate = 100000;
constexpr double kLowestPcmRate = 1, kHighestPcmRate = 10000000;
// Fewer PCM frames in the chunks of the reference's layout tell nothing of
// where the recorder puts its audio (a chunk for every picture at a rate
// that is no whole number of frames has chunk sizes without a common one).
constexpr uint64_t kFewestChunkFrames = 64;

// The most bytes a coded picture of the reference's size can take: every
// macroblock at the largest size the codec allows it (128 bits over its raw
// samples), every H.265 coding block at five thirds of its raw samples, with
// room for emulation prevention bytes and slice headers. 0 when the
// parameter sets give no picture size.
uint64_t largestPicture(const File& reference) {
  const vr::SPSRef sps = reference.SPS();
  uint64_t bytes = 0;
  if (auto a = std::get_if<std::shared_ptr<::SPS>>(&sps); a && *a) {
    const ::SPS& s = **a;
    if (s.PicWidthInMbs <= 0 || s.FrameHeightInMbs <= 0 || s.RawMbBits <= 0) return 0;
    const uint64_t mbs = uint64_t(s.PicWidthInMbs) * uint64_t(s.FrameHeightInMbs);
    bytes = mbs * ((128 + uint64_t(s.RawMbBits)) / 8) * 4 / 3;
  } else if (auto b = std::get_if<std::shared_ptr<SPS_265>>(&sps); b && *b) {
    const SPS_265& s = **b;
    if (s.pic_width_in_luma_samples <= 0 || s.pic_height_luma_samples <= 0) return 0;
    const uint64_t luma = uint64_t(s.pic_width_in_luma_samples) * uint64_t(s.pic_height_luma_samples);
    const uint64_t depthY = 8 + uint64_t(std::clamp(s.bit_depth_luma_minus8, 0, 8));
    const uint64_t depthC = 8 + uint64_t(std::clamp(s.bit_depth_chroma_minus8, 0, 8));
    // Chroma samples per four luma samples: none, 4:2:0, 4:2:2, 4:4:4.
    static constexpr uint64_t kChromaPerFour[] = {0, 2, 4, 8};
    const uint64_t chroma = kChromaPerFour[std::clamp(s.chroma_format_idc, 0, 3)];
    const uint64_t rawBits = luma * depthY + luma * chroma / 4 * depthC;
    bytes = rawBits / 8 * 5 / 3;
  }
  return bytes == 0 ? 0 : bytes + 4096;
}

// The samples per chunk of the reference's video tracks, in track order:
// those of the track's first chunks (1 where the table gives none).
std::vector<uint32_t> videoChunkSamples(const File& reference) {
  std::vector<uint32_t> samples;
  const auto& moov = reference.moov();
  if (!moov) return samples;
  for (const auto& trak : moov->tracks) {
    if (!trak || trak->trackType != vr::kTrackTypeVideo) continue;
    auto stsc = vr::path(trak, &Trak::mdia, &Mdia::minf, &Minf::stbl, &Stbl::stsc);
    const uint32_t n = stsc && !stsc->SampleToChunkTable.empty() ? stsc->SampleToChunkTable.front().samplesPerChunk : 1;
    samples.push_back(std::max<uint32_t>(n, 1));
  }
  return samples;
}

// How the reference's first two video tracks take turns with the other
// tracks: which one's chunk is the last video chunk in front of the other
// tracks' chunks (or the end) in 9 of 10 of its chunks at least while the
// other's is in 1 of 10 at most (1: the first, 2: the second, 0: neither),
// and the most bytes of other tracks' chunks between two video chunks.
struct VideoTurns {
  uint8_t endingTrack = 0;
  uint64_t largestOtherSpan = 0;
};

VideoTurns videoTurns(const File& reference) {
  VideoTurns turns;
  const auto& moov = reference.moov();
  if (!moov) return turns;
  // (offset, video track 0, 1 or 2 for any later one; -1 another track)
  std::vector<std::pair<uint64_t, int>> chunks;
  int video = 0;
  for (const auto& trak : moov->tracks) {
    auto stbl = vr::path(trak, &Trak::mdia, &Mdia::minf, &Minf::stbl);
    if (!stbl || !stbl->stco) continue;
    const int kind = trak->trackType == vr::kTrackTypeVideo ? std::min(video++, 2) : -1;
    for (const uint64_t offset : stbl->stco->chunkOffsetTable) chunks.emplace_back(offset, kind);
  }
  std::sort(chunks.begin(), chunks.end());
  uint64_t count[2] = {0, 0}, ending[2] = {0, 0};
  uint64_t otherFrom = 0;
  for (size_t i = 0; i < chunks.size(); ++i) {
    const int kind = chunks[i].second;
    if (kind < 0) {
      if (i == 0 || chunks[i - 1].second >= 0) otherFrom = chunks[i].first;
      continue;
    }
    if (i != 0 && chunks[i - 1].second < 0)
      turns.largestOtherSpan = std::max(turns.largestOtherSpan, chunks[i].first - otherFrom);
    if (kind > 1) continue;
    ++count[kind];
    if (i + 1 == chunks.size() || chunks[i + 1].second < 0) ++ending[kind];
  }
  constexpr uint64_t kFewestChunks = 4;
  for (int k = 0; k < 2; ++k)
    if (count[k] >= kFewestChunks && count[1 - k] >= kFewestChunks && ending[k] * 10 >= count[k] * 9 &&
        ending[1 - k] * 10 <= count[1 - k])
      turns.endingTrack = static_cast<uint8_t>(k + 1);
  return turns;
}

// The AudioSpecificConfigs of the reference's AAC tracks after its first
// audio track.
std::vector<std::span<const uint8_t>> furtherAacTracks(const File& reference) {
  std::vector<std::span<const uint8_t>> configs;
  const auto& moov = reference.moov();
  if (!moov) return configs;
  bool first = true;
  for (const auto& trak : moov->tracks) {
    if (!trak || trak->trackType != vr::kTrackTypeAudio) continue;
    auto stbl = vr::path(trak, &Trak::mdia, &Mdia::minf, &Minf::stbl);
    if (!stbl || !stbl->stsd) continue;
    const vr::SampleEntry decoder = stbl->stsd->getDecoder();
    auto audio = std::get_if<std::shared_ptr<AudioSampleDescriptionEntery>>(&decoder);
    if (!audio || !*audio) continue;
    if (first) {
      first = false;
      continue;
    }
    if (auto asc = (*audio)->decoderSpecificInfo(); asc.size() >= 2) configs.push_back(asc);
  }
  return configs;
}

// The sample table of the reference's track of `trackType`, or null.
std::shared_ptr<Stbl> sampleTable(const File& reference, uint64_t trackType) {
  const auto& moov = reference.moov();
  auto trak = moov ? moov->getTrakWithType(trackType) : nullptr;
  return vr::path(trak, &Trak::mdia, &Mdia::minf, &Minf::stbl);
}

std::shared_ptr<Stbl> audioSampleTable(const File& reference) { return sampleTable(reference, vr::kTrackTypeAudio); }

// Whether the reference's recorder writes each audio chunk in front of the
// video chunk of its time: its first audio chunk lies in front of its first
// video chunk.
bool audioChunksFirst(const File& reference) {
  auto audio = audioSampleTable(reference), video = sampleTable(reference, vr::kTrackTypeVideo);
  if (!audio || !video || !audio->stco || !video->stco) return false;
  const auto &a = audio->stco->chunkOffsetTable, &v = video->stco->chunkOffsetTable;
  return !a.empty() && !v.empty() && a.front() < v.front();
}

// The most samples (PCM frames) that a chunk of the reference's audio
// track holds; 0 without a sample-to-chunk table.
uint64_t largestAudioChunk(const File& reference) {
  auto stbl = audioSampleTable(reference);
  auto stsc = stbl ? stbl->stsc : nullptr;
  if (!stsc) return 0;
  uint64_t largest = 0;
  for (const auto& e : stsc->SampleToChunkTable) largest = std::max<uint64_t>(largest, e.samplesPerChunk);
  return largest;
}

// The PCM frames that every chunk of the reference's audio track holds a
// whole number of: the greatest common divisor of its chunks' sizes, where
// a last entry for the last chunk alone (the end of the recording, cut
// short) is left out. 0 without a sample-to-chunk table.
uint64_t audioChunkFrames(const File& reference) {
  auto stbl = audioSampleTable(reference);
  if (!stbl || !stbl->stsc) return 0;
  const uint64_t chunks = stbl->stco ? stbl->stco->chunkOffsetTable.size() : 0;
  const auto& table = stbl->stsc->SampleToChunkTable;
  uint64_t frames = 0;
  for (size_t i = 0; i < table.size(); ++i) {
    if (i > 0 && i + 1 == table.size() && chunks != 0 && table[i].firstChunk == chunks) continue;
    frames = std::gcd(frames, uint64_t{table[i].samplesPerChunk});
  }
  return frames;
}

// The bytes of one frame of the uncompressed PCM that the repair leaves
// out ('in24', 'in32', 'fl32', 'fl64'), from the first entry of the audio
// track's sample description (which the atom model keeps as bytes only):
// the version-1 bytes-per-frame field where it is set, else channels x the
// format's sample size. 0 for other audio or a description that does not
// say.
uint32_t leftOutPcmFrameBytes(const File& reference) {
  auto stbl = audioSampleTable(reference);
  if (!stbl || !stbl->stsd) return 0;
  const std::vector<uint8_t>& b = stbl->stsd->stsdData;
  // The box header and entry count, then the entry: size, format, 6
  // reserved bytes, the data reference index, version, revision, vendor,
  // channels, sample size, ...; version 1 adds four fields from byte 36.
  constexpr size_t kEntry = 16;
  if (b.size() < kEntry + 36) return 0;
  const uint8_t* e = b.data() + kEntry;
  const uint64_t entrySize = vr::be::read32(e);
  uint32_t bits = 0;
  switch (vr::be::read32(e + 4)) {
    case vr::be::fourcc("in24"): bits = 24; break;
    case vr::be::fourcc("in32"):
    case vr::be::fourcc("fl32"): bits = 32; break;
    case vr::be::fourcc("fl64"): bits = 64; break;
    default: return 0;
  }
  const uint32_t version = vr::be::read16(e + 16);
  if (version == 1 && entrySize >= 48 && b.size() >= kEntry + 48) {
    if (const uint32_t frame = vr::be::read32(e + 44); frame != 0) return frame;
  }
  // (A version-2 description keeps its channels elsewhere.)
  return version <= 1 ? uint32_t{vr::be::read16(e + 24)} * bits / 8 : 0;
}

}  // namespace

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
  if (audioCodec == 1002) {
    p.otherAudioConfigs = furtherAacTracks(*healthyFile);
    p.dataTracks = dataTracks(*healthyFile);
  }
  p.audioSpecificConfig = healthyFile->decoderSpecificInfo();
  p.maxPictureSize = largestPicture(*healthyFile);
  if (const auto chunks = videoChunkSamples(*healthyFile); chunks.size() >= 2) {
    p.furtherVideoTracks = true;
    p.firstTrackChunkPictures = chunks[0];
    p.furtherTrackChunkPictures = chunks[1];
    const VideoTurns turns = videoTurns(*healthyFile);
    p.turnEndingTrack = turns.endingTrack;
    p.largestOtherSpan = turns.largestOtherSpan;
  }
  const uint32_t leftOutFrameBytes = audioCodec == 0 ? leftOutPcmFrameBytes(*healthyFile) : 0;
  if (audioCodec == 1003 || audioCodec == 1004 || leftOutFrameBytes != 0) {
    p.pcmLeftOut = leftOutFrameBytes != 0;
    p.pcmFrameBytes = p.pcmLeftOut ? leftOutFrameBytes : healthyFile->pcmBytesPerFrame();
    const double videoRate = healthyFile->videoFPS(), pcmRate = healthyFile->audioFPS();
    if (videoRate > 0 && pcmRate > 0) {
      // A damaged reference can claim any rate, and the bound on every gap
      // is counted in PCM frames from both.
      if (!(videoRate >= kLowestVideoRate && videoRate <= kHighestVideoRate && pcmRate >= kLowestPcmRate &&
            pcmRate <= kHighestPcmRate)) {
        char detail[160];
        std::snprintf(detail, sizeof detail,
                      "the reference's rates cannot place its PCM audio: %.6g audio frames and %.6g pictures a second",
                      pcmRate, videoRate);
        sendErrorWithCode(vr::kInvalidHealthyFile, vr::repairErrorText(vr::kInvalidHealthyFile), detail);
        setStopflag(true);
        return;
      }
      p.videoSampleSeconds = 1 / videoRate;
      // A recorder that changes its frame rate writes the sound of its
      // longest pictures between them.
      const auto stts = healthyFile->moov()->timeToSampleOfTrackType(vr::kTrackTypeVideo);
      const std::vector<uint32_t> usual = stts ? stts->usualDurations() : std::vector<uint32_t>{};
      if (const uint32_t scale = healthyFile->videoTrackTimeScale(); usual.size() > 1 && scale != 0)
        p.videoSampleSeconds = *std::max_element(usual.begin(), usual.end()) / static_cast<double>(scale);
      p.pcmFrameSeconds = 1 / pcmRate;
      // Audio may run ahead of the video by about one of the reference's
      // audio chunks; at least 0.05 s and at most 2 s of it.
      p.pcmLeadFrames = vr::truncTo<uint64_t>(
          std::clamp(static_cast<double>(largestAudioChunk(*healthyFile)), 0.05 * pcmRate, 2 * pcmRate));
    }
    p.pcmAudioFirst = audioChunksFirst(*healthyFile);
    if (p.sampleSkip == 0 && p.pcmFrameBytes != 0) {
      const uint64_t frames = audioChunkFrames(*healthyFile);
      if (frames >= kFewestChunkFrames && frames * p.pcmFrameBytes <= UINT32_MAX)
        p.pcmChunkBytes = static_cast<uint32_t>(frames * p.pcmFrameBytes);
    }
  }
  const vr::SPSRef sps = healthyFile->SPS();
  if (auto a = std::get_if<std::shared_ptr<::SPS>>(&sps); a && *a && (*a)->MaxFrameNum > 0) {
    p.maxFrameNum = (*a)->MaxFrameNum;
    if ((*a)->pic_order_cnt_type == 0) p.maxPocLsb = (*a)->MaxPicOrderCntLsb;
  }
  if (auto b = std::get_if<std::shared_ptr<SPS_265>>(&sps);
      b && *b && (*b)->log2_max_pic_order_cnt_lsb_minus4 >= 0 && (*b)->log2_max_pic_order_cnt_lsb_minus4 <= 12)
    p.maxPocLsb = 1 << ((*b)->log2_max_pic_order_cnt_lsb_minus4 + 4);
  // About a second of video.
  if (const double fps = healthyFile->videoFPS(); fps > 0 && fps < 1000)
    p.minVideoSamples = static_cast<uint64_t>(std::ceil(fps));
  const vr::PPSRef pps = healthyFile->PPS();
  if (auto a = std::get_if<std::shared_ptr<::PPS>>(&pps); a && *a) p.ppsId = (*a)->pic_parameter_set_id;
  if (auto b = std::get_if<std::shared_ptr<PPS_265>>(&pps); b && *b) p.ppsId = (*b)->pic_parameter_set_id;
  if (!validator_) {
    validator_ = makeReferenceValidator(*healthyFile, h265);
    referenceValidator_ = true;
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
  reader_->setUnreadableRecord(&unreadable_);
  aacDecoders_ = std::make_unique<vr::AacDecoderCache>();
  const bool opened = reader_->open(path);
  // No thread of the gap search outlives the scan, however it ends.
  struct PoolEnd {
    std::unique_ptr<vr::AacGapPool>& pool;
    ~PoolEnd() { pool.reset(); }
  } poolEnd{aacPool_};
  aacPool_.reset();
  if (opened && params_.audioCodec == 1002 && aacWorkers_ != 0 && referenceValidator_ && validator_ &&
      params_.audioSpecificConfig.size() >= 2 && params_.validatorLengthSize >= 1 &&
      params_.validatorLengthSize <= 4) {
    const unsigned workers = aacWorkers_ < 0 ? vr::AacGapPool::defaultWorkers() : static_cast<unsigned>(aacWorkers_);
    aacPool_ = vr::AacGapPool::start(
        path, readBlockSize_, params_.audioSpecificConfig, params_.otherAudioConfigs, params_.dataTracks, workers,
        [this] { return stopflag(); }, [this] { return pauseRepairing(); });
    if (aacPool_) aacPool_->startScout([this, pool = aacPool_.get()](vr::BufferedReader& r) { scoutGaps(r, *pool); });
  }
  const uint64_t S = reader_->size();
  scannedSize_ = S;
  // The repaired file is written behind the scan where it can be.
  staged_.reset();
  publishedChunks_ = 0;
  publishedSamples_ = 0;
  if (opened && output_ && writeDuringScan_)
    staged_ = vr::StagedOutput::open(*output_, reader_->fd(), kMdatHeaderSize, &unreadable_,
                                     [this] { return pauseRepairing(); });
  sampleArray.clear();
  videoSampleArray.clear();
  audioSampleArray.clear();
  videoStsc_.clear();
  audioStsc_.clear();
  videoChunkCounter_ = audioChunkCounter_ = 0;
  headSearched_ = false;
  pcmFramesTaken_ = 0;
  videoCountAtLastGap_ = 0;
  gapFrames_.clear();
  gapFramesAt_ = gapFramesEnd_ = ~uint64_t{0};
  lastSlice_.reset();
  continuing_ = false;
  randomAccessRuns_ = 0;
  furtherLastSlice_.reset();
  firstOrder_.clear();
  furtherOrder_.clear();
  picturesInTurn_ = 0;
  largestPictureTaken_ = 0;
  lastRunFurther_ = false;
  leftOutEnd_ = 0;
  tracksLost_ = {};
  videoSampleCount = 0;
  lastProgress_ = -1;
  scanWalkAt_ = scanAudioAt_ = 0;
  reportSearch_ = false;
  if (delegate_) delegate_->repairFileDidStartPerformingTask(vr::kTaskLocatingForks);

  Chunk run;
  uint64_t P = 0;
  // The offsets below progressTo share the percentage last sent: a step in
  // there would send the same value again, which sendProgress drops, so the
  // division is made only when P passes it (the walk never goes back).
  uint64_t progressTo = 0;
  int32_t progressSent = -1;
  while (P < S) {
    if (stopflag()) return opened;
    waitWhilePaused();
    if (P >= progressTo || lastProgress_ != progressSent) {
      scanWalkAt_ = P;
      sendScanProgress(P, scanAudioAt_);
      progressSent = lastProgress_;
      progressTo = scanProgressEnd(progressSent);
    }
    // Most offsets of a gap hold a length field that reaches past the end of
    // the file, which no unit can have (isNaluAtOffset turns them down
    // first). They are stepped over here in a tight loop, up to the end of
    // the current progress step and 4 KiB at most between looks at the flags.
    if (const uint32_t L = params_.validatorLengthSize; L >= 1 && L <= 4 && reader_->isOpen()) {
      const uint64_t last = std::min(S, progressTo);
      if (const uint64_t q = pastZeros(*reader_, P, last, L); q != P) {
        P = q;
        continue;
      }
      if (const uint64_t q = pastOverlongLengths(*reader_, P, std::min(last, P + 4096), L); q != P) {
        P = q;
        continue;
      }
    }
    run.clear();
    uint32_t sampleCount = 0;
    bool randomAccess = false;
    const int32_t n = getNaluAtOffset(P, run, &sampleCount, &randomAccess);
    if (n < 3 && !(n >= 1 && continuesVideo(run, sampleCount))) {
      ++P;
      continue;
    }
    if (params_.furtherVideoTracks && (params_.h265 ? params_.maxPocLsb != 0 : params_.maxFrameNum != 0)) {
      // The pictures of a further video track lie between the first
      // track's, next to them or behind audio: each part of the run goes to
      // the track it continues, and a further track's part is left out.
      const uint64_t start = run.front()->sampleOffset;
      const auto behindAudio = [&] {
        return params_.turnEndingTrack != 0 && !videoSampleArray.empty() && start > gapStart() &&
               gapEndsInAudio(start);
      };
      for (auto& part : splitByTrack(run, tracksLost_, behindAudio)) {
        if (part.further)
          leaveOut(part.samples);
        else
          takeRun(part.samples, part.counted, part.randomAccess);
      }
      P = run.back()->sampleOffset + run.back()->sampleSize;
      continue;
    }
    takeRun(run, sampleCount, randomAccess);
    P = run.back()->sampleOffset + run.back()->sampleSize;
  }
  // The audio behind the last run belongs to its video as well.
  if (!videoSampleArray.empty()) takeGap(S, 0, true);
  publishChunks();
  if (stopflag()) return opened;
  // Less than about a second of video, with no picture that continues
  // another, is what random bytes give now and then: a unit that passed the
  // validator by chance. It is no recording.
  if (params_.minVideoSamples != 0 && videoSampleCount < params_.minVideoSamples && !continuing_) {
    sampleArray.clear();
    videoSampleArray.clear();
    audioSampleArray.clear();
    videoStsc_.clear();
    audioStsc_.clear();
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

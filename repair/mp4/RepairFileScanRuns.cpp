// The runs of the MP4/MOV scan: whether a run the walk found continues the
// video taken so far, the pictures that start inside it, its split between
// two video tracks, and how it is taken or left out.

#include "repair/mp4/RepairFileScan.h"

using namespace vr::scan;

namespace {

// How far behind a picture the next one is sought after a jump in frame_num.
constexpr uint64_t kLookAhead = 256 * 1024;
// How many pictures behind it may vouch for a picture after a jump.
constexpr int kNextPictures = 1;

// Zeros behind a picture for this long (or to the end of the file) end the
// media data.
constexpr uint64_t kZerosEndingMedia = 64 * 1024;

// An H.265 picture that starts a new sequence of order counts (IDR, BLA).
bool startsOrderH265(const NALU& nal) { return nal.NALType >= 16 && nal.NALType <= 20; }

// Whether an H.265 picture whose order count's low part is `lsb` can be the
// next one of a track whose last picture is `last` and whose last pictures
// since its sequence started had `order` (the last one last): an IDR or BLA
// picture starts a new sequence behind any picture but another one (two
// such pictures in a row are intra-only coding, which tells the tracks
// apart no better than a second track's first picture right behind the
// first one's: the tracks' turns tell); any other's count repeats none of
// the sequence's last ones and lies within a reordering window of the last
// one's (as for H.264). (A CRA picture that starts a new sequence may
// follow neither track: then the turns tell as well.)
bool pictureFollowsH265(const NALU& next, int32_t lsb, const NALU& last, const vr::RecentPictureOrder& order,
                        const vr::ScanParameters& params) {
  if (startsOrderH265(next)) return !startsOrderH265(last);
  if (params.maxPocLsb <= 0 || lsb < 0 || order.empty()) return true;
  if (std::find(order.begin(), order.end(), lsb) != order.end()) return false;
  return withinReorderWindow(lsb, order.back(), params.maxPocLsb);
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
  if (params.ppsId >= 0 && slicePps(*nal) != params.ppsId) return nullptr;
  if (params.maxPictureSize != 0 && nal->nalSize > params.maxPictureSize) return nullptr;
  return nal;
}

// The first offset in [q, last) that pictureStartAt does not turn down for
// its length field alone, where the probes go byte by byte: the offsets
// whose length field reaches past the end of the file are passed over in a
// tight loop (`last` where none is left). `q` for a larger step.
uint64_t nextProbe(vr::BufferedReader& reader, uint64_t q, uint64_t last, const vr::ScanParameters& params,
                   uint32_t step) {
  const uint32_t L = params.sizeBytesLength;
  return step == 1 && L >= 1 && L <= 4 ? pastOverlongLengths(reader, q, last, L) : q;
}

// The last slice of `run` (whose picture the next one behind the run must
// follow); `first`, the run's first slice, where it has no other.
const NALU& lastPictureOf(const RepairFile::Chunk& run, const NALU& first) {
  for (auto it = run.rbegin(); it != run.rend(); ++it)
    if ((*it)->nal && (*it)->nal->firstMBInSlice >= 0) return *(*it)->nal;
  return first;
}

// Whether one of the first kNextPictures pictures that start within `span`
// bytes behind `from` (at a whole number of `step` bytes behind it)
// continues `picture` (H.264).
bool followedByPicture(vr::BufferedReader& reader, const vr::NaluValidator& validate, uint64_t from,
                       uint64_t span, const vr::ScanParameters& params, const NALU& picture,
                       uint32_t step) {
  const uint64_t last = std::min(reader.size(), from + span);
  int seen = 0;
  for (uint64_t q = from; q < last && seen < kNextPictures; q += step) {
    if (q = nextProbe(reader, q, last, params, step); q >= last) break;
    auto nal = pictureStartAt(reader, validate, q, params);
    if (!nal) continue;
    if (nal->NALType != 5 && pictureFollows(*nal, picture, params)) return true;
    ++seen;
  }
  return false;
}

}  // namespace

bool RepairFile::continuesVideo(const Chunk& run, uint32_t sampleCount, bool lookAhead) {
  // Recorders that interleave audio with every frame leave runs of one or
  // two units. Such a short run is taken only where it plausibly continues
  // the video: its first slice starts a picture and names the reference's
  // picture parameter set; the first one found must be a random-access
  // picture, and for H.264 each later one's frame_num must follow the last
  // (or restart at 0). Random bytes that pass the validator now and then
  // rarely pass this as well.
  if (sampleCount == 0) return false;
  for (const auto& sample : run) {
    const auto& nal = sample->nal;
    if (!nal || nal->firstMBInSlice < 0) continue;  // not a slice
    if (params_.ppsId >= 0 && slicePps(*nal) != params_.ppsId) return false;
    if (!startsPicture(*nal)) return false;
    // (An H.264 IDR picture has frame_num 0.)
    if (videoSampleArray.empty())
      return params_.h265 ? (nal->NALType >= 16 && nal->NALType <= 21) : nal->NALType == 5 && nal->frameNum == 0;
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
    // A picture that continues the last one is taken. So is one after a
    // damaged region, where frame_num jumps (or an IDR picture starts
    // afresh), when the next picture behind it (past the audio that follows
    // it) continues it in turn. Either way a picture that continues the
    // last one must not start inside it: then the candidate is audio bytes
    // that passed for a picture, in front of the real one.
    // With PCM audio a gap holds whole PCM frames: a picture that follows
    // the last one starts a whole number of them behind it, and so does any
    // truer continuation sought inside it (within about the audio in front
    // of it).
    const bool follows = nal->NALType != 5 && lastSlice_ && pictureFollows(*nal, *lastSlice_, params_);
    const uint64_t start = run.front()->sampleOffset;
    const uint64_t end = run.back()->sampleOffset + run.back()->sampleSize;
    const uint32_t step = pcmStep();
    const uint64_t G = gapStart();
    const uint64_t gap = start - G;
    if (const uint64_t chunk = params_.pcmChunkBytes; chunk != 0) {
      // PCM has no structure of its own to judge; the recorder writes it in
      // chunks of the reference's layout, so the audio between two pictures
      // is a whole number of them. A picture that starts right there and
      // can be the next one (an IDR picture too: in an intra-only recording
      // every picture is one) is the video's own evidence, which no count
      // of audio bytes overrules. It is taken unless such a picture starts
      // inside it on a later chunk boundary within the audio the gap can
      // hold: then it is audio bytes that passed for a picture.
      const bool idr = nal->NALType == 5 && nal->frameNum == 0;
      const uint64_t reach = pcmReach(sampleCount);
      const uint64_t inside = std::min(end, reach >= UINT64_MAX - G ? UINT64_MAX : G + reach + 1);
      const bool onChunk = gap % chunk == 0 && gap <= reach;
      const bool pictureInside = pictureOnChunkWithin(G, start + 1, inside, nullptr);
      if (onChunk && (follows || idr)) return !pictureInside;
      // Off the chunk boundaries, a picture on one inside this one is the
      // real picture.
      if (pictureInside) return false;
      // The recording's last picture ends where its media data does (at
      // the end of the file, where a box starts, or where zeros run to the
      // end of the file or far: a zeroed or preallocated rest), and its last
      // audio chunk may be a short one.
      if ((follows || idr) && gap % step == 0) {
        const uint64_t S = reader_->size(), zeros = std::min(S, end + kZerosEndingMedia);
        if (end == S || boxWithin(*reader_, end, 1) == 0 || reader_->firstNonZero(end, zeros) == zeros)
          return true;
      }
      // Behind a damaged region (where frame_num may jump): only a picture
      // that starts a whole number of chunks behind the run's end and can
      // follow its last picture vouches for it. Bytes that pass for a
      // picture by chance hardly ever end right there.
      return pictureOnChunkWithin(end, end, end + std::min(reach, UINT64_MAX - end - 1) + 1,
                                  &lastPictureOf(run, *nal));
    }
    // (A gap that does not hold whole PCM frames holds something else as
    // well, such as a damaged picture: the next picture must then vouch for
    // this one, as after a jump.)
    // Nor may the pictures of the stream start inside it: bytes that passed
    // for a picture by chance (random bytes in a damaged region) claim a
    // length that ends anywhere, often far inside the real pictures behind
    // them, which it would swallow.
    if (follows && gap % step == 0)
      return !continuationWithin(start + step, std::min(end, start + std::max(kAudioReach, 2 * gap)), step) &&
             !picturesWithin(start, end, step);
    if (lastSlice_ && continuationWithin(start + 1, std::min(end, start + kLookAhead), 1)) return false;
    return followedByPicture(*reader_, validator_, end, kLookAhead, params_, lastPictureOf(run, *nal), step);
  }
  return false;
}

bool RepairFile::pictureOnChunkWithin(uint64_t base, uint64_t from, uint64_t to, const NALU* last) {
  const uint64_t chunk = params_.pcmChunkBytes;
  if (chunk == 0 || from >= to || from < base) return false;
  const NALU* before = last ? last : lastSlice_.get();
  const uint64_t end = std::min(to, reader_->size());
  for (uint64_t q = base + (from - base + chunk - 1) / chunk * chunk; q < end; q += chunk) {
    auto nal = pictureStartAt(*reader_, validator_, q, params_);
    if (!nal) continue;
    if (nal->NALType == 5 ? nal->frameNum == 0 : before && pictureFollows(*nal, *before, params_)) return true;
  }
  return false;
}

bool RepairFile::picturesWithin(uint64_t start, uint64_t end, uint32_t step) {
  // Looked for only in a run far larger than any picture taken so far (a
  // length read from random bytes takes any value up to the largest the
  // picture size allows): a picture that starts inside it and is followed
  // by a picture that continues it (behind whole PCM frames) is the
  // stream's own.
  if (largestPictureTaken_ == 0 || end - start <= 2 * largestPictureTaken_) return false;
  for (uint64_t q = start + 1; q < end; ++q) {
    if (stopflag()) return false;
    if (q = nextProbe(*reader_, q, end, params_, 1); q >= end) break;
    auto nal = pictureStartAt(*reader_, validator_, q, params_);
    if (nal && followedByPicture(*reader_, validator_, q + nal->nalSize, kLookAhead, params_, *nal, step))
      return true;
  }
  return false;
}

bool RepairFile::continuationWithin(uint64_t from, uint64_t to, uint32_t step) {
  for (uint64_t q = from; q < to; q += step) {
    if (q = nextProbe(*reader_, q, to, params_, step); q >= to) break;
    auto nal = pictureStartAt(*reader_, validator_, q, params_);
    if (nal && nal->NALType != 5 && pictureFollows(*nal, *lastSlice_, params_)) return true;
  }
  return false;
}

bool RepairFile::runTakenWithin(uint64_t offset, uint64_t span) {
  for (uint64_t d = 1; d <= span; ++d) {
    Chunk later;
    uint32_t sampleCount = 0;
    const int32_t n = getNaluAtOffset(offset + d, later, &sampleCount);
    if (n >= 3 || (n >= 1 && continuesVideo(later, sampleCount, false))) return true;
  }
  return false;
}

bool RepairFile::runContinuesVideo(const Chunk& run) {
  // The first picture of the run names the frame_num that follows the last
  // one taken, and with AAC the gap before it ends in audio.
  for (const auto& sample : run) {
    const auto& nal = sample->nal;
    if (!nal || !isSlice(*nal, params_.h265)) continue;
    if (!params_.h265 && (!lastSlice_ || nal->NALType == 5 || !pictureFollows(*nal, *lastSlice_, params_)))
      return false;
    break;
  }
  const uint64_t G = gapStart();
  if (params_.audioCodec == 1002) return run.front()->sampleOffset > G && gapEndsInAudio(run.front()->sampleOffset);
  return !params_.h265;
}

void RepairFile::addOrder(vr::RecentPictureOrder& order, const PictureStart& picture) const {
  // An IDR picture (H.265: also a BLA picture) starts a new sequence of
  // order counts. The last pictures within a reordering window are kept,
  // fewer where the count's low part wraps soon (two steps a frame).
  if (params_.h265 ? startsOrderH265(*picture.nal) : picture.nal->NALType == 5) order.clear();
  const int32_t lsb = picture.pocLsb;
  if (lsb < 0) return;
  order.push_back(lsb);
  const size_t keep = static_cast<size_t>(std::clamp(params_.maxPocLsb / 8, 0, 16));
  while (order.size() > keep) order.pop_front();
}

bool RepairFile::holdsOrder(const vr::RecentPictureOrder& order, const NALU& picture) const {
  const SliceHeader* h = sliceHeader(picture);
  if (!h || h->field_pic_flag > 0 || picture.NALType == 5) return false;
  return std::find(order.begin(), order.end(), h->pic_order_cnt_lsb) != order.end();
}

std::vector<RepairFile::TrackPart> RepairFile::splitByTrack(const Chunk& run, TracksLost& lost,
                                                            const std::function<bool()>& behindAudio) const {
  std::vector<TrackPart> parts;
  // Classified against the last pictures of both tracks as the run goes.
  const NALU* first = lastSlice_.get();
  const NALU* further = furtherLastSlice_.get();
  vr::RecentPictureOrder firstOrder = firstOrder_, furtherOrder = furtherOrder_;
  bool lastFurther = lastRunFurther_;
  uint32_t streak = picturesInTurn_;
  const auto continues = [this](const PictureStart& p, const NALU* last, const vr::RecentPictureOrder& order) {
    if (!last) return false;
    if (params_.h265) return pictureFollowsH265(*p.nal, p.pocLsb, *last, order, params_);
    return pictureFollows(*p.nal, *last, params_) && !holdsOrder(order, *p.nal);
  };
  // Behind a damaged region (a gap far larger than the other tracks' samples
  // between two turns, or a first picture that continues neither track) the
  // last pictures of both tracks lie in front of it, and a picture that
  // follows one of them by its numbers does so by chance: tracks of one
  // structure number their pictures alike, and the first track's next
  // picture follows the second track's last one behind the region as well as
  // its own. Where the reference ends each turn with the chunk of one track,
  // the run's pictures are counted back from the end of their turn instead,
  // until each track has a picture again.
  std::vector<bool> byTurns;
  if (params_.turnEndingTrack != 0 && first && further && !run.empty()) {
    bool damaged = lost.lost;
    const uint64_t start = run.front()->sampleOffset, G = gapStart();
    constexpr uint64_t kDamagedGap = 64 << 10;
    if (start > G && start - G > 2 * params_.largestOtherSpan + kDamagedGap) damaged = true;
    for (const auto& sample : run) {
      const PictureStart picture = pictureOf(*sample, true);
      if (!picture.nal) continue;
      if (!continues(picture, first, firstOrder) && !continues(picture, further, furtherOrder)) damaged = true;
      break;
    }
    if (damaged) byTurns = furtherByTurns(run);
    if (!byTurns.empty() && !lost.lost) lost = {true, false, false};
  }
  Chunk pending;  // parameter sets and SEI go with the picture behind them
  std::vector<PictureStart> pictures;  // (kept for `first` and `further`)
  pictures.reserve(run.size());
  for (size_t i = 0; i < run.size(); ++i) {
    const auto& sample = run[i];
    pictures.push_back(pictureOf(*sample, true));
    const PictureStart& picture = pictures.back();
    const NALU* nal = picture.nal.get();
    if (!nal && !parts.empty() && sample->nal && isSlice(*sample->nal, params_.h265)) {
      // A later slice segment of the last picture.
      parts.back().samples.push_back(sample);
      continue;
    }
    if (nal) {
      // The tracks' pictures are interleaved by time: a picture that
      // continues only one track's pictures is that track's. One that
      // continues both (tracks of the same settings) or neither (behind a
      // damaged region, or the further track's first picture next to the
      // first one's) is the track whose turn it is: the recorder writes the
      // tracks' chunks in turn, each of about as many pictures as the
      // reference's. (Within a coded video sequence no picture order count
      // repeats.)
      bool isFurther = false;
      if (!byTurns.empty()) {
        // (A later slice of a picture goes with its first one.)
        isFurther = startsPicture(*nal) ? byTurns[i] : lastFurther;
      } else if (first) {
        const bool a = continues(picture, first, firstOrder), b = continues(picture, further, furtherOrder);
        const uint32_t turn = lastFurther ? params_.furtherTrackChunkPictures : params_.firstTrackChunkPictures;
        // A run behind audio starts a turn, where the reference ends each
        // turn with one track's chunk: with the other track's picture
        // (which counting the turns on would miss where a damaged region
        // took a picture of the turn in front).
        if (a != b)
          isFurther = b;
        else if (parts.empty() && behindAudio())
          isFurther = params_.turnEndingTrack == 1;
        else
          isFurther = streak >= turn ? !lastFurther : lastFurther;
      }
      if (!byTurns.empty()) (isFurther ? lost.further : lost.first) = true;
      streak = isFurther == lastFurther ? streak + 1 : 1;
      (isFurther ? further : first) = nal;
      addOrder(isFurther ? furtherOrder : firstOrder, picture);
      lastFurther = isFurther;
      if (parts.empty() || parts.back().further != isFurther) parts.push_back({{}, isFurther, 0, false});
    } else {
      pending.push_back(sample);
      continue;
    }
    TrackPart& part = parts.back();
    part.samples.insert(part.samples.end(), pending.begin(), pending.end());
    pending.clear();
    part.samples.push_back(sample);
    if (isRandomAccess(*nal, params_.h265)) part.randomAccess = true;
  }
  if (!pending.empty()) {
    if (parts.empty()) parts.push_back({{}, lastFurther, 0, false});
    parts.back().samples.insert(parts.back().samples.end(), pending.begin(), pending.end());
  }
  for (auto& part : parts)
    for (const auto& sample : part.samples)
      if (isCounted(*sample)) ++part.counted;
  if (lost.first && lost.further) lost = {};
  return parts;
}

std::vector<bool> RepairFile::furtherByTurns(const Chunk& run) const {
  if (run.empty()) return {};
  // The turn ends where the other tracks' samples start: behind the units
  // that follow the run one after the other (the next pictures of the turn,
  // which a walk takes as runs of their own where they follow none of the
  // run's), with the last picture of the turn-ending track. In front of its
  // chunk's pictures lie the other track's, and so on.
  bool track = params_.turnEndingTrack == 2;
  const auto chunkPictures = [this](bool f) {
    return std::max<uint32_t>(1, f ? params_.furtherTrackChunkPictures : params_.firstTrackChunkPictures);
  };
  uint32_t left = chunkPictures(track);
  const auto count = [&] {
    if (left == 0) {
      track = !track;
      left = chunkPictures(track);
    }
    --left;
    return track;
  };
  // (A turn holds a chunk of each track: where more units than a few turns
  // hold follow one another, the turns tell nothing.)
  if (!reader_ || !validator_) return {};
  const uint64_t most = 4 * (uint64_t{chunkPictures(false)} + chunkPictures(true)) + 16;
  uint64_t at = run.back()->sampleOffset + run.back()->sampleSize, units = 0;
  for (; units < most; ++units) {
    const auto unit = unitAt(*reader_, validator_, params_, at);
    if (!unit || unit->nalSize > params_.largestUnit()) break;
    if (isSlice(*unit, params_.h265) && startsPicture(*unit)) count();
    at += unit->nalSize;
  }
  if (units == most) return {};
  std::vector<bool> further(run.size(), false);
  for (size_t i = run.size(); i-- > 0;) {
    const PictureStart picture = pictureOf(*run[i], false);
    if (picture.nal && startsPicture(*picture.nal)) further[i] = count();
  }
  return further;
}

RepairFile::PictureStart RepairFile::pictureOf(const Sample& sample, bool order) const {
  const auto& nal = sample.nal;
  if (!nal) return {};
  if (!params_.h265) return nal->frameNum >= 0 ? PictureStart{nal, pocLsb(*nal)} : PictureStart{};
  uint64_t at = sample.sampleOffset;
  std::shared_ptr<NALU> slice;
  if (named(nal, UnitKind::kSlice)) {
    slice = nal;
  } else if (isParameterSet(nal) && reader_ && validator_) {
    // A picture's sample that its parameter sets open: its first slice
    // segment behind them.
    const uint64_t end = sample.sampleOffset + sample.sampleSize;
    while (at < end && !slice) {
      auto unit = unitAt(*reader_, validator_, params_, at);
      if (!unit) break;
      if (named(unit, UnitKind::kSlice))
        slice = unit;
      else
        at += unit->nalSize;
    }
  }
  if (!slice || !startsPicture(*slice)) return {};
  return {slice, order ? h265PocLsbAt(at, *slice) : -1};
}

int32_t RepairFile::h265PocLsbAt(uint64_t offset, const NALU& slice) const {
  if (slice.NALType == 19 || slice.NALType == 20) return 0;  // IDR: none coded
  if (!reader_ || !healthyFile) return -1;
  const vr::SPSRef sps = healthyFile->SPS();
  const vr::PPSRef pps = healthyFile->PPS();
  auto s = std::get_if<std::shared_ptr<SPS_265>>(&sps);
  auto p = std::get_if<std::shared_ptr<PPS_265>>(&pps);
  if (!s || !*s || !p || !*p) return -1;
  // The slice segment header's first bytes, without emulation prevention.
  constexpr uint64_t kHeaderBytes = 64, kRawBytes = 96;
  const uint64_t L = params_.sizeBytesLength;
  const uint64_t n = std::min<uint64_t>(slice.nalSize, L + kRawBytes);
  if (n <= L) return -1;
  const uint8_t* w = reader_->window(offset, static_cast<size_t>(n));
  const std::vector<uint8_t> start = vr::unescapedUnitStart(w + L, static_cast<size_t>(n - L), kHeaderBytes);
  return vr::readH265PocLsb(start.data(), start.size(), **s, **p);
}

void RepairFile::leaveOut(const Chunk& part) {
  // The audio in front of it is taken; the next gap starts behind it.
  if (!videoSampleArray.empty()) takeGap(part.front()->sampleOffset, 0);
  leftOutEnd_ = part.back()->sampleOffset + part.back()->sampleSize;
  if (!lastRunFurther_) picturesInTurn_ = 0;
  for (const auto& sample : part)
    if (auto picture = pictureOf(*sample, true); picture.nal) {
      furtherLastSlice_ = picture.nal;
      addOrder(furtherOrder_, picture);
      ++picturesInTurn_;
    }
  lastRunFurther_ = true;
}

void RepairFile::takeRun(const Chunk& run, uint32_t sampleCount, bool randomAccess) {
  if (!continuing_ && !videoSampleArray.empty() && runContinuesVideo(run)) continuing_ = true;
  if (!videoSampleArray.empty())
    takeGap(run.front()->sampleOffset, sampleCount);
  else if (pcmGaps() && !params_.pcmLeftOut)
    takeHead(run.front()->sampleOffset, sampleCount);
  videoSampleCount += sampleCount;
  if (randomAccess) ++randomAccessRuns_;
  for (const auto& sample : run) largestPictureTaken_ = std::max(largestPictureTaken_, sample->sampleSize);
  countChunk(videoStsc_, videoChunkCounter_, sampleCount);
  if (aacPool_) aacPool_->runTaken(run.back()->sampleOffset + run.back()->sampleSize);
  if (lastRunFurther_) picturesInTurn_ = 0;
  for (const auto& sample : run)
    if (auto picture = pictureOf(*sample, params_.furtherVideoTracks); picture.nal) {
      lastSlice_ = picture.nal;
      if (params_.furtherVideoTracks) addOrder(firstOrder_, picture);
      ++picturesInTurn_;
    }
  lastRunFurther_ = false;
  videoSampleArray.insert(videoSampleArray.end(), run.begin(), run.end());
  sampleArray.push_back(run);
  publishChunks();
}

void RepairFile::countChunk(std::vector<SampleToChunkEntery>& list, uint32_t& counter,
                            uint32_t samples) {
  ++counter;
  if (list.empty() || list.back().samplesPerChunk != samples)
    list.push_back(SampleToChunkEntery::initWithFirstChunk(counter, samples, 1));
}

uint64_t RepairFile::videoUnitWithin(uint64_t offset, uint64_t n) {
  const uint32_t size = params_.sizeBytesLength;
  if (!validator_ || size < 1 || size > 4) return n;
  const uint64_t S = reader_->size();
  // Behind PCM written in the reference's chunks, video starts again only
  // where a chunk ends.
  const uint64_t step = params_.pcmChunkBytes != 0 ? params_.pcmChunkBytes : 1;
  for (uint64_t q = 0; q < n && offset + q < S; q += step) {
    const uint8_t* w = reader_->window(offset + q, kProbeSize);
    uint64_t length = 0;
    for (uint32_t i = 0; i < size; ++i) length = (length << 8) | w[i];
    // No unit is empty or larger than the largest the scan takes.
    if (length == 0 || length + size > params_.largestUnit()) continue;
    auto unit = validator_(w, kProbeSize);
    if (!unit || unit->nalSize == 0) continue;
    const uint64_t room = S - offset - q;
    // A unit cut off by the end of the file; a whole one that starts a
    // picture of the reference's picture parameter set, or that has another
    // unit behind it (audio passes the validator now and then, so far or
    // twice in a row hardly ever).
    if (unit->nalSize > room) return q;
    if (isSlice(*unit, params_.h265) && startsPicture(*unit) && params_.ppsId >= 0 &&
        slicePps(*unit) == params_.ppsId)
      return q;
    const uint64_t next = offset + q + unit->nalSize;
    if (next < S && validator_(reader_->window(next, kProbeSize), kProbeSize)) return q;
  }
  return n;
}

// The unit walk of the MP4/MOV scan: from an offset, the NAL units that
// follow each other and fit the stream, grouped into samples; and the gap
// scout, which walks the damaged file the same way ahead of the scan.

#include "repair/mp4/RepairFileScan.h"

using namespace vr::scan;

std::shared_ptr<NALU> RepairFile::isNaluAtOffset(uint64_t offset) {
  if (!reader_ || !validator_) return nullptr;
  return unitAt(*reader_, validator_, params_, offset);
}

template <class UnitAt, class Take>
uint64_t RepairFile::walkUnits(uint64_t offset, UnitAt&& unitAt, Take&& take) const {
  uint64_t at = offset;
  // The last slice taken and the bytes of its picture so far.
  std::shared_ptr<NALU> lastSlice;
  uint64_t pictureBytes = 0;
  for (std::shared_ptr<NALU> cur = unitAt(at); cur; cur = unitAt(at)) {
    if (cur->nalSize > params_.largestUnit()) break;
    if (!fitsStream(*cur, lastSlice.get(), pictureBytes)) break;
    const bool slice = isSlice(*cur, params_.h265);
    const bool newPicture = slice && lastSlice && startsPicture(*cur);
    if (!take(cur, at, newPicture)) break;
    at += cur->nalSize;
    if (slice) {
      if (newPicture) pictureBytes = 0;
      pictureBytes += cur->nalSize;
      lastSlice = cur;
    }
  }
  return at;
}

void RepairFile::scoutGaps(vr::BufferedReader& reader, vr::AacGapPool& pool) {
  // The scan's own walk, cut short: a run is the units that follow each
  // other and fit the stream, taken when it holds three units or starts a
  // picture of the reference's picture parameter set; the bytes between two
  // runs are a gap the scan will ask about (its last 4 KiB, and the whole
  // gap where it is longer).
  constexpr uint64_t kWholeGapGuess = uint64_t{1} << 20;
  const uint64_t S = reader.size();
  const uint32_t L = params_.validatorLengthSize;
  struct Run {
    uint64_t end = 0;
    uint32_t taken = 0;
    bool run = false;
  };
  const auto runAt = [&](uint64_t at) {
    Run r{at, 0, false};
    std::shared_ptr<NALU> firstSlice;
    r.end = walkUnits(
        at, [&](uint64_t q) { return unitAt(reader, validator_, params_, q); },
        [&](const std::shared_ptr<NALU>& unit, uint64_t, bool) {
          ++r.taken;
          if (!firstSlice && isSlice(*unit, params_.h265)) firstSlice = unit;
          return true;
        });
    r.run = r.taken >= 3 || (r.taken >= 1 && firstSlice && startsPicture(*firstSlice) &&
                             (params_.ppsId < 0 || slicePps(*firstSlice) == params_.ppsId));
    return r;
  };
  // Short runs of more bytes than this may be judged as larger (below).
  constexpr uint64_t kJudgedRun = uint64_t{64} << 10;
  uint64_t P = 0;
  uint64_t G = UINT64_MAX;  // the end of the last run; none yet
  uint64_t polled = 0;
  uint64_t lastRunBytes = 0;
  while (P < S) {
    if (uint64_t at = 0; pool.restartAt(at)) {
      P = G = at;
      continue;
    }
    if (P - polled >= 4096 || P < polled) {
      if (!pool.keepGoing()) return;
      pool.scoutAt(P);
      polled = P;
    }
    if (const uint64_t q = pastZeros(reader, P, std::min(S, P + (uint64_t{1} << 20)), L); q != P) {
      P = q;
      continue;
    }
    // As in the scan: length fields that reach past the end of the file are
    // passed over in a tight loop, up to the next look at the flags.
    if (const uint64_t q = pastOverlongLengths(reader, P, std::min(S, std::max(P, polled) + 4096), L); q != P) {
      P = q;
      continue;
    }
    const Run r = runAt(P);
    // As in the scan, a short run that starts inside the length field of
    // another run is that length field read early (see continuesVideo);
    // taken, it would lead the walk into the middle of the picture.
    bool early = false;
    if (r.run && r.taken < 3 && params_.audioCodec == 1002)
      for (uint64_t d = 1; d <= params_.sizeBytesLength && !early; ++d) early = runAt(P + d).run;
    if (!r.run || early) {
      ++P;
      continue;
    }
    const uint64_t Q = r.end;
    if (G != UINT64_MAX && P > G) {
      // The scan asks about the tail of a longer gap only to judge a short
      // run in front of it (searched from inside a frame, it costs a
      // decode at many positions); a run it takes on its merits asks about
      // the whole gap.
      const uint64_t from = P - G > kGapTail ? P - kGapTail : G;
      if ((from == G || r.taken < 3) && !pool.guess(from, P - from)) return;
      if (from != G && P - G <= kWholeGapGuess && !pool.guess(G, P - G)) return;
      // A short run far larger than the run before it is most often audio
      // that passed for a unit: taken, it would hide the runs behind it
      // from the walk; one far smaller may lie inside the audio of the gap,
      // and the next gap would start at its end. The scan takes a short run
      // only where the gap in front ends in audio, and so does the scout
      // with such a run, with the answer of that search (kept for the scan).
      const uint64_t bytes = Q - P;
      if (r.taken < 3 && ((bytes > kJudgedRun && bytes > 4 * lastRunBytes) || 4 * bytes < lastRunBytes)) {
        uint64_t chainEnd = 0;
        bool found = false;
        if (pool.judge(from, P - from, chainEnd, found) && !chainEndsAt(found, chainEnd, from, P)) {
          ++P;
          continue;
        }
      }
    }
    pool.scoutRunEnd(Q);
    lastRunBytes = Q - P;
    P = G = Q;
  }
}

int32_t RepairFile::getNaluAtOffset(uint64_t offset, Chunk& run, uint32_t* sampleCount, bool* randomAccess) {
  if (randomAccess) *randomAccess = false;
  std::shared_ptr<NALU> prev;
  H265Grouping grouping;
  bool stopped = false;
  int32_t taken = 0;
  walkUnits(
      offset, [this](uint64_t at) { return isNaluAtOffset(at); },
      [&](const std::shared_ptr<NALU>& cur, uint64_t at, bool newPicture) {
        if (stopflag()) {
          stopped = true;
          return false;
        }
        waitWhilePaused();
        if (params_.h265)
          groupH265(cur, prev, at, run, sampleCount, grouping);
        else
          groupH264(cur, prev, at, run, sampleCount);
        ++taken;
        if (randomAccess && isRandomAccess(*cur, params_.h265)) *randomAccess = true;
        if (newPicture && (params_.maxFrameNum != 0 || params_.h265)) continuing_ = true;
        prev = cur;
        return true;
      });
  return stopped ? 0 : taken;
}

bool RepairFile::startsPicture(const NALU& nal) const {
  return nal.firstMBInSlice == (params_.h265 ? 1 : 0);
}

bool RepairFile::fitsStream(const NALU& cur, const NALU* lastSlice, uint64_t pictureBytes) const {
  // Bytes of other tracks pass the validator now and then; a unit is taken
  // only where it fits the stream the run holds so far.
  if (!isSlice(cur, params_.h265)) return true;
  if (params_.ppsId >= 0 && slicePps(cur) != params_.ppsId) return false;
  const bool starts = startsPicture(cur);
  if (params_.maxPictureSize != 0 &&
      (starts ? 0 : pictureBytes) + uint64_t(cur.nalSize) > params_.maxPictureSize)
    return false;
  if (params_.h265 || params_.maxFrameNum == 0 || !lastSlice) return true;
  // H.264: a further slice of the picture carries its frame_num and a later
  // first macroblock; a new picture starts at macroblock 0 with the same or
  // the next frame_num (an IDR picture restarts it).
  if (!starts) return cur.frameNum == lastSlice->frameNum && cur.firstMBInSlice > lastSlice->firstMBInSlice;
  return pictureFollows(cur, *lastSlice, params_);
}

void RepairFile::groupH264(const std::shared_ptr<NALU>& cur, const std::shared_ptr<NALU>& prev,
                           uint64_t offset, Chunk& run, uint32_t* sampleCount) {
  if (prev && !run.empty() && cur->NALType == prev->NALType && cur->sliceType == prev->sliceType &&
      cur->frameNum == prev->frameNum && cur->firstMBInSlice > prev->firstMBInSlice) {
    run.back()->sampleSize += cur->nalSize;
    return;
  }
  run.push_back(Sample::initWithSampleType(Sample::kH264, offset, cur->nalSize, cur));
  if (isCounted(*run.back())) ++*sampleCount;
}

void RepairFile::groupH265(const std::shared_ptr<NALU>& cur, const std::shared_ptr<NALU>& prev,
                           uint64_t offset, Chunk& run, uint32_t* sampleCount, H265Grouping& at) {
  const bool slice = named(cur, UnitKind::kSlice);
  // A key picture's sample holds the parameter sets in front of it and the
  // SEI behind them (an encoder's settings, a camera's metadata), as the
  // recorder wrote it.
  const bool prefixSei = named(cur, UnitKind::kSEI) && cur->NALType == 39;
  // A suffix SEI (a picture's hash) belongs to the picture in front of it.
  const bool suffixSei = named(cur, UnitKind::kSEI) && cur->NALType == 40;
  if (!slice) at.inPicture = false;
  bool merge = false;
  if (prev && !run.empty()) {
    merge = (at.inPicture && slice && cur->firstMBInSlice == 0 && cur->NALType == prev->NALType) ||
            (named(prev, UnitKind::kSlice) && named(cur, UnitKind::kUnspecified)) ||
            (at.openedByParameterSets && (slice || isParameterSet(cur) || prefixSei)) ||
            (at.holdsPicture && suffixSei);
  }
  if (merge) {
    run.back()->sampleSize += cur->nalSize;
    // The first slice segment of a picture behind its parameter sets starts
    // the picture as well: its dependent segments belong to the same sample.
    if (slice) {
      at.openedByParameterSets = false;
      at.holdsPicture = true;
      if (cur->firstMBInSlice == 1) at.inPicture = true;
    }
    return;
  }
  run.push_back(Sample::initWithSampleType(Sample::kH265, offset, cur->nalSize, cur));
  at.openedByParameterSets = isParameterSet(cur);
  at.holdsPicture = slice;
  if (isCounted(*run.back())) ++*sampleCount;
  if (slice && cur->firstMBInSlice == 1) at.inPicture = true;
}

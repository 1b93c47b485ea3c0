// PCM in the gaps of the MP4/MOV scan: how much of a gap the sound of a run
// can fill, from the reference's chunk layout, and the PCM chunks taken.

#include "repair/mp4/RepairFileScan.h"

using namespace vr::scan;

namespace {

// a x b, or UINT64_MAX where that does not fit.
uint64_t timesOrMost(uint64_t a, uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }

}  // namespace

uint32_t RepairFile::pcmStep() const {
  return pcmGaps() && params_.sampleSkip == 0 && params_.pcmFrameBytes > 1 ? params_.pcmFrameBytes : 1;
}

bool RepairFile::pcmGaps() const {
  return params_.audioCodec == 1003 || params_.audioCodec == 1004 || params_.pcmLeftOut;
}

uint64_t RepairFile::pcmReach(uint32_t runSamples) const {
  const uint64_t chunk = params_.pcmChunkBytes;
  const uint64_t room = pcmRoom(runSamples);
  // Without the rates: a few of the reference's chunks.
  if (room == UINT64_MAX) return chunk != 0 ? 8 * chunk : kAudioReach;
  const uint64_t bytes = timesOrMost(room, params_.pcmFrameBytes ? params_.pcmFrameBytes : 4);
  if (chunk == 0 || bytes >= UINT64_MAX - 2 * chunk) return bytes;
  // Whole chunks, and one more: the recorder's interleave may hold a chunk
  // back for the next gap.
  return (bytes + chunk - 1) / chunk * chunk + chunk;
}

uint64_t RepairFile::pcmRoom(uint32_t runSamples) const {
  if (params_.videoSampleSeconds <= 0 || params_.pcmFrameSeconds <= 0) return UINT64_MAX;
  // The audio of a gap belongs to the video around it: all that was found
  // so far and the run behind the gap, and within that no more than the
  // runs on both sides of the gap last. Audio beyond that (and the lead the
  // interleave allows) would put everything after it out of step with the
  // video: random bytes, zeros or video that failed the validator.
  const double lead = static_cast<double>(params_.pcmLeadFrames);
  const double framesPerSample = params_.videoSampleSeconds / params_.pcmFrameSeconds;
  const double allowed = static_cast<double>(videoSampleCount + runSamples) * framesPerSample + lead;
  const double taken = static_cast<double>(pcmFramesTaken_);
  const double neighbours =
      static_cast<double>(videoSampleCount - videoCountAtLastGap_ + runSamples) * framesPerSample + lead;
  const double room = std::min(allowed - taken, neighbours);
  // (UINT64_MAX is no bound at all.)
  return room > 0 ? std::min(vr::truncTo<uint64_t>(room), UINT64_MAX - 1) : 0;
}

void RepairFile::takePcm(uint64_t from, uint64_t bytes) {
  const uint32_t frameBytes = params_.pcmFrameBytes ? params_.pcmFrameBytes : 4;
  const uint64_t frames = std::min<uint64_t>(bytes / frameBytes, UINT32_MAX);
  // Only whole frames, and no chunk without one.
  if (frames == 0) return;
  pcmFramesTaken_ += frames;
  auto block = Sample::initWithSampleType(Sample::kPCM, from, frames * frameBytes, nullptr);
  countChunk(audioStsc_, audioChunkCounter_, static_cast<uint32_t>(frames));
  sampleArray.push_back({block});
  audioSampleArray.push_back(block);
}

#pragma once
// What the MP4/MOV engine salvaged of one kind of media (video or audio),
// handed to the movie atom rebuild (Moov::createMoovWithVideoRequest).
// Created empty by the sample scan, which sets the type and the
// sample-to-chunk entries; the writer adds the chunk offsets in the output
// file, the sample sizes and the reference's rates.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "media/atoms/MovieCodes.h"
#include "media/atoms/SampleToChunkEntery.h"
#include "media/atoms/TimeToSampleEntery.h"

class File;

class AtomCreationRequest {
 public:
  // vr::kRequestTypeAudio (1) or vr::kRequestTypeVideo (2).
  uint64_t requestType = 0;
  // The new sample-to-chunk table (sample description index 1); empty when
  // nothing of this kind was found.
  std::vector<SampleToChunkEntery> stscEntries;
  // Byte offset of each chunk in the OUTPUT file, in chunk order.
  std::vector<uint64_t> stcoEntries;
  // Size of each sample in sample order; stays empty for PCM audio.
  std::vector<uint32_t> stszEntries;
  // The reference's media time scale and samples per second of this kind.
  uint32_t timeScale = 0;
  double FPS = 0;
  // Video only: the salvaged samples' own presentation order, when the
  // engine could read it from their slices: one composition offset per
  // sample in sample durations, and the 1-based numbers of the sync
  // samples. Without it the reference's description is used.
  std::optional<std::vector<uint32_t>> compositionOffsetsInSamples;
  std::optional<std::vector<uint32_t>> syncSamples;
  // Video only: the samples' own durations, where the engine timed them
  // one by one (a frame rate that changes during the recording); empty: one
  // duration from the reference's rate for every sample.
  std::vector<TimeToSampleEntery> sttsEntries;
  // Declared for a caller's reference file; the rebuild neither reads nor
  // sets it.
  std::shared_ptr<File> healthyFile;
};

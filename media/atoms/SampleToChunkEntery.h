#pragma once
// One run of chunks of the 'stsc' box, and the record through which the
// sample scan describes the chunks it found.

#include <cstdint>
#include <vector>

class SampleToChunkEntery {
 public:
  // Builder: stores the values and serialises at once.
  static SampleToChunkEntery initWithFirstChunk(uint32_t firstChunk, uint32_t samplePerChunk,
                                                uint32_t sampleDescID);
  // Reads the 12 bytes at `bytes`; words past `size` stay 0. No writeableData.
  static SampleToChunkEntery initSTCEnteryWithBytes(const uint8_t* bytes, uint64_t size);

  std::vector<uint8_t> convertSelfToData() const;
  void asignWritableData() { writeableData = convertSelfToData(); }

  static constexpr uint64_t kEntrySize = 12;

  uint32_t firstChunk = 0;
  uint32_t samplesPerChunk = 0;
  uint32_t sampleDescID = 0;
  std::vector<uint8_t> writeableData;
};

#pragma once
// One entry of an 'stts': a run of samples of one duration.

#include <cstdint>
#include <vector>

class TimeToSampleEntery {
 public:
  uint32_t sampleCount = 0;
  uint32_t sampleDuration = 0;         // media time-scale units
  std::vector<uint8_t> writeableData;  // made by the builder only

  static TimeToSampleEntery initTTSEnteryWithBytes(const uint8_t* bytes, uint64_t size);
  static TimeToSampleEntery initTTSEnteryWithSampleCount(uint32_t sampleCount, uint32_t sampleDuration);

  std::vector<uint8_t> convertSelfToData() const;
};

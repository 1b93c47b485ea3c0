#pragma once
// One entry of a 'ctts'.

#include <cstdint>
#include <vector>

class CompositionOffsetEntery {
 public:
  uint32_t sampleCount = 0;
  // The 32 bits as read: a version-1 box's negative offsets pass through as
  // their bit patterns.
  uint32_t compositionOffset = 0;
  std::vector<uint8_t> writeableData;  // its 8 bytes, made when read

  static CompositionOffsetEntery initCOEnteryWithBytes(const uint8_t* bytes, uint64_t size);
  // An entry of the given fields, with its 8 bytes.
  static CompositionOffsetEntery initWithSampleCount(uint32_t sampleCount, uint32_t compOffset);
  void createWirteableData();
};

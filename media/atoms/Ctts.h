#pragma once
// 'ctts' composition offset box. Serialised when read: the
// rebuilt movie writes a reference's table of two or more entries unchanged.

#include <cstdint>
#include <memory>
#include <vector>

#include "media/atoms/CompositionOffsetEntery.h"

class Ctts {
 public:
  uint32_t size = 0;  // after the read: the bytes of writeableData
  uint32_t type = 0;
  uint32_t version_Flag = 0;
  uint32_t numberOfEntries = 0;                          // as declared
  std::vector<CompositionOffsetEntery> compositionOffsetTable;  // only the entries inside the box
  std::vector<uint8_t> writeableData;

  // Always yields an object, serialised at once.
  static std::shared_ptr<Ctts> initCTTSWithBytes(const uint8_t* bytes, uint64_t size);
  void readBytes(const uint8_t* bytes, uint64_t size);

  // A version-0 table of one offset per sample (run-length coded).
  static std::shared_ptr<Ctts> initCTTSWithOffsets(const std::vector<uint32_t>& perSample);
  // A version-0 table of one entry: `sampleCount` samples, each presented
  // `delta` units after its decoding time. Serialised at once.
  static std::shared_ptr<Ctts> initCTTSWithSampleCount(uint32_t sampleCount, uint32_t delta);

  // The first entry's offset (its 32 bits); 0 without entries.
  uint32_t getCompositionOffset() const;

  // Header, the count of the entries held, then each entry's bytes. A
  // well-formed box comes out byte for byte as read; a damaged one (count
  // beyond its size) comes out as a well-formed box of the entries read.
  void createWiteableData();
};

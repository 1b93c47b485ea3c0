#pragma once
// 'mdhd' media header. Parsed from the reference for its time
// scale and duration; the rebuilt track gets a new one from the builder.
//
// Version 0 (32 bytes) and version 1 (44 bytes, 64-bit times) are both read;
// a serialisation uses the version-0 layout whenever the values fit.

#include <cstdint>
#include <memory>
#include <vector>

class Mdhd {
 public:
  uint32_t size = 0;
  uint32_t type = 0;
  uint32_t version_Flag = 0;
  uint64_t creationTime = 0;
  uint64_t modificationTime = 0;
  uint32_t timescale = 0;
  uint64_t duration = 0;
  uint16_t language = 0;
  uint16_t quality = 0;
  // Only a built media header has bytes.
  std::vector<uint8_t> writeableData;

  // Always yields an object; makes no bytes.
  static std::shared_ptr<Mdhd> initMDHDWithBytes(const uint8_t* bytes, uint64_t size);
  void readBytes(const uint8_t* bytes, uint64_t size);

  // The 32-byte media header of a rebuilt track, serialised at once. Note the
  // argument order: duration first, though the layout has the time scale first.
  static std::shared_ptr<Mdhd> initMDHDWithDuration(uint32_t duration, uint32_t timeScale,
                                                    uint16_t language, uint16_t quality);

  std::vector<uint8_t> convertSelfToData() const;
};

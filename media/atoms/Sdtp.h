#pragma once
// Sample dependency box 'sdtp': one opaque byte per sample.

#include <cstdint>
#include <memory>
#include <vector>

class Sdtp {
 public:
  // Always yields an object. The bytes from 12 up to the box's own size are
  // taken, but never past the `size` bytes handed in.
  static std::shared_ptr<Sdtp> initSDTPWithBytes(const uint8_t* bytes, uint64_t size);
  void readBytes(const uint8_t* bytes, uint64_t size);

  // `sampleCount` bytes repeating the reference's `data` pattern.
  static std::shared_ptr<Sdtp> initSDTPWithSampleCount(uint32_t sampleCount,
                                                      const std::vector<uint8_t>& data);
  // Header and `sampleCount` bytes, byte k being data[k mod data.size()];
  // with no reference bytes the dependencies are written as 0 (unknown).
  std::vector<uint8_t> createWriteableDataWith(const std::vector<uint8_t>& data,
                                               uint32_t smpleCount) const;

  uint32_t size = 0;
  uint32_t type = 0;
  uint32_t versionFlag = 0;
  std::vector<uint8_t> Data;
  std::vector<uint8_t> writeableData;
};

#pragma once
// Sample size box 'stsz': one size for every sample, or a size per sample.

#include <cstdint>
#include <memory>
#include <vector>

class Stsz {
 public:
  // Always yields an object. The table is read whatever `sampleSize` holds;
  // a constant-size box has no table bytes, so its list stays empty while
  // `numberOfEntries` keeps the sample count.
  static std::shared_ptr<Stsz> initSTSZWithBytes(const uint8_t* bytes, uint64_t size);
  void readBytes(const uint8_t* bytes, uint64_t size);

  // Table form: sample size 0, one entry per sample.
  static std::shared_ptr<Stsz> initSTSZWithSampleSizeTable(std::vector<uint32_t> table);
  // Constant form: `sampleCount` samples of `sampleSize` bytes, no table.
  static std::shared_ptr<Stsz> initSTSZWithSampleCount(uint32_t sampleCount, uint32_t sampleSize);

  // With a sample size of 0 the count written is that of the entries
  // written, so size, count and table always agree.
  std::vector<uint8_t> convertSelfToData() const;

  uint32_t size = 0;
  uint32_t type = 0;
  uint32_t version_Flag = 0;
  uint32_t sampleSize = 0;
  uint32_t numberOfEntries = 0;
  std::vector<uint32_t> SampleSizeTable;
  std::vector<uint8_t> writeableData;
};

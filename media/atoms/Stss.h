#pragma once
// Sync sample box 'stss'.

#include <cstdint>
#include <memory>
#include <vector>

class Stss {
 public:
  // Always yields an object; only the numbers wholly inside the bytes are taken.
  static std::shared_ptr<Stss> initSTSSWithBytes(const uint8_t* bytes, uint64_t size);
  void readBytes(const uint8_t* bytes, uint64_t size);

  // A sync table for `sampleCount` new samples at the reference's spacing:
  // `difference` is the reference's second sync sample number, so sync
  // samples fall every difference - 1 samples from sample 1.
  static std::shared_ptr<Stss> initSTSSWithSampleCount(uint32_t sampleCount, uint32_t difference);
  // A table of the given 1-based sync sample numbers.
  static std::shared_ptr<Stss> initSTSSWithSyncSamples(std::vector<uint32_t> numbers);
  // The sync sample numbers that builder produces (see Stss.cpp).
  static std::vector<uint32_t> syncSamplesFor(uint32_t sampleCount, uint32_t difference);

  void createWriteableData();

  uint32_t size = 0;
  uint32_t type = 0;
  uint32_t version_Flag = 0;
  uint32_t numberOfEntries = 0;
  std::vector<uint32_t> syncSampleTable;
  std::vector<uint8_t> writeableData;
};

#pragma once
// 'stts' decoding time-to-sample box.

#include <cstdint>
#include <memory>
#include <vector>

#include "media/atoms/TimeToSampleEntery.h"

class Stts {
 public:
  uint32_t size = 0;
  uint32_t type = 0;
  uint32_t version_Flag = 0;
  uint32_t numberOfEntries = 0;             // as declared
  std::vector<TimeToSampleEntery> entries;  // only the entries inside the box
  std::vector<uint8_t> writeableData;       // built tables only

  // Always yields an object; makes no bytes. Nothing is checked: a box of
  // another type is read all the same.
  static std::shared_ptr<Stts> initSTTSWithBytes(const uint8_t* bytes, uint64_t size);
  void readBytes(const uint8_t* bytes, uint64_t size);

  // One entry covering every sample: 24 bytes, serialised at once.
  static std::shared_ptr<Stts> initSTTSWithSampleCount(uint32_t sampleCount, uint32_t sampleDuration);
  // A table of the given entries in their order, serialised at once.
  static std::shared_ptr<Stts> initSTTSWithTimeToSampleEntries(std::vector<TimeToSampleEntery> entries);

  // Header, then the bytes of the first numberOfEntries entries of the list
  // (no more than it holds); the count written is the entries written.
  std::vector<uint8_t> convertSelfToData() const;

  // The first entry's duration; 0 without entries.
  uint32_t getOneSampleDuration() const;
  // The duration of the entry that covers the most samples; 0 without
  // entries.
  uint32_t commonestDuration() const;
  // The distinct durations of the samples, in the order first met, the
  // last sample left out (recorders often shorten it).
  std::vector<uint32_t> usualDurations() const { return usualDurationsOf(entries); }
  static std::vector<uint32_t> usualDurationsOf(const std::vector<TimeToSampleEntery>& entries);
};

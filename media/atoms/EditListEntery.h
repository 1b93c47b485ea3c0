#pragma once
// One edit of an 'elst', in the version-0 layout.

#include <cstdint>
#include <vector>

class EditListEntery {
 public:
  uint32_t trackDuration = 0;  // movie time units
  uint32_t mediaTime = 0;      // as read: an empty edit's -1 is 0xFFFFFFFF
  // After a parse the integer part of the rate; after the builder the 16.16
  // value itself. Only built entries are serialised.
  uint32_t mediaRate = 0;
  std::vector<uint8_t> writeableData;  // made by the builder only

  static EditListEntery initELEnteryWithBytes(const uint8_t* bytes, uint64_t size);

  // `mediaRate` is the integer rate; only its low 16 bits count.
  static EditListEntery initWithTrackDuration(uint32_t trackDuration, uint32_t mediaTime, uint32_t mediaRate);

  void createWriteableData();
};

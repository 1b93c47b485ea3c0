#pragma once
// One data reference entry of a 'dref'. Only its 12-byte fixed
// part is kept; the reference data after it is not.

#include <cstdint>
#include <vector>

class DrefEntry {
 public:
  uint32_t size = 0;
  uint32_t type = 0;  // the reference kind, such as 'alis' or 'url '
  uint32_t version_Flags = 0;
  std::vector<uint8_t> writeableData;  // made by the builder only

  static DrefEntry initDrefEnteryWithBytes(const uint8_t* bytes, uint64_t size);
  void readBytes(const uint8_t* bytes, uint64_t size);

  // 12 bytes with flags 1: the media data is in the same file.
  static DrefEntry initWithType(uint32_t type);

  std::vector<uint8_t> convertSelfToData() const;
};

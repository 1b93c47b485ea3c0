#pragma once
// 'dref' data reference atom.

#include <cstdint>
#include <memory>
#include <vector>

#include "media/atoms/DrefEntry.h"

class Dref {
 public:
  uint32_t size = 0;
  uint32_t type = 0;
  uint32_t version_Flag = 0;
  uint32_t numberOfEntries = 0;    // as declared
  std::vector<DrefEntry> entries;  // only the entries that were read
  std::vector<uint8_t> writeableData;

  // Always yields an object; makes no bytes. The entry walk takes each entry
  // by its own size while it lies wholly inside the atom; an entry smaller
  // than its 12-byte fixed part ends the walk (it would not advance).
  static std::shared_ptr<Dref> initDREFWithBytes(const uint8_t* bytes, uint64_t size);
  void readBytes(const uint8_t* bytes, uint64_t size);

  // One entry of the given type: 28 bytes, serialised at once.
  static std::shared_ptr<Dref> initDREFWithDrefEnteryType(uint32_t entryType);

  // Header, the count of the entries written, then each entry's bytes.
  std::vector<uint8_t> convertSelfToData() const;
};

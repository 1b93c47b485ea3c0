#pragma once
// 'elst' edit list, version-0 entries of 12 bytes.

#include <cstdint>
#include <memory>
#include <vector>

#include "media/atoms/EditListEntery.h"

class Elst {
 public:
  uint32_t size = 0;
  uint32_t type = 0;
  uint32_t version_Flag = 0;
  uint32_t numberOfEntries = 0;                // as declared
  std::vector<EditListEntery> editListTable;   // only the entries that were read
  std::vector<uint8_t> writeableData;          // made by the builder only

  // Always yields an object; makes no bytes. A version-1 list (64-bit
  // durations and media times) is read up to its first entry whose values
  // do not fit 32 bits.
  static std::shared_ptr<Elst> initELSTWithBytes(const uint8_t* bytes, uint64_t size);
  void readBytes(const uint8_t* bytes, uint64_t size);

  static std::shared_ptr<Elst> initELSTWithEditListTable(std::vector<EditListEntery> table);

  // Header, the count of entries written, then each entry's bytes; `size`
  // follows.
  void creteWriteableData();
};

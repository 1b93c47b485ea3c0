#pragma once
// 'dinf' data information atom: one data reference at offset 8.

#include <cstdint>
#include <memory>
#include <vector>

#include "media/atoms/Dref.h"

class Dinf {
 public:
  uint32_t size = 0;
  uint32_t type = 0;
  std::shared_ptr<Dref> dref;  // none when the child is not wholly inside
  std::vector<uint8_t> writeableData;

  // Always yields an object; makes no bytes. The child at 8 is taken as the
  // data reference whatever its type.
  static std::shared_ptr<Dinf> initDINFWithBytes(const uint8_t* bytes, uint64_t size);
  void readBytes(const uint8_t* bytes, uint64_t size);

  // A 'dinf' holding a 'dref' with one entry of the given type (36 bytes).
  static std::shared_ptr<Dinf> initDINFWithDrefEnteryType(uint32_t entryType);

  std::vector<uint8_t> convertSelfToData() const;
};

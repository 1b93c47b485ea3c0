#pragma once
// Sample-to-chunk box 'stsc'.

#include <cstdint>
#include <memory>
#include <vector>

#include "media/atoms/SampleToChunkEntery.h"

class Stsc {
 public:
  // Always yields an object; only the entries wholly inside the bytes are
  // taken, while `numberOfEntries` keeps the declared count.
  static std::shared_ptr<Stsc> initSTSCWithBytes(const uint8_t* bytes, uint64_t size);
  void readBytes(const uint8_t* bytes, uint64_t size);

  static std::shared_ptr<Stsc> initSTSCWithSampleToChunkTable(std::vector<SampleToChunkEntery> table);

  // Header and entries. The count written is the number of entries actually
  // written, so a table reused from a damaged reference (declared count
  // beyond its entries) still yields a box whose size and count agree.
  std::vector<uint8_t> convertSelfToData() const;
  // Serialises into writeableData and makes `size` and `numberOfEntries`
  // match what was written.
  void asignWritableData();

  uint32_t size = 0;
  uint32_t type = 0;
  uint32_t version_Flag = 0;
  uint32_t numberOfEntries = 0;
  std::vector<SampleToChunkEntery> SampleToChunkTable;
  std::vector<uint8_t> writeableData;

 private:
  uint64_t entriesToWrite() const;
};

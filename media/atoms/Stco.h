#pragma once
// Chunk offset box: read as 'stco' (32-bit offsets) or 'co64' (64-bit),
// always built and written as 'co64'.

#include <cstdint>
#include <memory>
#include <vector>

class Stco {
 public:
  // Always yields an object; `isCO64` selects 8-byte offsets.
  static std::shared_ptr<Stco> initSTCOWithBytes(const uint8_t* bytes, uint64_t size, bool isCO64);
  void readBytes(const uint8_t* bytes, uint64_t size, bool isCO64);

  // A 'co64' box holding the offsets.
  static std::shared_ptr<Stco> initWithChunkOffsetTable(std::vector<uint64_t> table);

  // Always the 'co64' form: the type written is 'co64' whatever was read,
  // since the offsets are written 8 bytes wide.
  std::vector<uint8_t> convertSelfToData() const;

  uint32_t size = 0;
  uint32_t type = 0;
  uint32_t version_Flag = 0;
  uint32_t numberOfEntries = 0;
  std::vector<uint64_t> chunkOffsetTable;
  std::vector<uint8_t> writeableData;
};

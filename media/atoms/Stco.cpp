/*
 * Parses a chunk offset table of either width into 64-bit values and serialises it with 8-byte
 * offsets. Reading fills the fields and the table but leaves writeableData empty, while building
 * from a table serialises at once and takes size from the result.
 */
#include "media/atoms/Stco.h"

#include <algorithm>

#include "media/atoms/Atom.h"

std::shared_ptr<Stco> Stco::initSTCOWithBytes(const uint8_t* bytes, uint64_t size, bool isCO64) {
  auto a = std::make_shared<Stco>();
  a->readBytes(bytes, size, isCO64);
  return a;
}

void Stco::readBytes(const uint8_t* bytes, uint64_t length, bool isCO64) {
  if (bytes == nullptr) return;
  vr::AtomReader r(bytes, length);
  size = r.u32(0);
  type = r.u32(4);
  version_Flag = r.u32(8);
  numberOfEntries = r.u32(12);
  // Entry 2 therefore starts at byte 24 with 4-byte offsets and at byte 32 with 8-byte ones.
  const uint64_t width = isCO64 ? 8 : 4;
  const uint64_t n = r.wholeEntries(16, width, numberOfEntries);
  chunkOffsetTable.reserve(n);
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t at = 16 + width * i;
    chunkOffsetTable.push_back(isCO64 ? r.u64(at) : r.u32(at));
  }
}

std::shared_ptr<Stco> Stco::initWithChunkOffsetTable(std::vector<uint64_t> table) {
  auto a = std::make_shared<Stco>();
  a->type = vr::be::fourcc("co64");
  a->numberOfEntries = static_cast<uint32_t>(table.size());
  a->chunkOffsetTable = std::move(table);
  // The count and table must be in place first, since both feed the serialiser; three offsets give
  // 16 + 3 * 8 = 40 bytes.
  a->writeableData = a->convertSelfToData();
  a->size = static_cast<uint32_t>(a->writeableData.size());
  return a;
}

std::vector<uint8_t> Stco::convertSelfToData() const {
  const uint64_t n = std::min<uint64_t>(numberOfEntries, chunkOffsetTable.size());
  vr::AtomWriter w(vr::be::fourcc("co64"));
  w.u32(version_Flag).u32(static_cast<uint32_t>(n));
  for (uint64_t i = 0; i < n; ++i) w.u64(chunkOffsetTable[i]);
  return std::move(w).finish();
}

/*
 * Reads, builds and serialises the runs that map samples to chunks. Parsing keeps the declared
 * count beside the entries that really fit, and both writing paths go through entriesToWrite to
 * reconcile the two. A parsed table has no cached bytes until asignWritableData is called, whereas
 * a built one gets them at once.
 */
#include "media/atoms/Stsc.h"

#include <algorithm>

#include "media/atoms/Atom.h"

std::shared_ptr<Stsc> Stsc::initSTSCWithBytes(const uint8_t* bytes, uint64_t size) {
  auto a = std::make_shared<Stsc>();
  a->readBytes(bytes, size);
  return a;
}

void Stsc::readBytes(const uint8_t* bytes, uint64_t length) {
  if (bytes == nullptr) return;
  vr::AtomReader r(bytes, length);
  size = r.u32(0);
  type = r.u32(4);
  version_Flag = r.u32(8);
  numberOfEntries = r.u32(12);
  const uint64_t n = r.wholeEntries(16, SampleToChunkEntery::kEntrySize, numberOfEntries);
  SampleToChunkTable.reserve(n);
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t at = 16 + i * SampleToChunkEntery::kEntrySize;
    SampleToChunkTable.push_back(
        SampleToChunkEntery::initSTCEnteryWithBytes(bytes + at, SampleToChunkEntery::kEntrySize));
  }
}

std::shared_ptr<Stsc> Stsc::initSTSCWithSampleToChunkTable(std::vector<SampleToChunkEntery> table) {
  auto a = std::make_shared<Stsc>();
  a->type = vr::be::fourcc("stsc");
  a->version_Flag = 0;
  a->numberOfEntries = static_cast<uint32_t>(table.size());
  a->SampleToChunkTable = std::move(table);
  a->asignWritableData();
  return a;
}

// Takes the smaller of the two counts, so the write loops never index past the table even when the
// declared count is larger.
uint64_t Stsc::entriesToWrite() const {
  return std::min<uint64_t>(numberOfEntries, SampleToChunkTable.size());
}

std::vector<uint8_t> Stsc::convertSelfToData() const {
  const uint64_t n = entriesToWrite();
  vr::AtomWriter w(type);
  w.u32(version_Flag).u32(static_cast<uint32_t>(n));
  for (uint64_t i = 0; i < n; ++i) w.bytes(SampleToChunkTable[i].convertSelfToData());
  return std::move(w).finish();
}

void Stsc::asignWritableData() {
  const uint64_t n = entriesToWrite();
  for (uint64_t i = 0; i < n; ++i) SampleToChunkTable[i].asignWritableData();
  writeableData = convertSelfToData();
  size = static_cast<uint32_t>(writeableData.size());
  // A box that declared 10 entries but held 4 has 4 here from now on, the same count as in the
  // bytes.
  numberOfEntries = static_cast<uint32_t>(n);
}

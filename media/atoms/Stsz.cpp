/*
 * Handles sample sizes in two forms, chosen by sampleSize: nonzero means one size for every
 * sample, zero means a size per sample in SampleSizeTable. The parser reads both into the same
 * fields, and each builder sets up one form and then serialises it through convertSelfToData.
 */
#include "media/atoms/Stsz.h"

#include <algorithm>

#include "media/atoms/Atom.h"

std::shared_ptr<Stsz> Stsz::initSTSZWithBytes(const uint8_t* bytes, uint64_t size) {
  auto a = std::make_shared<Stsz>();
  a->readBytes(bytes, size);
  return a;
}

void Stsz::readBytes(const uint8_t* bytes, uint64_t length) {
  if (bytes == nullptr) return;
  vr::AtomReader r(bytes, length);
  size = r.u32(0);
  type = r.u32(4);
  version_Flag = r.u32(8);
  sampleSize = r.u32(12);
  numberOfEntries = r.u32(16);
  const uint64_t n = r.wholeEntries(20, 4, numberOfEntries);
  SampleSizeTable.reserve(n);
  for (uint64_t i = 0; i < n; ++i) SampleSizeTable.push_back(r.u32(20 + 4 * i));
}

std::shared_ptr<Stsz> Stsz::initSTSZWithSampleSizeTable(std::vector<uint32_t> table) {
  auto a = std::make_shared<Stsz>();
  a->type = vr::be::fourcc("stsz");
  a->sampleSize = 0;
  a->numberOfEntries = static_cast<uint32_t>(table.size());
  a->SampleSizeTable = std::move(table);
  a->writeableData = a->convertSelfToData();
  a->size = static_cast<uint32_t>(a->writeableData.size());
  return a;
}

// Expects a nonzero sampleSize, because with 0 the serialiser takes the table branch and the empty
// table makes the written count 0.
std::shared_ptr<Stsz> Stsz::initSTSZWithSampleCount(uint32_t sampleCount, uint32_t sampleSize) {
  auto a = std::make_shared<Stsz>();
  a->type = vr::be::fourcc("stsz");
  a->sampleSize = sampleSize;
  a->numberOfEntries = sampleCount;
  a->writeableData = a->convertSelfToData();
  a->size = static_cast<uint32_t>(a->writeableData.size());
  return a;
}

std::vector<uint8_t> Stsz::convertSelfToData() const {
  vr::AtomWriter w(type);
  w.u32(version_Flag).u32(sampleSize);
  if (sampleSize != 0) {
    // The count is written as it stands, since there is no table to limit it: 100 samples of 4
    // bytes give a 20-byte box with a count of 100.
    w.u32(numberOfEntries);
  } else {
    const uint64_t n = std::min<uint64_t>(numberOfEntries, SampleSizeTable.size());
    w.u32(static_cast<uint32_t>(n));
    for (uint64_t i = 0; i < n; ++i) w.u32(SampleSizeTable[i]);
  }
  return std::move(w).finish();
}

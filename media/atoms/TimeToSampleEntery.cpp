/*
 * Converts one run between its two fields and their 8 bytes, count first and without a box header.
 */
#include "media/atoms/TimeToSampleEntery.h"

#include "media/atoms/Atom.h"

TimeToSampleEntery TimeToSampleEntery::initTTSEnteryWithBytes(const uint8_t* bytes, uint64_t size) {
  vr::AtomReader r(bytes, size);
  TimeToSampleEntery entry;
  entry.sampleCount = r.u32(0);
  entry.sampleDuration = r.u32(4);
  return entry;
}

TimeToSampleEntery TimeToSampleEntery::initTTSEnteryWithSampleCount(uint32_t sampleCount, uint32_t sampleDuration) {
  TimeToSampleEntery entry;
  entry.sampleCount = sampleCount;
  entry.sampleDuration = sampleDuration;
  // A snapshot of the fields: Stts writes these cached bytes when present, so later changes to the
  // fields need them remade.
  entry.writeableData = entry.convertSelfToData();
  return entry;
}

std::vector<uint8_t> TimeToSampleEntery::convertSelfToData() const {
  return vr::AtomWriter::entry().u32(sampleCount).u32(sampleDuration).finish();
}

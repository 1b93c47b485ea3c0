/*
 * Builds one composition offset entry from bytes or from two values and serialises it at once.
 */
#include "media/atoms/CompositionOffsetEntery.h"

#include "media/atoms/Atom.h"

CompositionOffsetEntery CompositionOffsetEntery::initCOEnteryWithBytes(const uint8_t* bytes, uint64_t size) {
  vr::AtomReader r(bytes, size);
  CompositionOffsetEntery entry;
  entry.sampleCount = r.u32(0);
  entry.compositionOffset = r.u32(4);
  entry.createWirteableData();
  return entry;
}

CompositionOffsetEntery CompositionOffsetEntery::initWithSampleCount(uint32_t sampleCount, uint32_t compOffset) {
  CompositionOffsetEntery entry;
  entry.sampleCount = sampleCount;
  entry.compositionOffset = compOffset;
  entry.createWirteableData();
  return entry;
}

// Ctts copies these bytes without looking at the fields, so this must run again after either field
// changes.
void CompositionOffsetEntery::createWirteableData() {
  writeableData = vr::AtomWriter::entry().u32(sampleCount).u32(compositionOffset).finish();
}

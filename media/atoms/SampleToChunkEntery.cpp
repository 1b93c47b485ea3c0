/*
 * Builds or parses one 12-byte run record of three 32-bit words and serialises it in the same
 * order, without an atom header of its own.
 */
#include "media/atoms/SampleToChunkEntery.h"

#include "media/atoms/Atom.h"

SampleToChunkEntery SampleToChunkEntery::initWithFirstChunk(uint32_t firstChunk, uint32_t samplePerChunk,
                                                            uint32_t sampleDescID) {
  SampleToChunkEntery e;
  e.firstChunk = firstChunk;
  e.samplesPerChunk = samplePerChunk;
  e.sampleDescID = sampleDescID;
  e.asignWritableData();
  return e;
}

// Call asignWritableData on the result before using its bytes; only the builder above does that
// itself.
SampleToChunkEntery SampleToChunkEntery::initSTCEnteryWithBytes(const uint8_t* bytes, uint64_t size) {
  vr::AtomReader r(bytes, size);
  SampleToChunkEntery e;
  e.firstChunk = r.u32(0);
  e.samplesPerChunk = r.u32(4);
  e.sampleDescID = r.u32(8);
  return e;
}

std::vector<uint8_t> SampleToChunkEntery::convertSelfToData() const {
  return vr::AtomWriter::entry().u32(firstChunk).u32(samplesPerChunk).u32(sampleDescID).finish();
}

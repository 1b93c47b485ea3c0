#pragma once
// The fields that open every sample description entry, video and sound alike
// (the QuickTime form of the sample entry header).

#include "media/atoms/AtomReader.h"

namespace vr {

template <class Entry>
void readSampleEntryHeader(Entry& e, const AtomReader& r) {
  e.size = r.u32(0);
  e.dataFormat = r.u32(4);
  e.reserved1 = r.u32(8);
  e.reserved2 = r.u16(12);
  e.dataReferenceIndex = r.u16(14);
  e.version = r.u16(16);
  e.revisionLevel = r.u16(18);
  e.vendor = r.u32(20);
}

}  // namespace vr

/*
 * Converts one edit between three 32-bit words and its fields. Only the builder makes the bytes
 * that the edit list later copies out.
 */
#include "media/atoms/EditListEntery.h"

#include "media/atoms/Atom.h"

EditListEntery EditListEntery::initELEnteryWithBytes(const uint8_t* bytes, uint64_t size) {
  vr::AtomReader r(bytes, size);
  EditListEntery entry;
  entry.trackDuration = r.u32(0);
  entry.mediaTime = r.u32(4);
  // The fraction is dropped: 0x00010000 and 0x00018000 both become 1.
  entry.mediaRate = r.u32(8) >> 16;
  return entry;
}

EditListEntery EditListEntery::initWithTrackDuration(uint32_t trackDuration, uint32_t mediaTime,
                                                     uint32_t mediaRate) {
  EditListEntery entry;
  entry.trackDuration = trackDuration;
  entry.mediaTime = mediaTime;
  // Back to 16.16, so 1 becomes 0x00010000; this must precede the serialisation, which writes the
  // field as it stands.
  entry.mediaRate = mediaRate << 16;
  entry.createWriteableData();
  return entry;
}

void EditListEntery::createWriteableData() {
  writeableData = vr::AtomWriter::entry().u32(trackDuration).u32(mediaTime).u32(mediaRate).finish();
}

/*
 * Reads a movie header of either layout into plain fields and writes it back from them. Parsing
 * makes no bytes; setDuration stores the new value, serialises all the fields and then takes the
 * size from the result. Fields assigned directly therefore reach the written bytes only at the
 * next setDuration.
 */
#include "media/atoms/Mvhd.h"

#include "media/atoms/Atom.h"
#include "media/atoms/HeaderVersion.h"

std::shared_ptr<Mvhd> Mvhd::initMVHDWithBytes(const uint8_t* bytes, uint64_t size) {
  auto atom = std::make_shared<Mvhd>();
  atom->readBytes(bytes, size);
  return atom;
}

void Mvhd::readBytes(const uint8_t* bytes, uint64_t length) {
  vr::AtomReader r(bytes, length);
  if (r.data() == nullptr) return;
  size = r.u32(0);
  type = r.u32(4);
  version_Flag = r.u32(8);
  uint64_t o = 12;  // offset of the fields after the times
  if (vr::headerVersion(version_Flag) == 1) {
    creationTime = r.u64(12);
    modificationTime = r.u64(20);
    timescale = r.u32(28);
    duration_ = r.u64(32);
    o = 40;
  } else {
    creationTime = r.u32(12);
    modificationTime = r.u32(16);
    timescale = r.u32(20);
    duration_ = r.u32(24);
    o = 28;
  }
  // From here both layouts agree, so one offset serves both: nextTrackID sits at 28 + 76 = 104 in
  // version 0 and at 40 + 76 = 116 in version 1, the last 4 bytes of 108 and 120.
  prefferedRate = r.u32(o);
  preferredVolume = r.u16(o + 4);
  reserved1 = r.u16(o + 6);
  reserved2 = r.u64(o + 8);
  matrix_A = r.u32(o + 16);
  matrix_B = r.u32(o + 20);
  matrix_U = r.u32(o + 24);
  matrix_C = r.u32(o + 28);
  matrix_D = r.u32(o + 32);
  matrix_V = r.u32(o + 36);
  matrix_X = r.u32(o + 40);
  matrix_Y = r.u32(o + 44);
  matrix_W = r.u32(o + 48);
  previewTime = r.u32(o + 52);
  previewDuration = r.u32(o + 56);
  posterTime = r.u32(o + 60);
  selectionTime = r.u32(o + 64);
  selectionDuration = r.u32(o + 68);
  currentTime = r.u32(o + 72);
  nextTrackID = r.u32(o + 76);
}

void Mvhd::setDuration(uint64_t value) {
  duration_ = value;
  writeableData = convertSelfToData();
  size = static_cast<uint32_t>(writeableData.size());
}

std::vector<uint8_t> Mvhd::convertSelfToData() const {
  vr::AtomWriter w(type);
  // One value too large for 32 bits widens all three: a duration of 5,000,000,000 also makes both
  // times 64-bit, which adds 12 bytes.
  const bool wide = vr::needsWideTimes({creationTime, modificationTime, duration_});
  w.u32(vr::versionFlagFor(version_Flag, wide));
  if (wide) {
    w.u64(creationTime).u64(modificationTime).u32(timescale).u64(duration_);
  } else {
    w.u32(static_cast<uint32_t>(creationTime))
        .u32(static_cast<uint32_t>(modificationTime))
        .u32(timescale)
        .u32(static_cast<uint32_t>(duration_));
  }
  w.u32(prefferedRate).u16(preferredVolume).u16(reserved1).u64(reserved2);
  w.u32(matrix_A).u32(matrix_B).u32(matrix_U);
  w.u32(matrix_C).u32(matrix_D).u32(matrix_V);
  w.u32(matrix_X).u32(matrix_Y).u32(matrix_W);
  w.u32(previewTime).u32(previewDuration).u32(posterTime);
  w.u32(selectionTime).u32(selectionDuration).u32(currentTime).u32(nextTrackID);
  return w.finish();
}

/*
 * Parses a track header of either version into one set of fields and writes it back in the
 * narrowest layout that holds its times. The layouts differ only up to the duration, so both
 * directions branch for that part and share the rest. Changing the duration serialises the atom
 * again, which may also change its version and size.
 */
#include "media/atoms/Tkhd.h"

#include "media/atoms/Atom.h"
#include "media/atoms/HeaderVersion.h"

std::shared_ptr<Tkhd> Tkhd::initTKHDWithBytes(const uint8_t* bytes, uint64_t size) {
  auto atom = std::make_shared<Tkhd>();
  atom->readBytes(bytes, size);
  return atom;
}

void Tkhd::readBytes(const uint8_t* bytes, uint64_t length) {
  vr::AtomReader r(bytes, length);
  if (r.data() == nullptr) return;
  size = r.u32(0);
  type = r.u32(4);
  version_Flag = r.u32(8);
  uint64_t o = 0;  // offset of the fields after the duration
  if (vr::headerVersion(version_Flag) == 1) {
    creationTime = r.u64(12);
    modificationTime = r.u64(20);
    trackID = r.u32(28);
    reserved1 = r.u32(32);
    duration_ = r.u64(36);
    o = 44;
  } else {
    creationTime = r.u32(12);
    modificationTime = r.u32(16);
    trackID = r.u32(20);
    reserved1 = r.u32(24);
    duration_ = r.u32(28);
    o = 32;
  }
  // From here the layouts match, shifted by o. The last field ends at o + 60, which is byte 92 for
  // version 0 and 104 for version 1.
  reserved2 = r.u64(o);
  layer = r.u16(o + 8);
  alternateGroup = r.u16(o + 10);
  volume = r.u16(o + 12);
  resreved3 = r.u16(o + 14);
  matrix_A = r.u32(o + 16);
  matrix_B = r.u32(o + 20);
  matrix_U = r.u32(o + 24);
  matrix_C = r.u32(o + 28);
  matrix_D = r.u32(o + 32);
  matrix_V = r.u32(o + 36);
  matrix_X = r.u32(o + 40);
  matrix_Y = r.u32(o + 44);
  matrix_W = r.u32(o + 48);
  trackWidth = r.u32(o + 52);
  trackHeight = r.u32(o + 56);
}

void Tkhd::setDuration(uint64_t value) {
  duration_ = value;
  // Runs after the assignment because the duration helps decide the layout, and size is then taken
  // from the new bytes.
  writeableData = convertSelfToData();
  size = static_cast<uint32_t>(writeableData.size());
}

std::vector<uint8_t> Tkhd::convertSelfToData() const {
  vr::AtomWriter w(type);
  // One value that needs 64 bits widens all three: a duration of 5,000,000,000 exceeds the 32-bit
  // maximum of 4,294,967,295, so both times are written in 8 bytes too.
  const bool wide = vr::needsWideTimes({creationTime, modificationTime, duration_});
  w.u32(vr::versionFlagFor(version_Flag, wide));
  if (wide) {
    w.u64(creationTime).u64(modificationTime).u32(trackID).u32(reserved1).u64(duration_);
  } else {
    w.u32(static_cast<uint32_t>(creationTime))
        .u32(static_cast<uint32_t>(modificationTime))
        .u32(trackID)
        .u32(reserved1)
        .u32(static_cast<uint32_t>(duration_));
  }
  w.u64(reserved2).u16(layer).u16(alternateGroup).u16(volume).u16(resreved3);
  w.u32(matrix_A).u32(matrix_B).u32(matrix_U);
  w.u32(matrix_C).u32(matrix_D).u32(matrix_V);
  w.u32(matrix_X).u32(matrix_Y).u32(matrix_W);
  w.u32(trackWidth).u32(trackHeight);
  return w.finish();
}

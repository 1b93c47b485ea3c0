/*
 * Reads a media header in either time width and writes one in the narrowest layout that holds its
 * values. The width on writing depends on the values alone, not on the version that was read. A
 * field changed after building needs a new serialisation and a new size.
 */
#include "media/atoms/Mdhd.h"

#include "media/atoms/Atom.h"
#include "media/atoms/HeaderVersion.h"

std::shared_ptr<Mdhd> Mdhd::initMDHDWithBytes(const uint8_t* bytes, uint64_t size) {
  auto atom = std::make_shared<Mdhd>();
  atom->readBytes(bytes, size);
  return atom;
}

void Mdhd::readBytes(const uint8_t* bytes, uint64_t length) {
  vr::AtomReader r(bytes, length);
  if (r.data() == nullptr) return;
  size = r.u32(0);
  type = r.u32(4);
  version_Flag = r.u32(8);
  // Version 1 widens three times from 4 to 8 bytes, which moves the language from byte 28 to byte
  // 40.
  uint64_t o = 0;  // offset of language
  if (vr::headerVersion(version_Flag) == 1) {
    creationTime = r.u64(12);
    modificationTime = r.u64(20);
    timescale = r.u32(28);
    duration = r.u64(32);
    o = 40;
  } else {
    creationTime = r.u32(12);
    modificationTime = r.u32(16);
    timescale = r.u32(20);
    duration = r.u32(24);
    o = 28;
  }
  language = r.u16(o);
  quality = r.u16(o + 2);
}

std::shared_ptr<Mdhd> Mdhd::initMDHDWithDuration(uint32_t duration, uint32_t timeScale,
                                                 uint16_t language, uint16_t quality) {
  auto atom = std::make_shared<Mdhd>();
  atom->type = vr::be::fourcc("mdhd");
  atom->version_Flag = 0;
  atom->duration = duration;
  atom->timescale = timeScale;
  atom->language = language;
  atom->quality = quality;
  // Both dates are 0 and the duration has 32 bits, so the version-0 layout results.
  atom->writeableData = atom->convertSelfToData();
  atom->size = static_cast<uint32_t>(atom->writeableData.size());
  return atom;
}

std::vector<uint8_t> Mdhd::convertSelfToData() const {
  vr::AtomWriter w(type);
  // One large value widens all three: a duration of 0x100000000 gives the 44-byte version-1
  // layout.
  const bool wide = vr::needsWideTimes({creationTime, modificationTime, duration});
  // The version byte must match the layout that follows, since a reader picks its offsets by it.
  w.u32(vr::versionFlagFor(version_Flag, wide));
  if (wide) {
    w.u64(creationTime).u64(modificationTime).u32(timescale).u64(duration);
  } else {
    w.u32(static_cast<uint32_t>(creationTime))
        .u32(static_cast<uint32_t>(modificationTime))
        .u32(timescale)
        .u32(static_cast<uint32_t>(duration));
  }
  w.u16(language).u16(quality);
  return w.finish();
}

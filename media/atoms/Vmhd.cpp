/*
 * Reads a video media header field by field, or builds the default one and serialises it at once.
 */
#include "media/atoms/Vmhd.h"

#include "media/atoms/Atom.h"

std::shared_ptr<Vmhd> Vmhd::initVMHDWithBytes(const uint8_t* bytes, uint64_t size) {
  auto atom = std::make_shared<Vmhd>();
  atom->readBytes(bytes, size);
  return atom;
}

void Vmhd::readBytes(const uint8_t* bytes, uint64_t length) {
  vr::AtomReader r(bytes, length);
  size = r.u32(0);
  type = r.u32(4);
  version_Flag = r.u32(8);
  graphicsMode = r.u16(12);
  opColor_R = r.u16(14);
  opColor_G = r.u16(16);
  opColor_B = r.u16(18);
}

std::shared_ptr<Vmhd> Vmhd::init() {
  auto atom = std::make_shared<Vmhd>();
  atom->type = vr::be::fourcc("vmhd");
  atom->version_Flag = 1;  // the flag the format requires of 'vmhd'
  // The bytes are made from type and version_Flag, so both are set first; size is then taken from
  // the result: 8 + 4 + 4 * 2 = 20.
  atom->writeableData = atom->convertSelfToData();
  atom->size = static_cast<uint32_t>(atom->writeableData.size());
  return atom;
}

std::vector<uint8_t> Vmhd::convertSelfToData() const {
  return vr::AtomWriter(type)
      .u32(version_Flag)
      .u16(graphicsMode)
      .u16(opColor_R)
      .u16(opColor_G)
      .u16(opColor_B)
      .finish();
}

/*
 * Reads the fixed fields of a 'gmin' atom: three 32-bit words, then six 16-bit values from byte 12
 * up to byte 24.
 */
#include "media/atoms/Gmin.h"

#include "media/atoms/Atom.h"

std::shared_ptr<Gmin> Gmin::initGMINWithBytes(const uint8_t* bytes, uint64_t size) {
  auto atom = std::make_shared<Gmin>();
  atom->readBytes(bytes, size);
  return atom;
}

void Gmin::readBytes(const uint8_t* bytes, uint64_t length) {
  vr::AtomReader r(bytes, length);
  size = r.u32(0);
  type = r.u32(4);
  version_Flag = r.u32(8);
  graphicsMode = r.u16(12);
  opColor_R = r.u16(14);
  opColor_G = r.u16(16);
  opColor_B = r.u16(18);
  balance = r.u16(20);
  reserved = r.u16(22);
}

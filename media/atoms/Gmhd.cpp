/*
 * Reads just the size and type of a base media information header; whatever the atom contains is
 * not parsed.
 */
#include "media/atoms/Gmhd.h"

#include "media/atoms/Atom.h"

std::shared_ptr<Gmhd> Gmhd::initGMHDWithBytes(const uint8_t* bytes, uint64_t size) {
  auto atom = std::make_shared<Gmhd>();
  atom->readBytes(bytes, size);
  return atom;
}

void Gmhd::readBytes(const uint8_t* bytes, uint64_t length) {
  vr::AtomReader r(bytes, length);
  size = r.u32(0);
  type = r.u32(4);
}

/*
 * Reads only the size and type of a user data atom into a fresh object, leaving udlst null.
 */
#include "media/atoms/Udta.h"

#include "media/atoms/Atom.h"

std::shared_ptr<Udta> Udta::initUDTAWithBytes(const uint8_t* bytes, uint64_t size) {
  auto atom = std::make_shared<Udta>();
  atom->readBytes(bytes, size);
  return atom;
}

void Udta::readBytes(const uint8_t* bytes, uint64_t length) {
  vr::AtomReader r(bytes, length);
  size = r.u32(0);
  type = r.u32(4);
}

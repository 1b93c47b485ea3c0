/*
 * Decodes the size and type at a candidate position. The type is stored but not compared with
 * 'mdat', so that check is up to the caller.
 */
#include "media/atoms/Mdat.h"

#include "media/atoms/Atom.h"

std::shared_ptr<Mdat> Mdat::initMdatWithBytes(const uint8_t* bytes, uint64_t length, uint64_t offset) {
  auto atom = std::make_shared<Mdat>();
  atom->offsetInFile = offset;
  atom->readBytes(bytes, length);
  if (atom->size == 0) return nullptr;
  return atom;
}

void Mdat::readBytes(const uint8_t* bytes, uint64_t length) {
  vr::AtomReader r(bytes, length);
  if (r.length() < 16) {
    type = 0;
    size = 0;
    return;
  }
  type = r.u32(4);
  uint32_t size32 = r.u32(0);
  // A 32-bit size of 1 announces a 64-bit size in bytes 8 to 15.
  size = size32 == 1 ? r.u64(8) : size32;
}

/*
 * Parses a sound header into fields, or builds a default one whose balance and flags stay 0.
 */
#include "media/atoms/Smhd.h"

#include "media/atoms/Atom.h"

std::shared_ptr<Smhd> Smhd::initSMHDWithBytes(const uint8_t* bytes, uint64_t size) {
  auto atom = std::make_shared<Smhd>();
  atom->readBytes(bytes, size);
  return atom;
}

void Smhd::readBytes(const uint8_t* bytes, uint64_t length) {
  vr::AtomReader r(bytes, length);
  size = r.u32(0);
  type = r.u32(4);
  version_Flag = r.u32(8);
  balance = r.u16(12);
  reserved = r.u16(14);
}

std::shared_ptr<Smhd> Smhd::init() {
  auto atom = std::make_shared<Smhd>();
  // Set before serialising, because convertSelfToData writes this field as the atom's code. The
  // size then follows from the bytes: 8 + 4 + 2 + 2 = 16.
  atom->type = vr::be::fourcc("smhd");
  atom->writeableData = atom->convertSelfToData();
  atom->size = static_cast<uint32_t>(atom->writeableData.size());
  return atom;
}

std::vector<uint8_t> Smhd::convertSelfToData() const {
  return vr::AtomWriter(type).u32(version_Flag).u16(balance).u16(reserved).finish();
}

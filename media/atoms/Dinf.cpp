/*
 * Reads or builds a container with one child; reading makes no bytes, while building creates the
 * child first and then copies its cached bytes behind the header.
 */
#include "media/atoms/Dinf.h"

#include "media/atoms/Atom.h"

std::shared_ptr<Dinf> Dinf::initDINFWithBytes(const uint8_t* bytes, uint64_t size) {
  auto atom = std::make_shared<Dinf>();
  atom->readBytes(bytes, size);
  return atom;
}

void Dinf::readBytes(const uint8_t* bytes, uint64_t length) {
  vr::AtomReader r(bytes, length);
  size = r.u32(0);
  type = r.u32(4);
  // Offset 8 is just past the size and type words.
  if (auto child = r.childAt(8)) dref = Dref::initDREFWithBytes(child->data(), child->size());
}

std::shared_ptr<Dinf> Dinf::initDINFWithDrefEnteryType(uint32_t entryType) {
  auto atom = std::make_shared<Dinf>();
  atom->type = vr::be::fourcc("dinf");
  atom->dref = Dref::initDREFWithDrefEnteryType(entryType);
  atom->writeableData = atom->convertSelfToData();
  // The size is known only after serialising, since it is the length of the result.
  atom->size = static_cast<uint32_t>(atom->writeableData.size());
  return atom;
}

std::vector<uint8_t> Dinf::convertSelfToData() const {
  vr::AtomWriter w(type);
  if (dref) w.bytes(dref->writeableData);
  return w.finish();
}

/*
 * Reads an edit atom by handing the child at offset 8 to the edit list parser, or builds one
 * around a single edit. Building runs from the inside out, because each level copies the finished
 * bytes of the level below.
 */
#include "media/atoms/Edts.h"

#include "media/atoms/Atom.h"

std::shared_ptr<Edts> Edts::initEDTSWithBytes(const uint8_t* bytes, uint64_t size) {
  auto atom = std::make_shared<Edts>();
  atom->readBytes(bytes, size);
  return atom;
}

void Edts::readBytes(const uint8_t* bytes, uint64_t length) {
  vr::AtomReader r(bytes, length);
  size = r.u32(0);
  type = r.u32(4);
  if (auto child = r.childAt(8)) elst = Elst::initELSTWithBytes(child->data(), child->size());
}

std::shared_ptr<Edts> Edts::initWDTSWithDuration(uint32_t duration, uint32_t delta) {
  auto atom = std::make_shared<Edts>();
  atom->type = vr::be::fourcc("edts");
  // The list's builder serialises it here, so its bytes exist before createWriteableData copies
  // them.
  atom->elst = Elst::initELSTWithEditListTable({EditListEntery::initWithTrackDuration(duration, delta, 1)});
  atom->createWriteableData();
  return atom;
}

void Edts::createWriteableData() {
  vr::AtomWriter w(type);
  if (elst) w.bytes(elst->writeableData);
  writeableData = w.finish();
  size = static_cast<uint32_t>(writeableData.size());
}

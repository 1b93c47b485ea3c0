/*
 * Converts one data reference between its 12 fixed bytes and its fields. Parsing only fills the
 * fields, while building for a type also serialises the entry at once.
 */
#include "media/atoms/DrefEntry.h"

#include "media/atoms/Atom.h"

DrefEntry DrefEntry::initDrefEnteryWithBytes(const uint8_t* bytes, uint64_t size) {
  DrefEntry entry;
  entry.readBytes(bytes, size);
  return entry;
}

void DrefEntry::readBytes(const uint8_t* bytes, uint64_t length) {
  vr::AtomReader r(bytes, length);
  size = r.u32(0);
  type = r.u32(4);
  version_Flags = r.u32(8);
}

DrefEntry DrefEntry::initWithType(uint32_t type) {
  DrefEntry entry;
  entry.type = type;
  entry.version_Flags = 1;
  entry.writeableData = entry.convertSelfToData();
  // Taken from the finished bytes, so it has to follow the serialisation.
  entry.size = static_cast<uint32_t>(entry.writeableData.size());
  return entry;
}

std::vector<uint8_t> DrefEntry::convertSelfToData() const {
  return vr::AtomWriter(type).u32(version_Flags).finish();
}

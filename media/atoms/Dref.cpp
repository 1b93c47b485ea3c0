#include "media/atoms/Dref.h"

#include "media/atoms/Atom.h"

namespace {
constexpr uint64_t kEntryFixedSize = 12;
}

std::shared_ptr<Dref> Dref::initDREFWithBytes(const uint8_t* bytes, uint64_t size) {
  auto atom = std::make_shared<Dref>();
  atom->readBytes(bytes, size);
  return atom;
}

void Dref::readBytes(const uint8_t* bytes, uint64_t length) {
  vr::AtomReader r(bytes, length);
  size = r.u32(0);
  type = r.u32(4);
  version_Flag = r.u32(8);
  numberOfEntries = r.u32(12);
  uint64_t pos = 16;
  for (uint32_t i = 0; i < numberOfEntries; ++i) {
    uint64_t entrySize = r.u32(pos);
    if (entrySize < kEntryFixedSize) break;
    auto bytesOfEntry = r.slice(pos, entrySize);
    if (!bytesOfEntry) break;
    entries.push_back(DrefEntry::initDrefEnteryWithBytes(bytesOfEntry->data(), bytesOfEntry->size()));
    pos += entrySize;
  }
}

std::shared_ptr<Dref> Dref::initDREFWithDrefEnteryType(uint32_t entryType) {
  auto atom = std::make_shared<Dref>();
  atom->type = vr::be::fourcc("dref");
  atom->version_Flag = 0;
  atom->entries.push_back(DrefEntry::initWithType(entryType));
  atom->numberOfEntries = static_cast<uint32_t>(atom->entries.size());
  atom->writeableData = atom->convertSelfToData();
  atom->size = static_cast<uint32_t>(atom->writeableData.size());
  return atom;
}

std::vector<uint8_t> Dref::convertSelfToData() const {
  // Only built data references are written; their list holds exactly
  // numberOfEntries entries. The count written is the entries written, so a
  // short list can never produce a table that promises more than it holds.
  size_t n = entries.size() < numberOfEntries ? entries.size() : numberOfEntries;
  vr::AtomWriter w(type);
  w.u32(version_Flag).u32(static_cast<uint32_t>(n));
  for (size_t i = 0; i < n; ++i) w.bytes(entries[i].writeableData);
  return w.finish();
}

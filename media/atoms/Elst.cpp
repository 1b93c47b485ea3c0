#include "media/atoms/Elst.h"

#include "media/atoms/Atom.h"

namespace {
constexpr uint64_t kHeaderSize = 16;
constexpr uint64_t kEntrySize = 12;
// Version 1: 64-bit duration and media time, then the rate.
constexpr uint64_t kLongEntrySize = 20;
}  // namespace

std::shared_ptr<Elst> Elst::initELSTWithBytes(const uint8_t* bytes, uint64_t size) {
  auto atom = std::make_shared<Elst>();
  atom->readBytes(bytes, size);
  return atom;
}

void Elst::readBytes(const uint8_t* bytes, uint64_t length) {
  vr::AtomReader r(bytes, length);
  size = r.u32(0);
  type = r.u32(4);
  version_Flag = r.u32(8);
  numberOfEntries = r.u32(12);
  if ((version_Flag >> 24) == 1) {
    // Entries in the 64-bit layout are taken as long as their values fit
    // the 32-bit fields (an empty edit's -1 as its 32 bits).
    const uint64_t n = r.wholeEntries(kHeaderSize, kLongEntrySize, numberOfEntries);
    for (uint64_t i = 0; i < n; ++i) {
      const uint64_t at = kHeaderSize + i * kLongEntrySize;
      const uint64_t duration = r.u64(at), mediaTime = r.u64(at + 8);
      const bool empty = mediaTime == ~uint64_t{0};
      if (duration > UINT32_MAX || (!empty && mediaTime >= UINT32_MAX)) break;
      EditListEntery entry;
      entry.trackDuration = static_cast<uint32_t>(duration);
      entry.mediaTime = empty ? UINT32_MAX : static_cast<uint32_t>(mediaTime);
      entry.mediaRate = r.u32(at + 16) >> 16;
      editListTable.push_back(entry);
    }
    return;
  }
  const uint64_t n = r.wholeEntries(kHeaderSize, kEntrySize, numberOfEntries);
  editListTable.reserve(n);
  for (uint64_t i = 0; i < n; ++i) {
    editListTable.push_back(EditListEntery::initELEnteryWithBytes(r.data() + kHeaderSize + i * kEntrySize, kEntrySize));
  }
}

std::shared_ptr<Elst> Elst::initELSTWithEditListTable(std::vector<EditListEntery> table) {
  auto atom = std::make_shared<Elst>();
  atom->type = vr::be::fourcc("elst");
  atom->version_Flag = 0;
  atom->editListTable = std::move(table);
  // Counted on the atom's own table, because `table` has been moved from by now.
  atom->numberOfEntries = static_cast<uint32_t>(atom->editListTable.size());
  atom->creteWriteableData();
  return atom;
}

void Elst::creteWriteableData() {
  // Parsed entries have no bytes (their rate is cut to its integer part), so
  // only built ones are written, and the count says exactly how many.
  uint32_t written = 0;
  // With one built and one parsed entry this gives 1, while numberOfEntries stays as it was.
  for (const auto& entry : editListTable) written += entry.writeableData.empty() ? 0 : 1;
  vr::AtomWriter w(type);
  w.u32(version_Flag).u32(written);
  for (const auto& entry : editListTable) w.bytes(entry.writeableData);
  writeableData = w.finish();
  size = static_cast<uint32_t>(writeableData.size());
}

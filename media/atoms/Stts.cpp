/*
 * Reads a time-to-sample table from box bytes or builds one from given runs, then serialises it or
 * answers questions about its durations. Parsing fills the fields and entries only. The builders
 * must set type, flags, count and entries before calling convertSelfToData, which reads all four,
 * and they take the box size from its result.
 */
#include "media/atoms/Stts.h"

#include <algorithm>

#include "media/atoms/Atom.h"

namespace {
constexpr uint64_t kHeaderSize = 16;
constexpr uint64_t kEntrySize = 8;
}  // namespace

std::shared_ptr<Stts> Stts::initSTTSWithBytes(const uint8_t* bytes, uint64_t size) {
  auto atom = std::make_shared<Stts>();
  atom->readBytes(bytes, size);
  return atom;
}

void Stts::readBytes(const uint8_t* bytes, uint64_t length) {
  vr::AtomReader r(bytes, length);
  size = r.u32(0);
  type = r.u32(4);
  version_Flag = r.u32(8);
  numberOfEntries = r.u32(12);
  // May be lower than the declared count, which stays in numberOfEntries: a 32-byte box declaring
  // 5 entries yields (32 - 16) / 8 = 2.
  const uint64_t n = r.wholeEntries(kHeaderSize, kEntrySize, numberOfEntries);
  entries.reserve(n);
  for (uint64_t i = 0; i < n; ++i) {
    entries.push_back(TimeToSampleEntery::initTTSEnteryWithBytes(r.data() + kHeaderSize + i * kEntrySize, kEntrySize));
  }
}

std::shared_ptr<Stts> Stts::initSTTSWithSampleCount(uint32_t sampleCount, uint32_t sampleDuration) {
  auto atom = std::make_shared<Stts>();
  atom->entries.push_back(TimeToSampleEntery::initTTSEnteryWithSampleCount(sampleCount, sampleDuration));
  atom->numberOfEntries = 1;
  atom->version_Flag = 0;
  atom->type = vr::be::fourcc("stts");
  atom->writeableData = atom->convertSelfToData();
  atom->size = static_cast<uint32_t>(atom->writeableData.size());
  return atom;
}

std::shared_ptr<Stts> Stts::initSTTSWithTimeToSampleEntries(std::vector<TimeToSampleEntery> entries) {
  auto atom = std::make_shared<Stts>();
  atom->entries = std::move(entries);
  atom->numberOfEntries = static_cast<uint32_t>(atom->entries.size());
  atom->version_Flag = 0;
  atom->type = vr::be::fourcc("stts");
  atom->writeableData = atom->convertSelfToData();
  atom->size = static_cast<uint32_t>(atom->writeableData.size());
  return atom;
}

std::vector<uint8_t> Stts::convertSelfToData() const {
  // The smaller count keeps the loop inside the list when a parsed box declared more entries than
  // it held.
  size_t n = entries.size() < numberOfEntries ? entries.size() : numberOfEntries;
  vr::AtomWriter w(type);
  w.u32(version_Flag).u32(static_cast<uint32_t>(n));
  for (size_t i = 0; i < n; ++i) {
    // A parsed entry has no cached bytes; its fields are the same 8 bytes.
    if (entries[i].writeableData.empty()) {
      w.bytes(entries[i].convertSelfToData());
    } else {
      // Cached bytes win over the fields, so a later change to a built entry's count or duration
      // does not show here.
      w.bytes(entries[i].writeableData);
    }
  }
  return w.finish();
}

uint32_t Stts::getOneSampleDuration() const { return entries.empty() ? 0 : entries.front().sampleDuration; }

uint32_t Stts::commonestDuration() const {
  if (entries.empty()) return 0;
  // Runs are compared singly, not summed by duration, and the first wins a tie: (10, 512), (10,
  // 1024) gives 512.
  return std::max_element(entries.begin(), entries.end(),
                          [](const auto& a, const auto& b) { return a.sampleCount < b.sampleCount; })
      ->sampleDuration;
}

std::vector<uint32_t> Stts::usualDurationsOf(const std::vector<TimeToSampleEntery>& entries) {
  std::vector<uint32_t> usual;
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    // A final run of one is just the last sample; a longer final run still holds earlier samples,
    // so it counts. (99, 1000), (1, 400) gives {1000}, while (99, 1000), (2, 400) gives {1000,
    // 400}. A lone one-sample run gives an empty list.
    if (e.sampleCount == 0 || (i + 1 == entries.size() && e.sampleCount == 1)) continue;
    if (std::find(usual.begin(), usual.end(), e.sampleDuration) == usual.end()) usual.push_back(e.sampleDuration);
  }
  return usual;
}

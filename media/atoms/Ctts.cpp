/*
 * Reads a composition offset table or builds one from a single run or from per-sample offsets.
 * Each route ends in createWiteableData, which joins the bytes its entries already hold, so
 * entries must be serialised before the box.
 */
#include "media/atoms/Ctts.h"

#include "media/atoms/Atom.h"

namespace {
constexpr uint64_t kHeaderSize = 16;
constexpr uint64_t kEntrySize = 8;
}  // namespace

std::shared_ptr<Ctts> Ctts::initCTTSWithBytes(const uint8_t* bytes, uint64_t size) {
  auto atom = std::make_shared<Ctts>();
  atom->readBytes(bytes, size);
  atom->createWiteableData();
  return atom;
}

void Ctts::readBytes(const uint8_t* bytes, uint64_t length) {
  vr::AtomReader r(bytes, length);
  size = r.u32(0);
  type = r.u32(4);
  version_Flag = r.u32(8);
  numberOfEntries = r.u32(12);
  // A declared count is cut to what fits: a 32-byte box claiming 1000 entries yields (32 - 16) / 8
  // = 2, which also bounds the reserve.
  const uint64_t n = r.wholeEntries(kHeaderSize, kEntrySize, numberOfEntries);
  compositionOffsetTable.reserve(n);
  for (uint64_t i = 0; i < n; ++i) {
    compositionOffsetTable.push_back(
        CompositionOffsetEntery::initCOEnteryWithBytes(r.data() + kHeaderSize + i * kEntrySize, kEntrySize));
  }
}

void Ctts::createWiteableData() {
  vr::AtomWriter w(type);
  w.u32(version_Flag).u32(static_cast<uint32_t>(compositionOffsetTable.size()));
  for (const auto& entry : compositionOffsetTable) w.bytes(entry.writeableData);
  writeableData = w.finish();
  // Replaces the size that was read, which may differ when entries were dropped.
  size = static_cast<uint32_t>(writeableData.size());
}

std::shared_ptr<Ctts> Ctts::initCTTSWithSampleCount(uint32_t sampleCount, uint32_t delta) {
  auto a = std::make_shared<Ctts>();
  a->type = vr::be::fourcc("ctts");
  a->version_Flag = 0;
  a->compositionOffsetTable.push_back(CompositionOffsetEntery::initWithSampleCount(sampleCount, delta));
  a->numberOfEntries = 1;
  a->createWiteableData();
  return a;
}

uint32_t Ctts::getCompositionOffset() const {
  return compositionOffsetTable.empty() ? 0 : compositionOffsetTable.front().compositionOffset;
}

std::shared_ptr<Ctts> Ctts::initCTTSWithOffsets(const std::vector<uint32_t>& perSample) {
  auto a = std::make_shared<Ctts>();
  a->type = vr::be::fourcc("ctts");
  a->version_Flag = 0;
  for (uint32_t offset : perSample) {
    // Equal neighbours share a run: offsets 2, 2, 0 become (2 samples, 2) and (1 sample, 0). A
    // full run starts a new entry, since one more would wrap its count to 0.
    if (!a->compositionOffsetTable.empty() &&
        a->compositionOffsetTable.back().compositionOffset == offset &&
        a->compositionOffsetTable.back().sampleCount < UINT32_MAX) {
      ++a->compositionOffsetTable.back().sampleCount;
      continue;
    }
    CompositionOffsetEntery e;
    e.sampleCount = 1;
    e.compositionOffset = offset;
    a->compositionOffsetTable.push_back(e);
  }
  // Entry bytes are made only now because the counts kept growing during the loop.
  for (auto& e : a->compositionOffsetTable) e.createWirteableData();
  a->numberOfEntries = static_cast<uint32_t>(a->compositionOffsetTable.size());
  a->createWiteableData();
  return a;
}

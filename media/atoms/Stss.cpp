#include "media/atoms/Stss.h"

#include <algorithm>

#include "media/atoms/Atom.h"

std::shared_ptr<Stss> Stss::initSTSSWithBytes(const uint8_t* bytes, uint64_t size) {
  auto a = std::make_shared<Stss>();
  a->readBytes(bytes, size);
  return a;
}

void Stss::readBytes(const uint8_t* bytes, uint64_t length) {
  if (bytes == nullptr) return;
  vr::AtomReader r(bytes, length);
  size = r.u32(0);
  type = r.u32(4);
  version_Flag = r.u32(8);
  numberOfEntries = r.u32(12);
  const uint64_t n = r.wholeEntries(16, 4, numberOfEntries);
  syncSampleTable.reserve(n);
  for (uint64_t i = 0; i < n; ++i) syncSampleTable.push_back(r.u32(16 + 4 * i));
}

// The reference's pattern: with n samples and difference d, c = n / d - 1
// numbers 1, d, 2d - 1, ... when n > d (c = n / 2 when n <= d). That table is
// kept wherever it is a valid sync table for n samples: ascending numbers
// within 1..n, sample 1 present. Where it is not (no numbers at all, numbers
// past n, or d <= 1 where the spacing d - 1 is no spacing and d = 0 would
// divide by zero), the numbers 1, 1 + (d - 1), ... that lie within n are
// taken instead, and just sample 1 when there is no spacing. With no samples
// at all the table is empty, as no number lies within 1..0.
std::vector<uint32_t> Stss::syncSamplesFor(uint32_t n, uint32_t d) {
  std::vector<uint32_t> out;
  if (n == 0) return out;
  if (d <= 1) {
    out.push_back(1);
    return out;
  }
  const uint64_t step = uint64_t(d) - 1;
  const uint64_t c = n > d ? uint64_t(n / d) - 1 : uint64_t(n / 2);
  const uint64_t lastOfPlain = c == 0 ? 0 : 1 + (c - 1) * step;
  const bool plainIsValid = c >= 1 && lastOfPlain <= n;
  const uint64_t count = plainIsValid ? c : (uint64_t(n) - 1) / step + 1;
  out.reserve(count);
  for (uint64_t k = 0; k < count; ++k) out.push_back(static_cast<uint32_t>(1 + k * step));
  return out;
}

std::shared_ptr<Stss> Stss::initSTSSWithSampleCount(uint32_t sampleCount, uint32_t difference) {
  auto a = std::make_shared<Stss>();
  a->type = vr::be::fourcc("stss");
  a->version_Flag = 0;
  a->syncSampleTable = syncSamplesFor(sampleCount, difference);
  a->numberOfEntries = static_cast<uint32_t>(a->syncSampleTable.size());
  a->createWriteableData();
  return a;
}

void Stss::createWriteableData() {
  const uint64_t n = std::min<uint64_t>(numberOfEntries, syncSampleTable.size());
  vr::AtomWriter w(type);
  w.u32(version_Flag).u32(static_cast<uint32_t>(n));
  for (uint64_t i = 0; i < n; ++i) w.u32(syncSampleTable[i]);
  writeableData = std::move(w).finish();
  size = static_cast<uint32_t>(writeableData.size());
}

std::shared_ptr<Stss> Stss::initSTSSWithSyncSamples(std::vector<uint32_t> numbers) {
  auto a = std::make_shared<Stss>();
  a->type = vr::be::fourcc("stss");
  a->version_Flag = 0;
  a->syncSampleTable = std::move(numbers);
  a->numberOfEntries = static_cast<uint32_t>(a->syncSampleTable.size());
  a->createWriteableData();
  return a;
}

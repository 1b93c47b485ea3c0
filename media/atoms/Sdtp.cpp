/*
 * Parses the per-sample dependency bytes of a reference, or builds a new box by repeating such
 * bytes over a new sample count.
 */
#include "media/atoms/Sdtp.h"

#include <algorithm>

#include "media/atoms/Atom.h"

std::shared_ptr<Sdtp> Sdtp::initSDTPWithBytes(const uint8_t* bytes, uint64_t size) {
  auto a = std::make_shared<Sdtp>();
  a->readBytes(bytes, size);
  return a;
}

void Sdtp::readBytes(const uint8_t* bytes, uint64_t length) {
  if (bytes == nullptr) return;
  vr::AtomReader r(bytes, length);
  size = r.u32(0);
  type = r.u32(4);
  versionFlag = r.u32(8);
  // The smaller of declared and available size wins: 20 declared with 16 present takes 4 bytes,
  // and a declared size of 12 or less takes none.
  const uint64_t end = std::min<uint64_t>(size, r.length());
  if (end > 12) Data.assign(bytes + 12, bytes + end);
}

std::shared_ptr<Sdtp> Sdtp::initSDTPWithSampleCount(uint32_t sampleCount, const std::vector<uint8_t>& data) {
  auto a = std::make_shared<Sdtp>();
  a->type = vr::be::fourcc("sdtp");
  a->versionFlag = 0;
  a->writeableData = a->createWriteableDataWith(data, sampleCount);
  a->size = static_cast<uint32_t>(a->writeableData.size());
  return a;
}

std::vector<uint8_t> Sdtp::createWriteableDataWith(const std::vector<uint8_t>& data,
                                                   uint32_t smpleCount) const {
  vr::AtomWriter w(vr::be::fourcc("sdtp"));
  w.u32(versionFlag);
  const uint64_t m = data.size();
  // The pattern wraps around: 3 reference bytes over 5 samples give bytes 0, 1, 2, 0, 1.
  for (uint64_t k = 0; k < smpleCount; ++k) w.u8(m == 0 ? 0 : data[k % m]);
  return std::move(w).finish();
}

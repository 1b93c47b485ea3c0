// The NAL unit validator on a window of up to 50 bytes, as the scan probes
// every offset of a damaged file. The first input byte picks the codec and,
// for H.264, the length-prefix size.

#include <algorithm>
#include <cstdlib>

#include "FuzzTarget.h"
#include "ReferenceSets.h"
#include "media/codec/NALU.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const auto& refs = vr::fuzz::referenceSets();
  if (!refs.avc->sps || !refs.avc->pps || !refs.hvc || !refs.hvc->vps || !refs.hvc->sps ||
      !refs.hvc->pps)
    std::abort();  // the embedded references must parse
  const bool h265 = data[0] & 1;
  const uint32_t L = h265 ? 4 : ((data[0] >> 1) & 3) + 1;
  const size_t n = std::min<size_t>(size - 1, 50);
  auto window = vr::fuzz::exactCopy(data + 1, n);
  vr::fuzz::runTimed(window.get(), n, [&](const uint8_t* w, size_t count) {
    std::shared_ptr<NALU> unit;
    if (h265) {
      unit = NALU::initNALUWithBytes(w, uint32_t(count), L, refs.hvc->vps.get(),
                                     refs.hvc->sps.get(), refs.hvc->pps.get());
    } else {
      unit = NALU::initNALUWithBytes(w, uint32_t(count), L, nullptr, refs.avc->sps.get(),
                                     refs.avc->pps.get());
    }
    // An accepted unit is at least its prefix and header long.
    if (unit && uint64_t(unit->nalSize) < uint64_t(L) + 1) std::abort();
  });
  return 0;
}

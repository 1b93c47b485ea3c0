// The NAL unit validator of the scan, bound to the reference's parameter sets.

#include "repair/RepairFile.h"

vr::NaluValidator makeReferenceValidator(const File& reference, bool h265);

vr::NaluValidator makeReferenceValidator(const File& /*reference*/, bool /*h265*/) {
  // Bound once NALU::initNALUWithBytes is in.
  return [](const uint8_t*, uint32_t) { return std::shared_ptr<NALU>(); };
}

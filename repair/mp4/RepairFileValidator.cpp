// The NAL unit validator of the scan, bound once to the reference's
// parameter sets so that each probe is a plain call.

#include <variant>

#include "repair/mp4/RepairFile.h"
#include "repair/mp4/Units.h"

using vr::take;

vr::NaluValidator makeReferenceValidator(const File& reference, bool h265) {
  const uint32_t lengthSize = static_cast<uint32_t>(reference.AVCOneNaluSizeLength());
  if (h265) {
    auto vps = reference.VPS();
    auto sps = take<SPS_265>(reference.SPS());
    auto pps = take<PPS_265>(reference.PPS());
    return [=](const uint8_t* w, uint32_t n) {
      return NALU::initNALUWithBytes(w, n, lengthSize, vps.get(), sps.get(), pps.get());
    };
  }
  auto sps = take<::SPS>(reference.SPS());
  auto pps = take<::PPS>(reference.PPS());
  return [=](const uint8_t* w, uint32_t n) {
    return NALU::initNALUWithBytes(w, n, lengthSize, nullptr, sps.get(), pps.get());
  };
}

#pragma once
// The reference parameter sets of the fuzz targets, parsed from the decoder
// configuration boxes of the generated fixtures (h264_aac_ref.mp4 and, for
// H.265, the first three arrays of h265_aac_ref.mp4's hvcC).

#include <cstdint>
#include <memory>
#include <vector>

#include "media/HvccTestRecord.h"
#include "media/codec/AVCDecoderConfigurationRecord.h"
#include "media/codec/HVCDecoderConfigurationRecord.h"

namespace vr::fuzz {

inline const std::vector<uint8_t> kFixtureAvcC{
    0x00, 0x00, 0x00, 0x34, 0x61, 0x76, 0x63, 0x43, 0x01, 0x64, 0x00, 0x0d, 0xff,
    0xe1, 0x00, 0x19, 0x67, 0x64, 0x00, 0x0d, 0xac, 0xd9, 0x41, 0x41, 0xfb, 0x01,
    0x10, 0x00, 0x00, 0x03, 0x00, 0x10, 0x00, 0x00, 0x03, 0x03, 0x20, 0xf1, 0x42,
    0x99, 0x60, 0x01, 0x00, 0x04, 0x68, 0xef, 0x8f, 0xcb, 0xfd, 0xf8, 0xf8, 0x00};

struct ReferenceSets {
  std::shared_ptr<AVCDecoderConfigurationRecord> avc;
  std::shared_ptr<HVCDecoderConfigurationRecord> hvc;
};

inline const ReferenceSets& referenceSets() {
  static const ReferenceSets sets = [] {
    ReferenceSets s;
    s.avc = AVCDecoderConfigurationRecord::initAVCCWithBytes(kFixtureAvcC.data(),
                                                             uint32_t(kFixtureAvcC.size()));
    const auto hvcc = vr::test::hvccThreeArrays();
    s.hvc = HVCDecoderConfigurationRecord::initHVCDecoderWithBytes(hvcc.data(),
                                                                   uint32_t(hvcc.size()), 320, 240);
    return s;
  }();
  return sets;
}

}  // namespace vr::fuzz

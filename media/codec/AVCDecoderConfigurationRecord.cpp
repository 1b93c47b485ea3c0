/*
 * Copies the fixed fields of an avcC box, then walks its two counted lists, handing parameter sets
 * to the SPS and PPS parsers. One position runs through both lists, so the picture set count is
 * found only after the sequence sets have been stepped over. Each entry taken replaces the one
 * before it.
 */
#include "media/codec/AVCDecoderConfigurationRecord.h"

#include "media/ByteOrder.h"
#include "media/codec/PPS.h"
#include "media/codec/SPS.h"

namespace {

// A parameter set needs its NAL header and, for an SPS, the three bytes after
// it; shorter entries are passed over rather than parsed.
constexpr uint32_t kShortestParameterSet = 4;

}  // namespace

std::shared_ptr<AVCDecoderConfigurationRecord> AVCDecoderConfigurationRecord::initAVCCWithBytes(
    const uint8_t* bytes, uint32_t size) {
  auto record = std::make_shared<AVCDecoderConfigurationRecord>();
  record->readBytes(bytes, size);
  return record;
}

void AVCDecoderConfigurationRecord::readBytes(const uint8_t* bytes, uint32_t count) {
  if (bytes == nullptr || count == 0) return;
  using vr::be::read8At;
  size = vr::be::read32At(bytes, count, 0);
  type = vr::be::read32At(bytes, count, 4);
  configurationVersion = read8At(bytes, count, 8);
  AVCProfileIndication = read8At(bytes, count, 9);
  profile_compatibility = read8At(bytes, count, 10);
  AVCLevelIndication = read8At(bytes, count, 11);
  lengthSizeMinusOne = read8At(bytes, count, 12) & 3;
  // The count is the low five bits: 0xE1 & 31 gives 1.
  numOfSequenceParameterSets = read8At(bytes, count, 13) & 31;

  // Positions in 64 bits: a 16-bit length added to p never wraps.
  uint64_t p = 14;
  for (uint32_t i = 0; i < numOfSequenceParameterSets; ++i) {
    if (p + 2 > count) continue;
    sequenceParameterSetLength = vr::be::read16(bytes + p);
    p += 2;
    const uint32_t length = sequenceParameterSetLength;
    if (p + length > count) continue;
    if (length >= kShortestParameterSet) {
      sequenceParameterSetNALUnit.assign(bytes + p, bytes + p + length);
      sps = SPS::initSPSWithBytes(sequenceParameterSetNALUnit.data(), length);
    }
    // Entries too short to parse are stepped over as well. From p = 14, a 10-byte set has its body
    // at 16 to 25 and leaves p at 26, the picture set count.
    p += length;
  }

  // A box that ends with its sequence sets counts as having no picture sets.
  numOfPictureParameterSets = p < count ? bytes[p] : 0;
  p += 1;
  for (uint32_t i = 0; i < numOfPictureParameterSets; ++i) {
    if (p + 2 > count) continue;
    pictureParameterSetLength = vr::be::read16(bytes + p);
    p += 2;
    const uint32_t length = pictureParameterSetLength;
    if (p + length > count) continue;
    if (length >= kShortestParameterSet) {
      pictureParameterSetNALUnit.assign(bytes + p, bytes + p + length);
      pps = PPS::initPPSWithBytes(pictureParameterSetNALUnit.data(), length);
    }
    p += length;
  }
}

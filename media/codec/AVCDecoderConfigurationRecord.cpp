#include "media/codec/AVCDecoderConfigurationRecord.h"

#include "media/ByteOrder.h"
#include "media/codec/PPS.h"
#include "media/codec/SPS.h"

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
  numOfSequenceParameterSets = read8At(bytes, count, 13) & 31;

  // Positions in 64 bits: a 16-bit length added to p never wraps.
  uint64_t p = 14;
  for (uint32_t i = 0; i < numOfSequenceParameterSets; ++i) {
    if (p + 2 > count) continue;
    sequenceParameterSetLength = vr::be::read16(bytes + p);
    p += 2;
    const uint32_t length = sequenceParameterSetLength;
    if (p + length > count) continue;
    // Every entry that fits is parsed, and the last one decides: an entry too
    // short for the parser gives no parameter set, and is stepped over whole
    // so that the entries after it are read from their own bytes.
    sequenceParameterSetNALUnit.assign(bytes + p, bytes + p + length);
    sps = SPS::initSPSWithBytes(length ? sequenceParameterSetNALUnit.data() : nullptr, length);
    p += length;
  }

  numOfPictureParameterSets = p < count ? bytes[p] : 0;
  p += 1;
  for (uint32_t i = 0; i < numOfPictureParameterSets; ++i) {
    if (p + 2 > count) continue;
    pictureParameterSetLength = vr::be::read16(bytes + p);
    p += 2;
    const uint32_t length = pictureParameterSetLength;
    if (p + length > count) continue;
    pictureParameterSetNALUnit.assign(bytes + p, bytes + p + length);
    pps = PPS::initPPSWithBytes(length ? pictureParameterSetNALUnit.data() : nullptr, length);
    p += length;
  }
}

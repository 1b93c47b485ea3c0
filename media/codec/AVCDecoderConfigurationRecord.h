#pragma once
// The 'avcC' box of an H.264 visual sample entry (ISO/IEC 14496-15
// AVCDecoderConfigurationRecord): fixed fields, then the counted lists of
// sequence and picture parameter sets, parsed into the reference SPS and PPS.

#include <cstdint>
#include <memory>
#include <vector>

class SPS;
class PPS;

class AVCDecoderConfigurationRecord {
 public:
  // `bytes` is the whole box from its size field, `size` its byte count.
  // Always yields an object; entries that do not fit are passed over.
  static std::shared_ptr<AVCDecoderConfigurationRecord> initAVCCWithBytes(const uint8_t* bytes,
                                                                          uint32_t size);
  void readBytes(const uint8_t* bytes, uint32_t size);

  uint8_t configurationVersion = 0;
  uint8_t AVCProfileIndication = 0;
  uint8_t profile_compatibility = 0;
  uint8_t AVCLevelIndication = 0;
  uint8_t lengthSizeMinusOne = 0;
  uint8_t numOfPictureParameterSets = 0;
  uint16_t pictureParameterSetLength = 0;
  uint16_t sequenceParameterSetLength = 0;
  uint32_t size = 0;
  uint32_t type = 0;
  uint32_t numOfSequenceParameterSets = 0;
  std::shared_ptr<SPS> sps;
  std::shared_ptr<PPS> pps;
  std::vector<uint8_t> sequenceParameterSetNALUnit;
  std::vector<uint8_t> pictureParameterSetNALUnit;
};

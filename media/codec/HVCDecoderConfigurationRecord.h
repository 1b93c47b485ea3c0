#pragma once
// The 'hvcC' box of an H.265 visual sample entry (ISO/IEC 14496-15
// HEVCDecoderConfigurationRecord). Its arrays are not walked by their
// structure: after testing numOfArrays the bytes are scanned for NAL unit
// headers of the three parameter-set types, each taking its count and length
// from the bytes in front of it.

#include <cstdint>
#include <memory>

class VPS_265;
class SPS_265;
class PPS_265;

class HVCDecoderConfigurationRecord {
 public:
  // `bytes` is the whole box from its size field. `width` and `height` are the
  // picture size the sample entry states. No object for fewer than 31 bytes or
  // fewer than three arrays.
  static std::shared_ptr<HVCDecoderConfigurationRecord> initHVCDecoderWithBytes(
      const uint8_t* bytes, uint32_t size, uint32_t width, uint32_t height);
  bool readBytes(const uint8_t* bytes, uint32_t size);

  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t numOfVPS = 0;
  uint8_t numOfSPS = 0;
  uint8_t numOfPPS = 0;
  uint16_t vpsSize = 0;
  uint16_t ppsSize = 0;
  uint16_t spsSize = 0;
  uint32_t size = 0;
  uint32_t type = 0;
  std::shared_ptr<SPS_265> sps;
  std::shared_ptr<PPS_265> pps;
  std::shared_ptr<VPS_265> vps;
};

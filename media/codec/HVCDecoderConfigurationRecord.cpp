#include "media/codec/HVCDecoderConfigurationRecord.h"

#include <vector>

#include "media/ByteOrder.h"
#include "media/codec/PPS_265.h"
#include "media/codec/SPS_265.h"
#include "media/codec/VPS_265.h"

namespace {

// The box header and the 22 fixed bytes of the record, then numOfArrays.
constexpr uint32_t kMinimumRecord = 31;

}  // namespace

std::shared_ptr<HVCDecoderConfigurationRecord>
HVCDecoderConfigurationRecord::initHVCDecoderWithBytes(const uint8_t* bytes, uint32_t size,
                                                       uint32_t width, uint32_t height) {
  if (bytes == nullptr || size < kMinimumRecord) return nullptr;
  auto record = std::make_shared<HVCDecoderConfigurationRecord>();
  record->width = width;
  record->height = height;
  if (!record->readBytes(bytes, size)) return nullptr;
  return record;
}

bool HVCDecoderConfigurationRecord::readBytes(const uint8_t* bytes, uint32_t count) {
  if (bytes == nullptr || count < kMinimumRecord) return false;
  size = vr::be::read32(bytes);
  type = vr::be::read32(bytes + 4);
  if (bytes[30] < 3) return false;

  uint64_t p = 31;
  while (p + 2 < count) {
    const uint32_t h = bytes[p] >> 1;
    if (h == 32 || h == 33 || h == 34) {
      const uint8_t units = bytes[p - 3];
      uint16_t length = vr::be::read16(bytes + p - 2);
      if (h == 32) numOfVPS = units;
      if (h == 33) numOfSPS = units;
      if (h == 34) numOfPPS = units;
      for (uint32_t i = 0; i < units; ++i) {
        if (i > 0) {
          // The next unit's length follows the previous unit; an array whose
          // next length lies past the record ends here.
          if (p + 2 > count) break;
          length = vr::be::read16(bytes + p);
          p += 2;
        }
        if (h == 32) vpsSize = length;
        if (h == 33) spsSize = length;
        if (h == 34) ppsSize = length;
        if (p + length > count) break;
        // Every unit that fits is parsed from a copy of exactly its bytes and
        // the field takes the result: a unit too short for its parser (one
        // without its two-byte NAL header) gives none.
        const std::vector<uint8_t> unit(bytes + p, bytes + p + length);
        const uint8_t* u = length ? unit.data() : nullptr;
        if (h == 32) vps = VPS_265::initVPS265WithBytes(u, length);
        if (h == 33) sps = SPS_265::initSPS265WithBytes(u, length, width, height);
        if (h == 34) pps = PPS_265::initPPS265WithBytes(u, length, sps.get());
        p += length;
      }
    }
    p += 1;
  }
  return true;
}

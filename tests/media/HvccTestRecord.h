#pragma once
// A three-array hvcC box as libx265 writes it for a 320x240 Main-profile
// stream (its SEI array left out), and its parameter sets as units.

#include <cstdint>
#include <vector>

#include "media/ByteOrder.h"

namespace vr::test {

inline const std::vector<uint8_t> kHevcVPS{0x40, 0x01, 0x0c, 0x01, 0xff, 0xff, 0x01, 0x60,
                                           0x00, 0x00, 0x03, 0x00, 0x90, 0x00, 0x00, 0x03,
                                           0x00, 0x00, 0x03, 0x00, 0x3c, 0x95, 0x98, 0x09};
inline const std::vector<uint8_t> kHevcSPS{
    0x42, 0x01, 0x01, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00, 0x90, 0x00, 0x00, 0x03, 0x00,
    0x00, 0x03, 0x00, 0x3c, 0xa0, 0x0a, 0x08, 0x0f, 0x16, 0x59, 0x59, 0xa4, 0x93, 0x2b,
    0xc0, 0x5a, 0x02, 0x00, 0x00, 0x03, 0x00, 0x02, 0x00, 0x00, 0x03, 0x00, 0x32, 0x10};
inline const std::vector<uint8_t> kHevcPPS{0x44, 0x01, 0xc1, 0x72, 0xb4, 0x62, 0x40};

// Box header, the 22 fixed bytes and numOfArrays.
inline std::vector<uint8_t> hvccHead(uint8_t numOfArrays) {
  return {0x00, 0x00, 0x00, 0x00, 'h',  'v',  'c',  'C',  0x01, 0x01, 0x60,
          0x00, 0x00, 0x00, 0x90, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3c, 0xf0,
          0x00, 0xfc, 0xfd, 0xf8, 0xf8, 0x00, 0x00, 0x0f, numOfArrays};
}

// One array: completeness/type byte, numNalus, then each unit with its length.
inline void hvccArray(std::vector<uint8_t>& box, uint8_t type,
                      const std::vector<std::vector<uint8_t>>& units) {
  box.push_back(uint8_t(0x80 | type));
  vr::be::put16(box, uint16_t(units.size()));
  for (const auto& u : units) {
    vr::be::put16(box, uint16_t(u.size()));
    box.insert(box.end(), u.begin(), u.end());
  }
}

inline void hvccFinish(std::vector<uint8_t>& box) {
  vr::be::write32(box.data(), uint32_t(box.size()));
}

inline std::vector<uint8_t> hvccThreeArrays() {
  auto box = hvccHead(3);
  hvccArray(box, 32, {kHevcVPS});
  hvccArray(box, 33, {kHevcSPS});
  hvccArray(box, 34, {kHevcPPS});
  hvccFinish(box);
  return box;
}

}  // namespace vr::test

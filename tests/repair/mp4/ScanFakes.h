#pragma once
// A stand-in for the NAL unit validator, so that the scan's walk and the
// writer's tables can be tested on small synthetic byte layouts. A unit is
// 4 bytes of big-endian length, then a marker byte and three field bytes:
//   H.264: 0xA0 | nal_unit_type, slice_type, frame_num, first_mb_in_slice
//   H.265: 0xC0 | kind, first_slice_segment_in_pic_flag, nal_unit_type
// Every other marker is rejected.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/ByteOrder.h"
#include "media/codec/NALU.h"
#include "repair/mp4/RepairFile.h"

namespace scanfake {

using Bytes = std::vector<uint8_t>;

enum Kind265 : uint8_t { kSlice = 1, kVPS, kSPS, kPPS, kSEI, kAUD, kUnspec, kUnnamed };

inline std::shared_ptr<NALU> validate(const uint8_t* w, uint32_t size) {
  if (size < 8) return nullptr;
  const uint8_t marker = w[4];
  auto n = std::make_shared<NALU>();
  n->nalSize = vr::be::read32(w) + 4;
  if (n->nalSize < 8) return nullptr;
  if ((marker & 0xE0) == 0xA0) {
    n->NALType = marker & 31;
    if (n->NALType == 1 || n->NALType == 5) {
      n->sliceType = w[5];
      n->frameNum = w[6];
      n->firstMBInSlice = w[7];
    } else if (n->NALType < 6 || n->NALType > 9) {
      return nullptr;
    }
    return n;
  }
  if ((marker & 0xE0) == 0xC0) {
    using K = NALU::UnitKind;
    static const K kinds[] = {K::kNone, K::kSlice, K::kVPS, K::kSPS, K::kPPS, K::kSEI, K::kAUD, K::kUnspecified};
    static const uint32_t types[] = {0, 1, 32, 33, 34, 39, 35, 48, 36};
    const uint8_t kind = marker & 31;
    if (kind < kSlice || kind > kUnnamed) return nullptr;
    n->NALType = kind == kSlice && w[7] ? w[7] : types[kind];
    if (kind != kUnnamed) n->setKind(kinds[kind]);
    if (kind == kSlice) n->firstMBInSlice = w[6];
    return n;
  }
  return nullptr;
}

// One H.264 unit of `total` bytes (at least 8).
inline Bytes avc(uint8_t type, uint32_t total = 12, uint8_t sliceType = 0, uint8_t frameNum = 0,
                 uint8_t firstMB = 0) {
  Bytes b;
  vr::be::put32(b, total - 4);
  b.push_back(static_cast<uint8_t>(0xA0 | type));
  b.push_back(sliceType);
  b.push_back(frameNum);
  b.push_back(firstMB);
  b.resize(total, 0x11);
  return b;
}

inline Bytes hevc(Kind265 kind, uint32_t total = 12, uint8_t firstFlag = 1, uint8_t type = 0) {
  Bytes b;
  vr::be::put32(b, total - 4);
  b.push_back(static_cast<uint8_t>(0xC0 | kind));
  b.push_back(0);
  b.push_back(firstFlag);
  b.push_back(type);
  b.resize(total, 0x11);
  return b;
}

inline Bytes filler(size_t n, uint8_t v = 0x11) { return Bytes(n, v); }

inline Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace scanfake

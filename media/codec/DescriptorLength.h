#pragma once
// The expandable size field of ISO/IEC 14496-1 descriptors: each byte gives
// 7 bits, most significant group first, and a set top bit means another
// length byte follows.

#include <cstdint>

namespace vr {

struct DescriptorLength {
  uint64_t length = 0;     // the body length
  uint64_t bodyStart = 0;  // offset of the first body byte
};

// Reads the size field that starts at `offset` of the `size` bytes at `p`.
// False when the field does not end inside the bytes (its last byte still
// asks for another). The value saturates rather than wrapping, so a long run
// of continuation bytes can never come out as a small length that fits.
inline bool readDescriptorLength(const uint8_t* p, uint64_t size, uint64_t offset,
                                 DescriptorLength& out) {
  if (p == nullptr) return false;
  uint64_t value = 0;
  for (uint64_t q = offset; q < size; ++q) {
    const uint8_t b = p[q];
    if (value <= (UINT64_MAX >> 8)) {
      value = (value << 7) | (b & 0x7F);
    } else {
      value = UINT64_MAX >> 1;
    }
    if ((b & 0x80) == 0) {
      out.length = value;
      out.bodyStart = q + 1;
      return true;
    }
  }
  return false;
}

}  // namespace vr

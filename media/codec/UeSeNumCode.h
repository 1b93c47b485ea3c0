#pragma once
// Most-significant-bit-first reader for the codec parameter parsers: u(1),
// u(n), ue(v) and se(v) of H.264 clause 9.1 and H.265 clause 9.2, read over
// NAL unit bytes exactly as they lie in the file (emulation-prevention bytes
// are data here).
//
// Run-out rule shared by every parser: a read that needs a bit at or past the
// byte count returns 0, touches nothing past the count, moves the position to
// the end and marks it `ranOut`; the reads that follow fail the same way. A
// parser stores a field only when its read succeeded (see the vr::read*
// helpers), so a field that could not be read keeps its initial value, and the
// parser's validity checks still run on what it holds.

#include <cstdint>

namespace vr {

// The caller's position in its bytes; it carries the byte count, so no read
// can pass it.
struct BitPosition {
  uint32_t bytePosition = 0;
  uint32_t bitPosition = 0;  // 0..7, 0 is the most significant bit
  uint32_t byteCount = 0;
  bool ranOut = false;

  BitPosition() = default;
  BitPosition(uint32_t count, uint32_t byte = 0, uint32_t bit = 0)
      : bytePosition(byte), bitPosition(bit & 7), byteCount(count) {}

  // Bits left before the byte count (0 once the position is at or past it).
  uint64_t bitsLeft() const {
    if (bytePosition >= byteCount) return 0;
    return uint64_t(byteCount - bytePosition) * 8 - bitPosition;
  }
  // The read could not be completed: park at the end, for good.
  void runOut() {
    ranOut = true;
    if (bytePosition < byteCount) bytePosition = byteCount;
    bitPosition = 0;
  }
};

}  // namespace vr

class UeSeNumCode {
 public:
  // u(1): the bit at the position; 0 when the bytes have run out.
  static uint32_t getBitInBytes(const uint8_t* bytes, vr::BitPosition& position);
  // u(n): n bits, the first the most significant. n = 0 reads nothing and
  // yields 0. n above 32 only skips bits (value 0). A read needing more bits
  // than are left costs nothing and runs out.
  static uint32_t getUnitCodeNumFromBytes(const uint8_t* bytes, vr::BitPosition& position,
                                          uint32_t length);
  // ue(v); more than 31 leading zero bits has no 32-bit value and counts as
  // running out.
  static uint32_t getUEVCodeNumFromBytes(const uint8_t* bytes, vr::BitPosition& position);
  // se(v), as two's complement in 32 bits.
  static uint32_t getSEVCodeNumFromBytes(const uint8_t* bytes, vr::BitPosition& position);
  // Skips an H.265 profile_tier_level() (clause 7.3.3), discarding every value.
  // maxNumSubLayersMinus1 is a 3-bit field in every caller: larger values are
  // taken as 7, negative ones as 0.
  static void profile_tier_level(int32_t profilePresentFlag, int32_t maxNumSubLayersMinus1,
                                 const uint8_t* bytes, vr::BitPosition& position);
};

// The reads run at every candidate offset of a scan (and the H.265 SPS search
// runs many per unit), so they are inline and take whole bytes at a time.

inline uint32_t UeSeNumCode::getBitInBytes(const uint8_t* bytes, vr::BitPosition& position) {
  if (position.ranOut || position.bytePosition >= position.byteCount) {
    position.runOut();
    return 0;
  }
  const uint32_t bit = (bytes[position.bytePosition] >> (7 - position.bitPosition)) & 1u;
  if (position.bitPosition >= 7) {
    position.bitPosition = 0;
    ++position.bytePosition;
  } else {
    ++position.bitPosition;
  }
  return bit;
}

inline uint32_t UeSeNumCode::getUnitCodeNumFromBytes(const uint8_t* bytes,
                                                     vr::BitPosition& position, uint32_t length) {
  if (length == 0) return 0;
  // A length from the stream can be about 2^32: check it against what is
  // left before spending a single bit on it.
  if (position.ranOut || length > position.bitsLeft()) {
    position.runOut();
    return 0;
  }
  if (length > 32) {
    const uint64_t bit = uint64_t(position.bytePosition) * 8 + position.bitPosition + length;
    position.bytePosition = uint32_t(bit / 8);
    position.bitPosition = uint32_t(bit % 8);
    return 0;
  }
  uint64_t value = 0;
  uint32_t left = length;
  uint32_t byte = position.bytePosition;
  uint32_t bit = position.bitPosition & 7;
  while (left > 0) {
    const uint32_t avail = 8 - bit;
    const uint32_t take = left < avail ? left : avail;
    const uint32_t chunk = (uint32_t(bytes[byte]) >> (avail - take)) & ((1u << take) - 1);
    value = (value << take) | chunk;
    left -= take;
    bit += take;
    if (bit == 8) {
      bit = 0;
      ++byte;
    }
  }
  position.bytePosition = byte;
  position.bitPosition = bit;
  return uint32_t(value);
}

inline uint32_t UeSeNumCode::getUEVCodeNumFromBytes(const uint8_t* bytes,
                                                    vr::BitPosition& position) {
  if (position.ranOut) {
    position.runOut();
    return 0;
  }
  uint32_t leadingZeroBits = 0;
  uint32_t byte = position.bytePosition;
  uint32_t bit = position.bitPosition & 7;
  for (;;) {
    if (byte >= position.byteCount) {
      position.runOut();
      return 0;
    }
    // The unread bits of this byte, moved up to the top.
    const uint32_t rest = (uint32_t(bytes[byte]) << bit) & 0xFFu;
    if (rest == 0) {
      leadingZeroBits += 8 - bit;
      ++byte;
      bit = 0;
    } else {
      const uint32_t zeros = uint32_t(__builtin_clz(rest)) - 24;
      leadingZeroBits += zeros;
      bit += zeros + 1;  // the terminating 1 is consumed
      if (bit == 8) {
        bit = 0;
        ++byte;
      }
      break;
    }
    if (leadingZeroBits > 31) break;
  }
  if (leadingZeroBits > 31) {
    position.runOut();
    return 0;
  }
  position.bytePosition = byte;
  position.bitPosition = bit;
  if (leadingZeroBits == 0) return 0;
  const uint32_t suffix = getUnitCodeNumFromBytes(bytes, position, leadingZeroBits);
  if (position.ranOut) return 0;
  // 2^31 - 1 + (at most 2^31 - 1) still fits in 32 bits.
  return ((uint32_t(1) << leadingZeroBits) - 1) + suffix;
}

inline uint32_t UeSeNumCode::getSEVCodeNumFromBytes(const uint8_t* bytes,
                                                    vr::BitPosition& position) {
  const uint32_t k = getUEVCodeNumFromBytes(bytes, position);
  if (position.ranOut) return 0;
  if (k & 1u) return k / 2 + 1;  // (k + 1) / 2 without the carry
  return uint32_t(0) - k / 2;
}

namespace vr {

// Read-and-store helpers: the field is written only when the read succeeded.
// Each returns whether it stored.
template <class T>
inline bool readU1(const uint8_t* bytes, BitPosition& position, T& field) {
  const uint32_t v = UeSeNumCode::getBitInBytes(bytes, position);
  if (position.ranOut) return false;
  field = static_cast<T>(v);
  return true;
}
template <class T>
inline bool readU(const uint8_t* bytes, BitPosition& position, uint32_t length, T& field) {
  const uint32_t v = UeSeNumCode::getUnitCodeNumFromBytes(bytes, position, length);
  if (position.ranOut) return false;
  field = static_cast<T>(v);
  return true;
}
template <class T>
inline bool readUE(const uint8_t* bytes, BitPosition& position, T& field) {
  const uint32_t v = UeSeNumCode::getUEVCodeNumFromBytes(bytes, position);
  if (position.ranOut) return false;
  field = static_cast<T>(v);
  return true;
}
template <class T>
inline bool readSE(const uint8_t* bytes, BitPosition& position, T& field) {
  const uint32_t v = UeSeNumCode::getSEVCodeNumFromBytes(bytes, position);
  if (position.ranOut) return false;
  field = static_cast<T>(static_cast<int32_t>(v));
  return true;
}

}  // namespace vr

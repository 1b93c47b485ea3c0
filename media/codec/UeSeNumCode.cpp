#include "media/codec/UeSeNumCode.h"

uint32_t UeSeNumCode::getBitInBytes(const uint8_t* bytes, vr::BitPosition& position) {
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

uint32_t UeSeNumCode::getUnitCodeNumFromBytes(const uint8_t* bytes, vr::BitPosition& position,
                                              uint32_t length) {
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
  uint32_t value = 0;
  for (uint32_t i = 0; i < length; ++i) value = (value << 1) | getBitInBytes(bytes, position);
  return value;
}

uint32_t UeSeNumCode::getUEVCodeNumFromBytes(const uint8_t* bytes, vr::BitPosition& position) {
  uint32_t leadingZeroBits = 0;
  for (;;) {
    const uint32_t bit = getBitInBytes(bytes, position);
    if (position.ranOut) return 0;
    if (bit) break;
    if (++leadingZeroBits > 31) {
      position.runOut();
      return 0;
    }
  }
  if (leadingZeroBits == 0) return 0;
  const uint32_t suffix = getUnitCodeNumFromBytes(bytes, position, leadingZeroBits);
  if (position.ranOut) return 0;
  // 2^31 - 1 + (at most 2^31 - 1) still fits in 32 bits.
  return ((uint32_t(1) << leadingZeroBits) - 1) + suffix;
}

uint32_t UeSeNumCode::getSEVCodeNumFromBytes(const uint8_t* bytes, vr::BitPosition& position) {
  const uint32_t k = getUEVCodeNumFromBytes(bytes, position);
  if (position.ranOut) return 0;
  if (k & 1u) return k / 2 + 1;  // (k + 1) / 2 without the carry
  return uint32_t(0) - k / 2;
}

void UeSeNumCode::profile_tier_level(int32_t profilePresentFlag, int32_t maxNumSubLayersMinus1,
                                     const uint8_t* bytes, vr::BitPosition& position) {
  const int32_t subLayers = maxNumSubLayersMinus1 < 0 ? 0
                            : maxNumSubLayersMinus1 > 7 ? 7
                                                        : maxNumSubLayersMinus1;
  if (profilePresentFlag) {
    // general_profile_space .. general_inbld_flag / reserved bit.
    getUnitCodeNumFromBytes(bytes, position, 2 + 1 + 5 + 32 + 4 + 43 + 1);
  }
  getUnitCodeNumFromBytes(bytes, position, 8);  // general_level_idc
  bool profilePresent[8] = {};
  bool levelPresent[8] = {};
  for (int32_t i = 0; i < subLayers && !position.ranOut; ++i) {
    profilePresent[i] = getBitInBytes(bytes, position) != 0;
    levelPresent[i] = getBitInBytes(bytes, position) != 0;
  }
  if (subLayers > 0) {
    for (int32_t i = subLayers; i < 8 && !position.ranOut; ++i)
      getUnitCodeNumFromBytes(bytes, position, 2);  // reserved_zero_2bits
  }
  for (int32_t i = 0; i < subLayers && !position.ranOut; ++i) {
    if (profilePresent[i]) getUnitCodeNumFromBytes(bytes, position, 2 + 1 + 5 + 32 + 4 + 43 + 1);
    if (levelPresent[i]) getUnitCodeNumFromBytes(bytes, position, 8);
  }
}

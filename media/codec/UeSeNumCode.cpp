/*
 * Moves a bit position past an H.265 profile_tier_level() structure, reading its fields in order
 * and keeping only the presence flags needed to step through the sub-layers.
 */
#include "media/codec/UeSeNumCode.h"

void UeSeNumCode::profile_tier_level(int32_t profilePresentFlag, int32_t maxNumSubLayersMinus1,
                                     const uint8_t* bytes, vr::BitPosition& position) {
  // Clamping to 0..7 keeps i inside the eight-entry flag arrays below.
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
  // Flags and padding together fill eight 2-bit pairs: with 2 sub-layers, 6 pairs are skipped
  // here.
  if (subLayers > 0) {
    for (int32_t i = subLayers; i < 8 && !position.ranOut; ++i)
      getUnitCodeNumFromBytes(bytes, position, 2);  // reserved_zero_2bits
  }
  for (int32_t i = 0; i < subLayers && !position.ranOut; ++i) {
    if (profilePresent[i]) getUnitCodeNumFromBytes(bytes, position, 2 + 1 + 5 + 32 + 4 + 43 + 1);
    if (levelPresent[i]) getUnitCodeNumFromBytes(bytes, position, 8);
  }
}

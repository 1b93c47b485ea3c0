#pragma once
// Version handling shared by the 'mvhd', 'tkhd' and 'mdhd' headers: version 1
// carries 64-bit times, every other version is read as version 0.

#include <cstdint>
#include <initializer_list>

namespace vr {

inline uint8_t headerVersion(uint32_t versionFlag) { return static_cast<uint8_t>(versionFlag >> 24); }

// True when one of the times does not fit the 32-bit fields of version 0.
inline bool needsWideTimes(std::initializer_list<uint64_t> times) {
  for (uint64_t t : times) {
    if (t > UINT32_MAX) return true;
  }
  return false;
}

// The version/flags word to write: the flags kept, the version the layout's.
inline uint32_t versionFlagFor(uint32_t versionFlag, bool wide) {
  return (versionFlag & 0x00FFFFFFu) | (wide ? 0x01000000u : 0u);
}

}  // namespace vr

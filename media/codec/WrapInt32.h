#pragma once
// Stream values can make the standard's size products exceed 32 bits; the
// parsers keep the 32-bit two's-complement result without undefined behaviour.

#include <cstdint>

namespace vr {

constexpr int32_t wrapInt32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

}  // namespace vr

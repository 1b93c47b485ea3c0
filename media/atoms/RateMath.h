#pragma once
// Conversions of the movie rebuild's rate arithmetic (double) to the integer
// fields of the atoms. A value with no finite result (a division by a rate
// of 0) gives 0, and a value beyond the target's range is held at its
// largest value, so no conversion is ever undefined.

#include <cmath>
#include <cstdint>
#include <limits>

namespace vr {

template <class Int>
Int truncTo(double x) {
  if (!std::isfinite(x)) return 0;
  x = std::trunc(x);
  // The limits as doubles: max() + 1 is a power of two, exact in a double.
  constexpr double kMin = static_cast<double>(std::numeric_limits<Int>::min());
  constexpr double kMaxPlusOne = static_cast<double>(std::numeric_limits<Int>::max() / 2 + 1) * 2.0;
  if (x < kMin) return std::numeric_limits<Int>::min();
  if (x >= kMaxPlusOne) return std::numeric_limits<Int>::max();
  return static_cast<Int>(x);
}

// A rate (samples per second) that has no finite value is no rate: 0.
inline double finiteOrZero(double x) { return std::isfinite(x) ? x : 0.0; }

}  // namespace vr

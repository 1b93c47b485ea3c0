#pragma once
// The child scan of the movie tree's containers ('moov', 'trak', 'mdia',
// 'minf', 'stbl'). They do not step from one child to the next by size: each
// tests every offset of its payload for a four-character code of its own
// table, takes a hit whose size fits, and goes on behind it; anything else is
// stepped over one byte at a time.

#include <cstdint>

#include "media/atoms/AtomReader.h"

namespace vr {

// Tests the offsets f in [start, limit) of the `length` bytes. At each f
// whose 8-byte header lies inside the bytes and whose code `known(code)`
// accepts, a size Z with Z != 0 and f + Z <= length hands the child's Z bytes
// to `handle(code, childBytes, Z)` and continues at f + Z; otherwise the scan
// moves on by one byte. `handle` returns false to end the scan at once.
// All bounds are 64-bit, so no size from the file can wrap them.
template <class Known, class Handle>
void scanChildren(const uint8_t* bytes, uint64_t length, uint64_t start, uint64_t limit,
                  Known&& known, Handle&& handle) {
  if (bytes == nullptr) return;
  const AtomReader r(bytes, length);
  if (limit > length) limit = length;
  uint64_t f = start;
  while (f < limit) {
    if (r.contains(f, 8)) {
      const uint32_t code = r.u32(f + 4);
      if (known(code)) {
        const uint64_t z = r.u32(f);
        if (z != 0 && z <= length - f) {
          if (!handle(code, bytes + f, z)) return;
          f += z;
          continue;
        }
      }
    }
    ++f;
  }
}

// `length` - `margin`, or 0 when the bytes are not longer than that.
constexpr uint64_t scanLimit(uint64_t length, uint64_t margin) {
  return length > margin ? length - margin : 0;
}

}  // namespace vr

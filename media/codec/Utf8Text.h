#pragma once
// Text fields of boxes and descriptors are taken only when their bytes are
// valid UTF-8; otherwise the field holds no text.

#include <cstdint>
#include <optional>
#include <string>

namespace vr {

inline bool isValidUtf8(const uint8_t* p, uint64_t n) {
  uint64_t i = 0;
  while (i < n) {
    const uint8_t c = p[i];
    uint64_t extra = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (n - i - 1 < extra) return false;
    for (uint64_t k = 1; k <= extra; ++k) {
      const uint8_t cc = p[i + k];
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

inline std::optional<std::string> utf8Text(const uint8_t* p, uint64_t n) {
  if (n == 0) return std::string();
  if (p == nullptr || !isValidUtf8(p, n)) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
}

}  // namespace vr

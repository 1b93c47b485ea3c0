#pragma once
// What every step of the AVI engine reads the damaged file by: its 1 KiB
// blocks and the four-character codes of the chunks it takes.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vr::avi {

inline constexpr uint64_t kBlock = 1024;

inline bool isCode(const uint8_t* p, const char (&code)[5]) { return std::memcmp(p, code, 4) == 0; }

// The codes the scan takes as chunks: "00db", "00dc" (video) and "01wb" (audio).
// Returns 1 for video, 2 for audio, 0 otherwise.
inline int chunkKind(const uint8_t* p) {
  if (p[0] != '0') return 0;
  if (p[1] == '0' && p[2] == 'd' && (p[3] == 'b' || p[3] == 'c')) return 1;
  if (p[1] == '1' && p[2] == 'w' && p[3] == 'b') return 2;
  return 0;
}

}  // namespace vr::avi

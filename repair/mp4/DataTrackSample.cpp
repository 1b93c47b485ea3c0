#include "repair/mp4/DataTrackSample.h"

#include <algorithm>
#include <iterator>

#include "media/ByteOrder.h"

namespace vr {

namespace {

// Longer text is no caption; the boxes that may follow a text sample's
// string, each of a few bytes.
constexpr uint64_t kLongestText = 2048;
constexpr uint64_t kLargestTextBox = 1024;

bool textBox(uint32_t type) {
  static constexpr uint32_t kTypes[] = {be::fourcc("encd"), be::fourcc("styl"), be::fourcc("hlit"),
                                        be::fourcc("hclr"), be::fourcc("krok"), be::fourcc("dlay"),
                                        be::fourcc("href"), be::fourcc("tbox"), be::fourcc("blnk"),
                                        be::fourcc("twrp")};
  return std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes);
}

uint64_t textSampleLength(const uint8_t* bytes, uint64_t n) {
  if (n < 2) return 0;
  const uint64_t length = (uint64_t{bytes[0]} << 8) | bytes[1];
  if (length > kLongestText || 2 + length > n) return 0;
  for (uint64_t i = 2; i < 2 + length; ++i) {
    const uint8_t c = bytes[i];
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f) return 0;
  }
  uint64_t end = 2 + length;
  while (end + 8 <= n) {
    const uint64_t size = be::read32(bytes + end);
    if (size < 8 || size > kLargestTextBox || end + size > n || !textBox(be::read32(bytes + end + 4))) break;
    end += size;
  }
  return end;
}

}  // namespace

uint64_t dataSampleLength(const DataTracks& tracks, const uint8_t* bytes, uint64_t n) {
  if (tracks.text)
    if (const uint64_t length = textSampleLength(bytes, n)) return length;
  // (A frame number below 2^24: more than three days at 60 frames a
  // second.)
  if (tracks.timecode && n >= 4 && bytes[0] == 0) return 4;
  return 0;
}

}  // namespace vr

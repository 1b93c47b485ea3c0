// The samples of timed text and timecode tracks that the audio search
// passes over between frames.

#include "repair/mp4/DataTrackSample.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Copies by iterator range, so zero bytes inside the string are kept.
std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace

TEST(DataTrackSample, TextAndTimecodeSamples) {
  const vr::DataTracks text{true, false}, timecode{false, true}, both{true, true};
  // The explicit 12 keeps the embedded zeros, and the split literal stops the hex escape from
  // swallowing the "e" of "encd". The leading size, 0x0c, counts the whole box.
  const std::string encd("\0\0\0\x0c" "encd\0\0\x01\0", 12);
  struct Case {
    const char* name;
    vr::DataTracks tracks;
    std::string sample;  // followed by AAC-like bytes
    // Expected length, 0 where the bytes are no sample. Text counts its two-byte length field, the
    // text and a trailing box: 2 + 5 + 12 = 19 for "hello".
    uint64_t length;
  } cases[] = {
      {"caption", text, std::string("\0\x09", 2) + "caption 1", 11},
      {"caption-with-box", text, std::string("\0\x05", 2) + "hello" + encd, 19},
      {"empty-caption", text, std::string("\0\0", 2), 2},
      {"line-ends-and-utf8", text, std::string("\0\x06", 2) + "a\r\n\xc3\xa9\t", 8},
      {"control-byte-is-no-text", text, std::string("\0\x03", 2) + "a\x01" "b", 0},
      {"longer-than-the-bytes", text, std::string("\0\x40", 2) + "short", 0},
      {"timecode", timecode, std::string("\0\0\x01\x2c", 4), 4},
      {"timecode-top-byte-set", timecode, std::string("\x21\0\x01\x2c", 4), 0},
      {"no-data-tracks", {}, std::string("\0\x02", 2) + "ok", 0},
      {"text-before-timecode", both, std::string("\0\x02", 2) + "ok", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> b = bytes(c.sample);
    // With bytes behind it, a sample's length must come from its own fields, not from the buffer's
    // end.
    b.push_back(0x21);  // the next AAC frame's first byte
    b.push_back(0x1a);
    EXPECT_EQ(vr::dataSampleLength(c.tracks, b.data(), b.size()), c.length);
  }
}

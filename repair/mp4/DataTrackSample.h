#pragma once
// The samples of a recording's data tracks that lie between its audio
// frames: timed text ('tx3g', QuickTime 'text') and timecode ('tmcd'). The
// scan leaves them out; the audio search passes over them so that the
// frames on both sides of one stay a chain.

#include <cstdint>

namespace vr {

struct DataTracks {
  bool text = false;      // a 'tx3g' or 'text' track
  bool timecode = false;  // a 'tmcd' track
  bool any() const { return text || timecode; }
};

// The length of the data track sample that starts at `bytes` (`n` bytes
// may be read), or 0 where none of the tracks' samples can start: a text
// sample is a 16-bit length, that many bytes of text (no control bytes but
// tab and line ends) and the text boxes behind it; a timecode sample is one
// 32-bit frame number.
uint64_t dataSampleLength(const DataTracks& tracks, const uint8_t* bytes, uint64_t n);

}  // namespace vr

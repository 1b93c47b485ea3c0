#pragma once
// The AAC frame search: which bytes of a region of the damaged file are raw
// AAC frames, found by letting the AAC decoder try every position.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "repair/io/BufferedReader.h"
#include "repair/mp4/DataTrackSample.h"
#include "repair/mp4/Sample.h"

namespace vr {

// A decoder handed from one search to the next within a scan, so that each
// search need not set up a decoder of its own (which costs about as much as
// decoding a frame). Only a decoder that has decoded nothing but clean frames
// of a plain AAC-LC stream is kept, and a search trusts it only while it
// answers exactly as a fresh decoder would: its first decode must be a clean
// frame of the stream as well, else that position is decoded again by a
// fresh decoder and the search goes on with that one.
class AacDecoderCache {
 public:
  AacDecoderCache() = default;
  ~AacDecoderCache();
  AacDecoderCache(const AacDecoderCache&) = delete;
  AacDecoderCache& operator=(const AacDecoderCache&) = delete;

  // A kept decoder set up from `config`, with the channel count its set-up
  // reported; null when there is none. The caller owns what it takes.
  void* take(const uint8_t config[2], unsigned char* channels);
  // Keeps `decoder` (set up from `config`), closing any kept before.
  void put(void* decoder, const uint8_t config[2], unsigned char channels);

 private:
  void* decoder_ = nullptr;
  uint8_t config_[2] = {0, 0};
  unsigned char channels_ = 0;
};

struct AacSearchOptions {
  // Asked now and then (at least every 64 KiB of the region and every few
  // decodes): waits out a pause, and answers false when the search is to
  // end at once; it then gives no frames.
  std::function<bool()> keepGoing;
  // Where set, told at each of those polls the file offset the search has
  // reached (for the job's progress).
  std::function<void(uint64_t offset)> reached;
  // Only the frames that follow each other from the region's first byte on,
  // up to the first position that does not start one (the audio behind the
  // last video run of a file).
  bool chainFromStart = false;
  // The AudioSpecificConfigs of the recording's further AAC tracks, whose
  // frames lie between this track's. Where this track's decoder finds no
  // frame, a frame of theirs is passed over whole: it links this track's
  // frames into a chain but is not returned.
  std::vector<std::span<const uint8_t>> otherTracks;
  // The recording's data tracks: a sample of theirs right behind a frame or
  // a link is passed over whole as a link as well.
  DataTracks dataTracks;
  // Where set, receives the end offset of the last frame found of any of
  // the tracks, `from` when none.
  uint64_t* chainEnd = nullptr;
};

// The AAC frames in [from, from + size) of `reader`'s file, in file order,
// each a Sample of type 2. `audioSpecificConfig` is the reference's
// AudioSpecificConfig; its first 2 bytes configure the decoder (shorter: no
// frames). A frame counts only as part of a chain of frames or as the one
// that ends the region. The region is streamed through the reader's block,
// never read whole. With a `cache`, the search may start from the decoder it
// keeps and leaves its own decoder there when it stayed clean; the frames
// found are the same. Positions whose first bits cannot begin a frame of the
// configured stream are passed over without a decode, so that bytes holding
// no audio cost little more than a look at each.
SampleList findAacFrames(BufferedReader& reader, uint64_t from, uint64_t size,
                         std::span<const uint8_t> audioSpecificConfig,
                         AacDecoderCache* cache = nullptr, const AacSearchOptions& options = {});

}  // namespace vr

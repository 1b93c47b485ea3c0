#pragma once
// The AAC frame search: which bytes of a region of the damaged file are raw
// AAC frames, found by letting the AAC decoder try every position.

#include <cstdint>
#include <span>

#include "repair/BufferedReader.h"
#include "repair/Sample.h"

namespace vr {

// The AAC frames in [from, from + size) of `reader`'s file, in file order,
// each a Sample of type 2. `audioSpecificConfig` is the reference's
// AudioSpecificConfig; its first 2 bytes configure the decoder (shorter: no
// frames). A frame counts only as part of a chain of frames or as the one
// that ends the region. The region is streamed through the reader's block,
// never read whole.
SampleList findAacFrames(BufferedReader& reader, uint64_t from, uint64_t size,
                         std::span<const uint8_t> audioSpecificConfig);

}  // namespace vr

#pragma once
// Carries the decoder-specific information (the AAC AudioSpecificConfig) of
// a sample description through path navigation. The bytes travel with their
// count; they are borrowed from the sound entry's 'esds' descriptor and stay
// valid as long as the movie tree that holds it. Empty means none: fewer
// than two bytes are never handed on, since the AAC search reads two.

#include <cstdint>
#include <span>

class DecoderSpecifiInfoWrapper {
 public:
  std::span<const uint8_t> decoderSpecificInfo;
};

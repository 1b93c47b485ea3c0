#pragma once
// 'edts' edit atom: one edit list at offset 8.

#include <cstdint>
#include <memory>
#include <vector>

#include "media/atoms/Elst.h"

class Edts {
 public:
  uint32_t size = 0;
  uint32_t type = 0;
  std::shared_ptr<Elst> elst;  // none when the child is not wholly inside
  std::vector<uint8_t> writeableData;

  // Always yields an object; makes no bytes. The child at 8 is taken as the
  // edit list whatever its type.
  static std::shared_ptr<Edts> initEDTSWithBytes(const uint8_t* bytes, uint64_t size);
  void readBytes(const uint8_t* bytes, uint64_t size);

  // The 36-byte edit atom of a rebuilt video track: one edit of `duration`
  // starting at media time `delta`, rate 1.0.
  static std::shared_ptr<Edts> initWDTSWithDuration(uint32_t duration, uint32_t delta);

  // The edit atom of a rebuilt track that starts its media as the
  // reference track's edit atom `reference` does: its leading empty edits
  // (the track presented that much later) and the media time of its first
  // edit (the encoder's priming left out), that edit running on to the end
  // of the new media of `mediaDuration` units of `mediaTimeScale`. Null when
  // there is nothing to carry over: no edit list, one that starts at media
  // time 0 without a delay, or one at another rate than 1.0.
  static std::shared_ptr<Edts> initWithStartOf(const Edts* reference, uint64_t mediaDuration,
                                               uint32_t mediaTimeScale, uint32_t movieTimeScale);
  // The sum of the durations of the edits (movie time scale units).
  uint64_t presentationDuration() const;

  // Header then the edit list's bytes; `size` follows.
  void createWriteableData();
};

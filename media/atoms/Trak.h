#pragma once
// Track atom 'trak' of the movie tree and its rebuild, with the values the
// repair derives once per track.

#include <cstdint>
#include <memory>
#include <vector>

#include "media/atoms/Edts.h"
#include "media/atoms/Mdia.h"
#include "media/atoms/Tkhd.h"
#include "media/atoms/Udta.h"

class AtomCreationRequest;

class Trak {
 public:
  // Null unless the track starts with a 'tkhd' (the fixed first child) and
  // has an 'mdia'.
  static std::shared_ptr<Trak> initTRAKWithBytes(const uint8_t* bytes, uint64_t size);
  void readBytes(const uint8_t* bytes, uint64_t size);

  // Derives the values below from the tree; a missing link gives 0 or none.
  void initProperties();
  // For a track without a rate of its own: the rate that a sample duration
  // of `duration` media time scale units gives (no change for 0).
  void takeSampleDuration(uint32_t duration);
  // vr::kTrackTypeVideo, vr::kTrackTypeAudio or vr::kTrackTypeOther.
  uint64_t getTrackType() const;
  uint32_t getSampleSize() const;
  uint32_t getSamplePerChunk() const;
  // The media header's time scale; 0 without one.
  uint32_t getTimeScale() const;

  // A new track for `request`, sharing this track's 'tkhd'. Null for a track
  // that is neither video nor audio, and when the request locates no sample.
  std::shared_ptr<Trak> createTrackWithRequest(const AtomCreationRequest& request) const;
  // On a rebuilt track: sets the track duration (movie time scale units) on
  // the shared 'tkhd', gives a video track its one-edit 'edts', serialises.
  void setDuration(uint64_t duration);
  std::vector<uint8_t> convertSelfToData() const;
  // Media time of the rebuilt video track's edit: the composition offset of
  // its first sample.
  uint32_t editMediaTime() const;

  uint32_t size = 0;
  uint32_t type = 0;
  std::shared_ptr<Tkhd> tkhd;
  std::shared_ptr<Edts> edts;
  std::shared_ptr<Udta> udta;
  std::shared_ptr<Mdia> mdia;

  uint64_t trackType = 0;
  uint64_t trackDuration = 0;       // the track header's duration
  uint32_t trakMediaTimeScale = 0;  // the media header's time scale
  uint64_t trakMediaDuration = 0;   // the media header's duration
  uint32_t sampleCount = 0;         // entries of the sample size table
  uint32_t oneSampleDuration = 0;   // the first time-to-sample entry's duration
  // Samples per second (frames for video, AAC frames for 'mp4a', whole PCM
  // samples for 'sowt'); 0 when it has no finite value.
  double trakFPS = 0;
  uint64_t trackCodecFormat = 0;  // vr::CodecFormat
  vr::SampleEntry trackDecoder;   // the first sample-description entry
  std::vector<uint8_t> writeableData;  // rebuilt tracks only

 private:
  // `trakFPS` from `rate`, whole for a PCM track.
  void setRate(double rate);
};

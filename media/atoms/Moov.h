#pragma once
// Movie atom 'moov': the reference file's movie as a tree of tracks, the
// questions the MP4/MOV engine asks of it, and the rebuild of the repaired
// file's movie atom with its write-out.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "media/atoms/FragmentDefaults.h"
#include "media/atoms/Mvhd.h"
#include "media/atoms/Trak.h"

class AtomCreationRequest;

class Moov {
 public:
  // The movie atom in `data` (`size` bytes of it are read). Null when it is
  // unusable as a reference: a track that fails to parse (for instance an
  // 'stbl' that fails its size rule), or no movie header.
  static std::shared_ptr<Moov> initMOOVWithData(std::span<const uint8_t> data, uint64_t size);
  bool readData(std::span<const uint8_t> data, uint64_t size);

  // The first track in file order whose trackType is `trackType`.
  std::shared_ptr<Trak> getTrakWithType(uint64_t trackType) const;

  // Answers about the first video or audio track; 0 or none without one.
  uint64_t getVideoCodecFormat() const;  // vr::kVideoCodecH264, vr::kVideoCodecH265 or 0
  uint64_t getAudioCodecFormat() const;  // vr::kCodecMP4A, kCodecSOWT, kCodecTWOS or 0
  vr::SampleEntry getTrackDecoderWith(uint64_t trackType) const;
  double videoTrackFPS() const;
  double audioTrackFPS() const;
  uint32_t videoTrackTimeScale() const;
  uint32_t audioTrackTimeScale() const;
  int32_t getAVCOneNALUSizeLength() const;
  vr::SPSRef SPS() const;
  vr::PPSRef PPS() const;
  std::shared_ptr<VPS_265> VPS() const;
  // The AAC AudioSpecificConfig of an 'mp4a' track; empty for none. The bytes
  // stay valid as long as this tree.
  std::span<const uint8_t> decodeSpecificInfo() const;
  // The movie header's duration (movie time scale units).
  uint64_t duration() const;
  // Bytes of the third and later tracks interleaved into each PCM gap: the
  // sum of their constant sample size times first samples per chunk.
  uint32_t getSampleSkip() const;

  // About the reference, not asked during a repair:
  // the first time-to-sample duration of the first track of `trackType`
  // (media time-scale units), 0 without one;
  uint32_t getOneSampleDurationOfTackType(uint64_t trackType) const;
  // The time-to-sample table of the first track of the type; null without.
  std::shared_ptr<Stts> timeToSampleOfTrackType(uint64_t trackType) const;
  // the first audio track's sample sizes in bytes: the mean (rounded down)
  // and the largest, 0 without an audio track or samples;
  uint32_t getAverageAudioSize() const;
  uint32_t getMaxAudioSize() const;
  // the mean duration of one AAC frame of the first audio track, its media
  // duration over its sample count (media time-scale units); 0 unless that
  // track is 'mp4a' and has samples.
  double aacSampleMean() const;

  // Sent on the reference movie: a new movie of the first video track
  // rebuilt from `videoRequest` and the first audio track from
  // `audioRequest`, sharing this movie's 'mvhd' and the tracks' 'tkhd', whose
  // durations it sets. Null when no track could be rebuilt.
  std::shared_ptr<Moov> createMoovWithVideoRequest(const AtomCreationRequest& videoRequest,
                                                   const AtomCreationRequest& audioRequest) const;
  // Appends the movie atom at the end of the open, writable file `fd` and
  // syncs it. False when anything could not be written completely.
  bool writeToFileHandle(int fd) const;

  // A fragmented movie's tracks have no samples of their own, so no rate:
  // each track without one takes the sample duration given for its track_ID
  // (the movie's own 'trex' defaults at parse time; the locator adds those
  // of the first fragment). Tracks that have a rate keep it.
  void takeSampleDurations(const vr::SampleDurations& byTrack);

  uint32_t size = 0;
  uint32_t type = 0;
  std::shared_ptr<Mvhd> mvhd;
  std::vector<std::shared_ptr<Trak>> tracks;
  // The 'trex' default sample durations of the movie's 'mvex', if any.
  vr::SampleDurations trexDurations;

 private:
  std::shared_ptr<Stsd> videoStsd() const;
  std::shared_ptr<Stsd> audioStsd() const;
};

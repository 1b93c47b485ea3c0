#pragma once
// One file of an MP4/MOV repair: the reference file (1), the damaged file (2)
// or the output file (3). For the reference it holds the top-level atoms that
// the locator found; it answers the engine's questions about the reference
// movie by forwarding them to its Moov (0, none or an empty text without
// one); the output file holds the rebuilt Moov and appends it to the file.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "media/atoms/Ftyp.h"
#include "media/atoms/Mdat.h"
#include "media/atoms/Moov.h"
#include "media/atoms/Stsd.h"

class AtomCreationRequest;
class VPS_265;

class File {
 public:
  static constexpr uint64_t kReferenceFile = 1;
  static constexpr uint64_t kDamagedFile = 2;
  static constexpr uint64_t kOutputFile = 3;
  // Length of the locator's windows.
  static constexpr uint64_t kWindowLength = 65535;

  static std::shared_ptr<File> initWithFileType(uint64_t fileType, const std::string& filePath);

  // Locates 'ftyp', 'moov' and 'mdat' in the file at `path` and parses the
  // movie atom. Never null: a file without a usable movie atom gives a File
  // whose moov() is null.
  static std::shared_ptr<File> parseFileAtPath(const std::string& path);

  // `bytes` is the start of a candidate 'moov' atom with at least 24 bytes
  // readable: yes when a known child type lies at offset 12 or 20.
  static bool validMoovInnerTagInBytes(const uint8_t* bytes);

  // Every assignment, none included, reloads the decoders and codec codes.
  void setMoov(std::shared_ptr<Moov> m);
  const std::shared_ptr<Moov>& moov() const { return moov_; }
  // Why parseFileAtPath could not read part of the file (the first read
  // that failed, in the system's words), empty when every read succeeded.
  const std::string& readProblem() const { return readProblem_; }

  // Forwarding queries; the "without moov" value when there is none.
  double videoFPS() const;
  double audioFPS() const;
  uint32_t videoTrackTimeScale() const;
  uint32_t audioTrackTimeScale() const;
  int32_t AVCOneNaluSizeLength() const;
  vr::SPSRef SPS() const;
  vr::PPSRef PPS() const;
  std::shared_ptr<VPS_265> VPS() const;
  // The AudioSpecificConfig bytes; valid as long as this File's moov.
  std::span<const uint8_t> decoderSpecificInfo() const;
  // Why the parameter sets of the first video track's sample description
  // cannot judge the damaged file: absent, a field outside the codec's
  // range, sets that disagree with each other, the record or the entry's
  // picture size. Empty when they can.
  std::string referenceParameterSetFault() const;
  uint64_t numberOfTracks() const;
  uint32_t getSampleSkip() const;
  // Bytes of one PCM frame of the audio track's 'sowt' or 'twos' sample
  // description; 0 for other audio or when the description does not say.
  uint32_t pcmBytesPerFrame() const;
  // "h:m:s" of the movie duration, no leading zeros; empty without a moov.
  std::string durationOfFile() const;
  std::shared_ptr<Moov> createMoovHeaderWithVideoRequest(const AtomCreationRequest& videoRequest,
                                                         const AtomCreationRequest& audioRequest) const;
  // Appends the movie atom at the end of the open file `fd`. False without a
  // moov or when it could not be written completely.
  bool writeToFileHandle(int fd) const;

  std::shared_ptr<Mdat> mdat;
  std::shared_ptr<Ftyp> ftyp;
  std::string filePath;
  uint64_t fileType = 0;
  vr::SampleEntry videoDecoder;
  vr::SampleEntry audioDecoder;
  uint64_t videoCodec = 0;
  uint64_t audioCodec = 0;

 private:
  void loadDecoders();
  void getVideoCoderFormat();
  void getAudioCoderFormat();

  std::shared_ptr<Moov> moov_;
  std::string readProblem_;
};

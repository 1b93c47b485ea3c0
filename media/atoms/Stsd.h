#pragma once
// Sample description box 'stsd': the track's codec format code, its sample
// entries, and a copy of the box, which the rebuilt movie writes unchanged.

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "media/atoms/AudioSampleDescriptionEntery.h"
#include "media/atoms/DecoderSpecifiInfoWrapper.h"
#include "media/atoms/VideoSampleDescriptionEntery.h"

class SPS;
class PPS;
class SPS_265;
class PPS_265;
class VPS_265;

namespace vr {

// Codec format codes of a sample entry; 0 when no entry was recognised.
enum CodecFormat : uint64_t {
  kCodecNone = 0,
  kCodecAVC1 = 1001,  // 'avc1', H.264
  kCodecMP4A = 1002,  // 'mp4a', AAC
  kCodecSOWT = 1003,  // 'sowt', little-endian PCM
  kCodecTWOS = 1004,  // 'twos', big-endian PCM
  kCodecHVC1 = 1005,  // 'hvc1', H.265
};

// One recognised sample entry; std::monostate stands for none.
using SampleEntry = std::variant<std::monostate, std::shared_ptr<VideoSampleDescriptionEntery>,
                                 std::shared_ptr<AudioSampleDescriptionEntery>>;

// The reference parameter sets: the H.264 ones for 'avc1', the H.265 ones
// for 'hvc1'; std::monostate when there are none.
using SPSRef = std::variant<std::monostate, std::shared_ptr<::SPS>, std::shared_ptr<SPS_265>>;
using PPSRef = std::variant<std::monostate, std::shared_ptr<::PPS>, std::shared_ptr<PPS_265>>;

}  // namespace vr

class Stsd {
 public:
  // Keeps a copy of the `size` bytes handed in and walks the entries.
  // Always yields an object.
  static std::shared_ptr<Stsd> initSTSDWithBytes(const uint8_t* bytes, uint64_t size);
  void readBytes(const uint8_t* bytes, uint64_t size);

  // `codecFormat` and the queries describe the first entry, the one that
  // the rebuilt sample-to-chunk table names (description 1), whatever
  // entries follow it.
  vr::SampleEntry getDecoder() const;
  // The NAL unit length-field size for 1001 and 1005, else 0.
  int32_t avc1NaluSizeLength() const;
  // The parsed parameter sets of the entry's avcC (1001) or hvcC (1005)
  // record; none without a record or a parsed set. VPS only for 1005.
  vr::SPSRef SPS() const;
  vr::PPSRef PPS() const;
  std::shared_ptr<VPS_265> VPS() const;
  // For 1002 a wrapper (empty bytes when the entry has none); else none.
  std::shared_ptr<DecoderSpecifiInfoWrapper> decoderSpecificInfo() const;
  uint32_t getAvgAudioBitRate() const;
  uint32_t getMaxAudioBitRate() const;

  uint32_t size = 0;
  uint32_t type = 0;
  uint32_t version_Flag = 0;
  uint32_t numberOfEntries = 0;
  std::vector<vr::SampleEntry> sampleDescriptionTable;
  std::vector<uint8_t> stsdData;
  uint64_t codecFormat = vr::kCodecNone;

 private:
  std::shared_ptr<VideoSampleDescriptionEntery> videoEntry() const;
  std::shared_ptr<AudioSampleDescriptionEntery> audioEntry() const;
  std::shared_ptr<AVCDecoderConfigurationRecord> avcRecord() const;
  std::shared_ptr<HVCDecoderConfigurationRecord> hvcRecord() const;
};

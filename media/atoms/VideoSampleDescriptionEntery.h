#pragma once
// Visual sample entry ('avc1', 'hvc1') of an 'stsd' box, with the decoder
// configuration record ('avcC' or 'hvcC') found among its child boxes.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

class AVCDecoderConfigurationRecord;
class HVCDecoderConfigurationRecord;

namespace vr {
// The decoder configuration record of a visual entry, or none.
using DecoderRecord = std::variant<std::monostate, std::shared_ptr<AVCDecoderConfigurationRecord>,
                                   std::shared_ptr<HVCDecoderConfigurationRecord>>;
}  // namespace vr

class VideoSampleDescriptionEntery {
 public:
  // Always yields an object; fields past `size` stay 0.
  static std::shared_ptr<VideoSampleDescriptionEntery> initVSDEnteryWithBytes(const uint8_t* bytes,
                                                                             uint64_t size);
  void readBytes(const uint8_t* bytes, uint64_t size);

  // 3 for 'hvc1'; for 'avc1' the avcC record's value (0 without one); 0 otherwise.
  int32_t lengthSizeMinusOne() const;
  uint32_t getDataFormat() const { return dataFormat; }

  uint32_t size = 0;
  uint32_t dataFormat = 0;
  uint32_t reserved1 = 0;
  uint16_t reserved2 = 0;
  uint16_t dataReferenceIndex = 0;
  uint16_t version = 0;
  uint16_t revisionLevel = 0;
  uint32_t vendor = 0;
  uint32_t temporalQuality = 0;
  uint32_t spatialQuality = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint32_t horizontalResolution = 0;  // 16.16 fixed point bits
  uint32_t verticalResolution = 0;
  uint32_t dataSize = 0;
  uint16_t frameCount = 0;
  std::optional<std::string> compressorName;  // none when not valid UTF-8
  uint16_t depth = 0;
  int16_t colorTableID = 0;

  // The last 'avcC' or 'hvcC' record found; none when the last reader
  // yielded no object.
  vr::DecoderRecord decoder;

  static constexpr uint64_t kChildBoxesOffset = 86;

 private:
  void scanChildBoxes(const uint8_t* bytes, uint64_t length);
  // Hands a decoder configuration box to its record reader.
  void takeDecoderRecord(uint32_t recordType, const uint8_t* box, uint64_t boxSize);
};

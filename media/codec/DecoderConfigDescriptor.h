#pragma once
// DecoderConfigDescriptor (ISO/IEC 14496-1, tag 4) with its own copy of the
// DecoderSpecificInfo body (for AAC the AudioSpecificConfig).

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

class DecoderConfigDescriptor {
 public:
  // `bytes` points at the body (after tag and size field), `length` bytes.
  // Always yields an object; fields past `length` stay 0.
  static std::shared_ptr<DecoderConfigDescriptor> initDecoderConfigDescriptorWithBytes(
      const uint8_t* bytes, uint64_t length);
  void readBytes(const uint8_t* bytes, uint64_t length);

  // The DecoderSpecificInfo bytes with their count; empty when absent. The
  // AAC search reads two bytes of it, so a body shorter than that is not
  // taken at all. The view stays valid while this descriptor lives.
  std::span<const uint8_t> decoderSpecificInfo() const { return decoderSpecificInfo_; }
  void setDecoderSpecificInfo(std::vector<uint8_t> bytes);

  uint8_t tag = 0;
  uint8_t length = 0;  // the body length's low 8 bits
  uint8_t objectTypeIndication = 0;
  uint32_t streamType = 0;
  uint32_t upStream = 0;
  uint32_t reserved = 0;
  uint32_t bufferSizeDB = 0;
  uint32_t maxBitrate = 0;
  uint32_t avgBitrate = 0;

  // Fewer bytes than this count as no DecoderSpecificInfo.
  static constexpr uint64_t kMinDecoderSpecificInfo = 2;

 private:
  std::vector<uint8_t> decoderSpecificInfo_;
};

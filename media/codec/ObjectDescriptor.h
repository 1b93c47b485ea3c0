#pragma once
// The body of an ES_Descriptor (ISO/IEC 14496-1, tag 3): its flags and
// optional fields, then the DecoderConfigDescriptor and SLConfigDescriptor.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "media/codec/DecoderConfigDescriptor.h"
#include "media/codec/SLConfigDescriptor.h"

class ObjectDescriptor {
 public:
  // `bytes` points at the body (after tag and size field), `length` bytes.
  // Always yields an object; fields past `length` stay 0.
  static std::shared_ptr<ObjectDescriptor> initObjectDescriptorWithBytes(const uint8_t* bytes,
                                                                        uint64_t length);
  void readBytes(const uint8_t* bytes, uint64_t length);

  // Through `decoderConfigDescriptor`; empty when any link is missing.
  std::span<const uint8_t> decoderSpecificInfo() const;
  uint32_t getMaxBitRate() const;
  uint32_t getAvgBitRate() const;

  uint8_t tag = 0;
  uint8_t length = 0;  // the body length's low 8 bits
  uint16_t ES_ID = 0;
  bool streamDependenceFlag = false;
  bool URLFlag = false;
  bool OCRstreamFlag = false;
  uint32_t streamPriority = 0;
  uint16_t dependsOn_ES_ID = 0;
  uint8_t URLlength = 0;
  std::optional<std::string> URLstring;  // none when absent or not valid UTF-8
  uint16_t OCR_ES_Id = 0;
  std::shared_ptr<DecoderConfigDescriptor> decoderConfigDescriptor;
  std::shared_ptr<SLConfigDescriptor> slConfigDescriptor;
};

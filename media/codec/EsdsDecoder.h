#pragma once
// The 'esds' box of an 'mp4a' sample entry: its header and the ES_Descriptor
// it holds. The repair needs only the DecoderSpecificInfo from it.

#include <cstdint>
#include <memory>
#include <span>

#include "media/codec/ObjectDescriptor.h"

class EsdsDecoder {
 public:
  // `bytes` points at the box's size field, `length` bytes may be read.
  // Always yields an object (all fields 0 for a null pointer).
  static std::shared_ptr<EsdsDecoder> initESDSWithBytes(const uint8_t* bytes, uint64_t length);
  void readBytes(const uint8_t* bytes, uint64_t length);

  // The AudioSpecificConfig bytes with their count; empty when any link is
  // missing or the information is shorter than two bytes.
  std::span<const uint8_t> decoderSpecificInfo() const;
  uint32_t getMaxBitRate() const;
  uint32_t getAvgBitRate() const;

  uint32_t size = 0;
  uint32_t type = 0;
  uint32_t version_flags = 0;
  std::shared_ptr<ObjectDescriptor> objectDesc;
};

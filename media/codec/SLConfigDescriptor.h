#pragma once
// SLConfigDescriptor (ISO/IEC 14496-1, tag 6) of an ES_Descriptor: kept as
// its opaque body bytes; nothing reads them.

#include <cstdint>
#include <memory>
#include <vector>

class SLConfigDescriptor {
 public:
  // `bytes` points at the body (after tag and size field), `length` bytes.
  static std::shared_ptr<SLConfigDescriptor> initSLConfigDescriptorWithByte(const uint8_t* bytes,
                                                                           uint64_t length);
  void readByte(const uint8_t* bytes, uint64_t length);

  uint8_t tag = 0;
  uint8_t length = 0;  // the body length's low 8 bits
  std::vector<uint8_t> data;
};

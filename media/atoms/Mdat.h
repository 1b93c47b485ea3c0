#pragma once
// Header of an 'mdat' media data atom: a 16-byte probe at a
// candidate position of a file, in the 32-bit or the 64-bit size form.

#include <cstdint>
#include <memory>

class Mdat {
 public:
  uint32_t type = 0;
  uint64_t size = 0;          // the 32-bit size, or the large size when that is 1
  uint64_t offsetInFile = 0;  // where the probe was taken, given by the caller

  // No object when the size comes out 0: a probe shorter than 16 bytes, a
  // 32-bit size of 0 ("to the end of the file" is not supported) or a large
  // size of 0.
  static std::shared_ptr<Mdat> initMdatWithBytes(const uint8_t* bytes, uint64_t length, uint64_t offset);
  void readBytes(const uint8_t* bytes, uint64_t length);
};

#pragma once
// 'gmhd' base media information header: the header of a timecode
// or other non-audiovisual track's media information. Only its header is
// read; it is never written.

#include <cstdint>
#include <memory>

class Gmhd {
 public:
  uint32_t size = 0;
  uint32_t type = 0;

  static std::shared_ptr<Gmhd> initGMHDWithBytes(const uint8_t* bytes, uint64_t size);
  void readBytes(const uint8_t* bytes, uint64_t size);
};

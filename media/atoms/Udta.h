#pragma once
// 'udta' user data atom: only its header is read; the rebuilt
// track carries none.

#include <cstdint>
#include <memory>

#include "media/atoms/Udlst.h"

class Udta {
 public:
  uint32_t size = 0;
  uint32_t type = 0;
  std::shared_ptr<Udlst> udlst;  // never set

  static std::shared_ptr<Udta> initUDTAWithBytes(const uint8_t* bytes, uint64_t size);
  void readBytes(const uint8_t* bytes, uint64_t size);
};

#pragma once
// 'smhd' sound media information header.

#include <cstdint>
#include <memory>
#include <vector>

class Smhd {
 public:
  uint32_t size = 0;
  uint32_t type = 0;
  uint32_t version_Flag = 0;
  uint16_t balance = 0;
  uint16_t reserved = 0;
  std::vector<uint8_t> writeableData;

  // From an all-zero object; makes no bytes.
  static std::shared_ptr<Smhd> initSMHDWithBytes(const uint8_t* bytes, uint64_t size);
  void readBytes(const uint8_t* bytes, uint64_t size);

  // The default header of a rebuilt sound track: 16 bytes, flags 0.
  static std::shared_ptr<Smhd> init();

  std::vector<uint8_t> convertSelfToData() const;
};

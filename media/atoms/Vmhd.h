#pragma once
// 'vmhd' video media information header.

#include <cstdint>
#include <memory>
#include <vector>

class Vmhd {
 public:
  uint32_t size = 0;
  uint32_t type = 0;
  uint32_t version_Flag = 0;
  uint16_t graphicsMode = 0;
  uint16_t opColor_R = 0;
  uint16_t opColor_G = 0;
  uint16_t opColor_B = 0;
  std::vector<uint8_t> writeableData;

  // From an all-zero object (not the default form); makes no bytes.
  static std::shared_ptr<Vmhd> initVMHDWithBytes(const uint8_t* bytes, uint64_t size);
  void readBytes(const uint8_t* bytes, uint64_t size);

  // The default header of a rebuilt video track: 20 bytes, flags 1.
  static std::shared_ptr<Vmhd> init();

  std::vector<uint8_t> convertSelfToData() const;
};

/*
 * Holds the fixed fields of a 'gmin' atom, which the factory fills through readBytes.
 */
#pragma once
// 'gmin' base media information atom: read, never written.

#include <cstdint>
#include <memory>

class Gmin {
 public:
  uint32_t size = 0;
  uint32_t type = 0;
  uint32_t version_Flag = 0;
  uint16_t graphicsMode = 0;
  uint16_t opColor_R = 0;
  uint16_t opColor_G = 0;
  uint16_t opColor_B = 0;
  // The raw 16 bits, so a negative balance shows up as a large number.
  uint16_t balance = 0;
  uint16_t reserved = 0;

  static std::shared_ptr<Gmin> initGMINWithBytes(const uint8_t* bytes, uint64_t size);
  void readBytes(const uint8_t* bytes, uint64_t size);
};

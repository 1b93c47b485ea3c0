#pragma once
// 'tkhd' track header. Parsed from the reference track and
// reused by the rebuilt one, which only sets its duration.
//
// Version 0 (92 bytes) and version 1 (104 bytes, 64-bit creation time,
// modification time and duration) are both read; it is written in the
// version-0 layout whenever the values fit, and `size` follows the bytes
// written.

#include <cstdint>
#include <memory>
#include <vector>

class Tkhd {
 public:
  uint32_t size = 0;
  uint32_t type = 0;
  uint32_t version_Flag = 0;
  uint64_t creationTime = 0;
  uint64_t modificationTime = 0;
  uint32_t trackID = 0;
  uint32_t reserved1 = 0;
  uint64_t reserved2 = 0;
  uint16_t layer = 0;
  uint16_t alternateGroup = 0;
  uint16_t volume = 0;
  uint16_t resreved3 = 0;
  uint32_t matrix_A = 0;
  uint32_t matrix_B = 0;
  uint32_t matrix_U = 0;
  uint32_t matrix_C = 0;
  uint32_t matrix_D = 0;
  uint32_t matrix_V = 0;
  uint32_t matrix_X = 0;
  uint32_t matrix_Y = 0;
  uint32_t matrix_W = 0;
  uint32_t trackWidth = 0;
  uint32_t trackHeight = 0;
  // Absent after the parse; made by every setDuration.
  std::vector<uint8_t> writeableData;

  // Always yields an object; makes no bytes.
  static std::shared_ptr<Tkhd> initTKHDWithBytes(const uint8_t* bytes, uint64_t size);
  void readBytes(const uint8_t* bytes, uint64_t size);

  uint64_t duration() const { return duration_; }
  // Sets the duration and re-serialises the atom (also to the same value).
  void setDuration(uint64_t value);

  std::vector<uint8_t> convertSelfToData() const;

 private:
  uint64_t duration_ = 0;
};

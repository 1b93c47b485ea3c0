#pragma once
// 'mvhd' movie header. Parsed from the reference movie and
// reused by the rebuilt one, which only sets its duration.
//
// Both layouts are read: version 0 (108 bytes, 32-bit times) and version 1
// (120 bytes, 64-bit creation time, modification time and duration), so the
// time scale and duration of a version-1 header are never misread. It is
// written in the version-0 layout whenever the values fit in 32 bits, else in
// the version-1 layout; `size` then follows the bytes written.

#include <cstdint>
#include <memory>
#include <vector>

class Mvhd {
 public:
  uint32_t size = 0;
  uint32_t type = 0;
  uint32_t version_Flag = 0;
  uint64_t creationTime = 0;
  uint64_t modificationTime = 0;
  uint32_t timescale = 0;
  uint32_t prefferedRate = 0;
  uint16_t preferredVolume = 0;
  uint16_t reserved1 = 0;
  uint64_t reserved2 = 0;
  uint32_t matrix_A = 0;
  uint32_t matrix_B = 0;
  uint32_t matrix_U = 0;
  uint32_t matrix_C = 0;
  uint32_t matrix_D = 0;
  uint32_t matrix_V = 0;
  uint32_t matrix_X = 0;
  uint32_t matrix_Y = 0;
  uint32_t matrix_W = 0;
  uint32_t previewTime = 0;
  uint32_t previewDuration = 0;
  uint32_t posterTime = 0;
  uint32_t selectionTime = 0;
  uint32_t selectionDuration = 0;
  uint32_t currentTime = 0;
  uint32_t nextTrackID = 0;
  // Absent after the parse; made by every setDuration.
  std::vector<uint8_t> writeableData;

  // Always yields an object; makes no bytes.
  static std::shared_ptr<Mvhd> initMVHDWithBytes(const uint8_t* bytes, uint64_t size);
  void readBytes(const uint8_t* bytes, uint64_t size);

  uint64_t duration() const { return duration_; }
  // Sets the duration and re-serialises the atom (also to the same value).
  void setDuration(uint64_t value);

  std::vector<uint8_t> convertSelfToData() const;

 private:
  uint64_t duration_ = 0;
};

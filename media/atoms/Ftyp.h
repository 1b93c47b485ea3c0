#pragma once
// 'ftyp' file type atom. Read from the reference file and kept;
// the repaired file gets none.

#include <cstdint>
#include <memory>
#include <vector>

class Ftyp {
 public:
  uint32_t size = 0;
  uint32_t type = 0;
  uint32_t majorBrand = 0;
  uint32_t minorVer = 0;
  uint32_t compatible1 = 0;
  uint32_t compatible2 = 0;
  uint32_t compatible3 = 0;
  uint64_t offsetInFile = 0;       // not set by the parse
  std::vector<uint8_t> writeData;  // every byte handed to the parse

  // Always yields an object; fewer than 8 bytes leave size and type 0.
  static std::shared_ptr<Ftyp> initFtypWithBytes(const uint8_t* bytes, uint64_t length);
  void readBytes(const uint8_t* bytes, uint64_t length);

  // The fixed 32-byte 'ftyp' (isom, minor 1, isom iso2 avc1 mp41).
  static std::shared_ptr<Ftyp> initFTYP();
  std::vector<uint8_t> createWritableData() const;
};

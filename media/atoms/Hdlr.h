#pragma once
// 'hdlr' handler reference, in the media atom (media handler,
// telling video from sound by its subtype) and in the media information atom
// (data handler). Read in the QuickTime layout: a counted name from byte 32.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class Hdlr {
 public:
  uint32_t size = 0;
  uint32_t type = 0;
  uint32_t version_Flag = 0;
  uint32_t componentType = 0;
  uint32_t componentSubtype = 0;
  uint32_t componentManufacturer = 0;
  uint32_t componentFlags = 0;
  uint32_t componentFlagsMask = 0;
  uint8_t nameStringSize = 0;
  std::optional<std::string> handlerName;  // none when absent or not UTF-8
  uint8_t name_CString = 0;                // the byte at 33 when the count is 0
  std::vector<uint8_t> writeableData;

  // Always yields an object; makes no bytes.
  static std::shared_ptr<Hdlr> initHDLRWithBytes(const uint8_t* bytes, uint64_t size);
  void readBytes(const uint8_t* bytes, uint64_t size);

  // Serialised at once. With a name size of 0 (the rebuild's only use) the
  // atom is 34 bytes, ending in the count byte 0 and the name byte 0.
  static std::shared_ptr<Hdlr> initHDLRWithComponentType(uint32_t componentType, uint32_t componentSubtype,
                                                         uint8_t handlerNameSize,
                                                         std::optional<std::string> handlerName);

  // The eight words, the count byte, then the name byte when the count is 0,
  // or else `nameStringSize` bytes of the name (zero-padded).
  std::vector<uint8_t> convertSelfToData() const;
};

// The hvcC record scan on arbitrary box bytes; the expected picture size comes
// from the fixture (320x240) or, when the input asks for it, from its last
// four bytes.

#include "FuzzTarget.h"
#include "media/codec/HVCDecoderConfigurationRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint32_t width = 320, height = 240;
  if (size > 4 && (data[size - 1] & 0x80)) {
    width = (uint32_t(data[size - 4]) << 8) | data[size - 3];
    height = (uint32_t(data[size - 2]) << 8) | (data[size - 1] & 0x7F);
    size -= 4;
  }
  auto box = vr::fuzz::exactCopy(data, size);
  vr::fuzz::runTimed(box.get(), size, [&](const uint8_t* b, size_t n) {
    HVCDecoderConfigurationRecord::initHVCDecoderWithBytes(n ? b : nullptr, uint32_t(n), width,
                                                           height);
  });
  return 0;
}

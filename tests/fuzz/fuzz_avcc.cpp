// The avcC record reader on arbitrary box bytes.

#include "FuzzTarget.h"
#include "media/codec/AVCDecoderConfigurationRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto box = vr::fuzz::exactCopy(data, size);
  vr::fuzz::runTimed(box.get(), size, [](const uint8_t* b, size_t n) {
    auto r = AVCDecoderConfigurationRecord::initAVCCWithBytes(n ? b : nullptr, uint32_t(n));
    if (!r) std::abort();  // the reader always yields a record
  });
  return 0;
}

// The movie atom tree parse on arbitrary bytes (the box from its size field).

#include <span>

#include "FuzzTarget.h"
#include "media/atoms/Moov.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto box = vr::fuzz::exactCopy(data, size);
  vr::fuzz::runTimed(box.get(), size, [](const uint8_t* b, size_t n) {
    Moov::initMOOVWithData(std::span<const uint8_t>(b, n), n);
  });
  return 0;
}

#include "repair/AacFrameSearch.h"

#include <neaacdec.h>

#include <algorithm>
#include <cstring>

namespace vr {

namespace {

constexpr uint64_t kWindow = 1024;

// Owns one decoder handle; closed on every path.
class Decoder {
 public:
  Decoder() : h_(NeAACDecOpen()) {}
  ~Decoder() { reset(nullptr); }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  NeAACDecHandle get() const { return h_; }
  void reset(NeAACDecHandle h) {
    if (h_) NeAACDecClose(h_);
    h_ = h;
  }
  NeAACDecHandle release() {
    NeAACDecHandle h = h_;
    h_ = nullptr;
    return h;
  }

 private:
  NeAACDecHandle h_;
};

char initWithConfig(NeAACDecHandle h, std::span<const uint8_t> asc) {
  unsigned char bytes[2] = {asc[0], asc[1]};
  unsigned long rate = 0;
  unsigned char channels = 0;
  return NeAACDecInit2(h, bytes, 2, &rate, &channels);
}

// A fresh decoder with the old one's configuration, for a frame whose
// channel configuration the old decoder's state cannot accept. FAAD2 2.10
// refuses NeAACDecInit without a buffer (it returns -1), so the fresh decoder
// is started from the same AudioSpecificConfig as the first one. Null when
// it cannot be started.
NeAACDecHandle rebuild(NeAACDecHandle old, std::span<const uint8_t> asc) {
  NeAACDecConfigurationPtr oldConfig = NeAACDecGetCurrentConfiguration(old);
  Decoder fresh;
  if (!fresh.get() || !oldConfig) return nullptr;
  NeAACDecConfigurationPtr config = NeAACDecGetCurrentConfiguration(fresh.get());
  if (!config) return nullptr;
  if (oldConfig->defSampleRate != 0) config->defSampleRate = oldConfig->defSampleRate;
  config->defObjectType = oldConfig->defObjectType;
  config->outputFormat = oldConfig->outputFormat;
  NeAACDecSetConfiguration(fresh.get(), config);
  if (initWithConfig(fresh.get(), asc) < 0) return nullptr;
  return fresh.release();
}

}  // namespace

SampleList findAacFrames(BufferedReader& reader, uint64_t from, uint64_t size,
                         std::span<const uint8_t> asc) {
  SampleList frames;
  if (asc.size() < 2) return frames;
  Decoder decoder;
  if (!decoder.get() || initWithConfig(decoder.get(), asc) != 0) return frames;

  // The decoder takes a writable buffer: each attempt gets its own copy.
  unsigned char window[kWindow];
  uint64_t p = 0;
  while (p < size) {
    const uint64_t n = std::min(size - p, kWindow);
    const uint8_t* bytes = reader.window(from + p, static_cast<size_t>(n));
    if (bytes[0] == 0) {
      ++p;
      continue;
    }
    std::memcpy(window, bytes, static_cast<size_t>(n));
    NeAACDecFrameInfo info;
    std::memset(&info, 0, sizeof info);
    void* out = NeAACDecDecode(decoder.get(), &info, window, static_cast<unsigned long>(n));
    if (info.error == 21) {
      if (NeAACDecHandle fresh = rebuild(decoder.get(), asc)) {
        decoder.reset(fresh);
        std::memcpy(window, bytes, static_cast<size_t>(n));
        std::memset(&info, 0, sizeof info);
        out = NeAACDecDecode(decoder.get(), &info, window, static_cast<unsigned long>(n));
      }
    }
    if (out && info.error == 0 && info.bytesconsumed != 0 && info.bytesconsumed <= n) {
      frames.push_back(Sample::initWithSampleType(Sample::kAAC, from + p, info.bytesconsumed, nullptr));
      p += info.bytesconsumed;
    } else {
      ++p;
    }
  }
  return frames;
}

}  // namespace vr

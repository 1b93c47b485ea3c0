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
  explicit Decoder(NeAACDecHandle h) : h_(h) {}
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

char initWithConfig(NeAACDecHandle h, std::span<const uint8_t> asc, unsigned char* channels) {
  // The search reads only whether and how a frame decodes, never the
  // samples: float output spares the decoder its rounding to integers.
  if (NeAACDecConfigurationPtr config = NeAACDecGetCurrentConfiguration(h)) {
    config->outputFormat = FAAD_FMT_FLOAT;
    NeAACDecSetConfiguration(h, config);
  }
  unsigned char bytes[2] = {asc[0], asc[1]};
  unsigned long rate = 0;
  return NeAACDecInit2(h, bytes, 2, &rate, channels);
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
  unsigned char channels = 0;
  if (initWithConfig(fresh.get(), asc, &channels) < 0) return nullptr;
  return fresh.release();
}

// A fresh decoder set up from the AudioSpecificConfig; null when it cannot
// be set up.
NeAACDecHandle openDecoder(std::span<const uint8_t> asc, unsigned char* channels) {
  Decoder d;
  if (!d.get() || initWithConfig(d.get(), asc, channels) != 0) return nullptr;
  return d.release();
}

// One decode attempt on the `n` bytes (at most kWindow). The decoder takes a
// writable buffer: each attempt gets its own copy.
void* decodeAt(NeAACDecHandle h, const uint8_t* bytes, uint64_t n, NeAACDecFrameInfo& info) {
  unsigned char window[kWindow];
  std::memcpy(window, bytes, static_cast<size_t>(n));
  std::memset(&info, 0, sizeof info);
  return NeAACDecDecode(h, &info, window, static_cast<unsigned long>(n));
}

// A decode of `n` bytes that gave a whole frame of the stream, with the
// channels its configuration names.
bool streamFrame(const void* out, const NeAACDecFrameInfo& info, uint64_t n, unsigned char channels) {
  return out && info.error == 0 && info.bytesconsumed != 0 && info.bytesconsumed <= n &&
         info.channels == channels;
}

// Whether the `n` bytes at `offset` decode as a frame of `channels`
// channels with `h`.
bool confirms(NeAACDecHandle h, BufferedReader& reader, uint64_t offset, uint64_t n,
              unsigned char channels) {
  if (n == 0) return false;
  NeAACDecFrameInfo info;
  void* out = decodeAt(h, reader.window(offset, static_cast<size_t>(n)), n, info);
  return out && info.error == 0 && info.bytesconsumed != 0 && info.channels == channels;
}

// Whether a raw data block whose first syntax element has the id `element`
// can belong to a stream of the channel configuration. A decode attempt is
// not harmless: the first element it meets fixes the decoder's channel
// layout even when the attempt fails, and a stereo stream's decoder that met
// a mono element answers every later frame with error 21.
bool canStartFrame(unsigned element, unsigned channelConfig) {
  enum : unsigned { kSCE = 0, kCPE = 1, kCCE = 2, kLFE = 3, kDSE = 4, kPCE = 5, kFIL = 6, kEND = 7 };
  if (element == kEND) return false;
  if (element == kDSE || element == kPCE || element == kFIL) return true;
  if (channelConfig == 1) return element == kSCE;
  if (channelConfig == 2) return element == kCPE;
  return true;
}

bool isChannelElement(unsigned element, unsigned channelConfig) {
  if (channelConfig == 1) return element == 0;
  if (channelConfig == 2) return element == 1;
  return element <= 3;
}

// Whether a decoder of this configuration may be kept between searches:
// AAC-LC (object type 2) at 32 kHz or more (below, the decoder adds an
// implied spectral band replication with state of its own) with one or two
// channels.
bool keepable(std::span<const uint8_t> asc) {
  const unsigned objectType = asc[0] >> 3;
  const unsigned rateIndex = ((asc[0] & 7u) << 1) | (asc[1] >> 7);
  const unsigned channelConfig = (asc[1] >> 3) & 0x0F;
  return objectType == 2 && rateIndex <= 5 && (channelConfig == 1 || channelConfig == 2);
}

// A frame of the stream that left no state behind that a fresh decoder
// would lack (no band replication or parametric stereo found in it).
bool cleanFrame(const void* out, const NeAACDecFrameInfo& info, uint64_t n, unsigned char channels) {
  return streamFrame(out, info, n, channels) && info.sbr == NO_SBR && info.ps == 0;
}

}  // namespace

AacDecoderCache::~AacDecoderCache() {
  if (decoder_) NeAACDecClose(static_cast<NeAACDecHandle>(decoder_));
}

void* AacDecoderCache::take(const uint8_t config[2], unsigned char* channels) {
  if (!decoder_ || config[0] != config_[0] || config[1] != config_[1]) return nullptr;
  *channels = channels_;
  void* d = decoder_;
  decoder_ = nullptr;
  return d;
}

void AacDecoderCache::put(void* decoder, const uint8_t config[2], unsigned char channels) {
  if (decoder_) NeAACDecClose(static_cast<NeAACDecHandle>(decoder_));
  decoder_ = decoder;
  config_[0] = config[0];
  config_[1] = config[1];
  channels_ = channels;
}

SampleList findAacFrames(BufferedReader& reader, uint64_t from, uint64_t size,
                         std::span<const uint8_t> asc, AacDecoderCache* cache) {
  SampleList frames;
  if (asc.size() < 2) return frames;
  const bool keep = cache && keepable(asc);
  Decoder decoder;
  unsigned char channels = 0;
  // A kept decoder is on trial until its first decode.
  bool onTrial = false;
  if (keep) {
    if (void* kept = cache->take(asc.data(), &channels)) {
      decoder.reset(static_cast<NeAACDecHandle>(kept));
      onTrial = true;
    }
  }
  if (!onTrial) {
    decoder.reset(openDecoder(asc, &channels));
    if (!decoder.get()) return frames;
  }
  // Every decode so far gave a clean frame of the stream.
  bool clean = true;

  // channelConfiguration of the AudioSpecificConfig (5 bits object type, 4
  // bits frequency index, then these 4 bits).
  const unsigned channelConfig = (asc[1] >> 3) & 0x0F;
  uint64_t p = 0;
  while (p < size) {
    const uint64_t n = std::min(size - p, kWindow);
    const uint8_t* bytes = reader.window(from + p, static_cast<size_t>(n));
    // A zero first byte is passed over only where it cannot start a frame:
    // a mono frame starts with a single channel element of tag 0, that is
    // seven zero bits, so there a zero byte is skipped only when the global
    // gain behind it is zero too (as in a zeroed region).
    const unsigned element = bytes[0] >> 5;
    if ((bytes[0] == 0 && (n < 2 || bytes[1] == 0)) || !canStartFrame(element, channelConfig)) {
      ++p;
      continue;
    }
    NeAACDecFrameInfo info;
    void* out = decodeAt(decoder.get(), bytes, n, info);
    if (onTrial) {
      onTrial = false;
      if (!cleanFrame(out, info, n, channels)) {
        // A fresh decoder decides this position, and the search goes on
        // with it.
        decoder.reset(openDecoder(asc, &channels));
        if (!decoder.get()) return {};
        out = decodeAt(decoder.get(), bytes, n, info);
      }
    }
    if (!cleanFrame(out, info, n, channels)) clean = false;
    // Only a position that starts with the stream's own channel element is
    // worth a fresh decoder (its start-up costs as much as many decodes).
    if (info.error == 21 && isChannelElement(element, channelConfig)) {
      // The rebuilt decoder takes the first frame it sees for the stream's
      // layout, so its answer counts only when the bytes behind that frame
      // decode as a frame too (or the frame ends the region, where the video
      // starts again); otherwise the old decoder stays.
      Decoder fresh(rebuild(decoder.get(), asc));
      if (fresh.get()) {
        NeAACDecFrameInfo retry;
        void* again = decodeAt(fresh.get(), bytes, n, retry);
        if (again && retry.error == 0 && retry.bytesconsumed != 0) {
          const bool endsRegion = retry.bytesconsumed == size - p;
          if (endsRegion ||
              (retry.bytesconsumed < n &&
               confirms(fresh.get(), reader, from + p + retry.bytesconsumed,
                        std::min<uint64_t>(size - p - retry.bytesconsumed, kWindow), channels))) {
            decoder.reset(fresh.release());
            out = again;
            info = retry;
          }
        }
      }
    }
    // A frame of the stream has the channels that its configuration names;
    // bytes that a fresh decoder takes for a frame of another layout are not
    // audio of this track.
    if (streamFrame(out, info, n, channels)) {
      frames.push_back(Sample::initWithSampleType(Sample::kAAC, from + p, info.bytesconsumed, nullptr));
      p += info.bytesconsumed;
    } else {
      ++p;
    }
  }
  if (keep && clean) cache->put(decoder.release(), asc.data(), channels);
  // Audio in a gap is a chain of frames up to the next video: a frame is
  // kept when it touches another frame or ends where the region ends. A lone
  // frame amid other bytes is random data that happened to decode.
  SampleList kept;
  for (size_t i = 0; i < frames.size(); ++i) {
    const uint64_t end = frames[i]->sampleOffset + frames[i]->sampleSize;
    const bool joinsNext = i + 1 < frames.size() && frames[i + 1]->sampleOffset == end;
    const bool joinsPrevious =
        i > 0 && frames[i - 1]->sampleOffset + frames[i - 1]->sampleSize == frames[i]->sampleOffset;
    if (joinsNext || joinsPrevious || end == from + size) kept.push_back(frames[i]);
  }
  return kept;
}

}  // namespace vr

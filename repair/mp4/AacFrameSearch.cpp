#include "repair/mp4/AacFrameSearch.h"

#include <neaacdec.h>

#include <algorithm>
#include <cstring>

namespace vr {

namespace {

// The bytes handed to one decode: at least this many, and enough for the
// largest raw data block the stream's channels allow (6,144 bits, 768 bytes,
// per channel).
constexpr uint64_t kMinWindow = 1024;
constexpr uint64_t kBytesPerChannel = 768;
// Fresh decoders a region may use up after error 21: this many, and one
// more for every kRebuildSpan bytes.
constexpr uint64_t kRebuilds = 16;
constexpr uint64_t kRebuildSpan = 2 * 1024;
// The caller's keepGoing is asked after this many positions or decodes.
constexpr uint64_t kPollSpan = 64 * 1024;
constexpr unsigned kPollDecodes = 64;
// Bytes of one value in a row from which on a position starts no frame.
constexpr uint64_t kRepeatProbe = 8;

// Owns one decoder handle (none until one is given); closed on every path.
class Decoder {
 public:
  Decoder() : h_(nullptr) {}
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
  const char result = NeAACDecInit2(h, bytes, 2, &rate, channels);
  // FAAD2 reports 7 channels for channel configuration 7 (7.1), whose
  // frames it decodes into 8.
  if (result == 0 && *channels == 7 && ((asc[1] >> 3) & 0x0F) == 7) *channels = 8;
  return result;
}

// A fresh decoder with the old one's configuration, for a frame whose
// channel configuration the old decoder's state cannot accept. FAAD2 2.10
// refuses NeAACDecInit without a buffer (it returns -1), so the fresh decoder
// is started from the same AudioSpecificConfig as the first one. Null when
// it cannot be started.
NeAACDecHandle rebuild(NeAACDecHandle old, std::span<const uint8_t> asc) {
  NeAACDecConfigurationPtr oldConfig = NeAACDecGetCurrentConfiguration(old);
  Decoder fresh(NeAACDecOpen());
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
  Decoder d(NeAACDecOpen());
  if (!d.get() || initWithConfig(d.get(), asc, channels) != 0) return nullptr;
  return d.release();
}

// One decode attempt on the `n` bytes (at most the size of `scratch`). The
// decoder takes a writable buffer: each attempt gets its own copy.
void* decodeAt(NeAACDecHandle h, const uint8_t* bytes, uint64_t n, NeAACDecFrameInfo& info,
               std::vector<unsigned char>& scratch) {
  std::memcpy(scratch.data(), bytes, static_cast<size_t>(n));
  std::memset(&info, 0, sizeof info);
  return NeAACDecDecode(h, &info, scratch.data(), static_cast<unsigned long>(n));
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
              unsigned char channels, std::vector<unsigned char>& scratch) {
  if (n == 0) return false;
  NeAACDecFrameInfo info;
  void* out = decodeAt(h, reader.window(offset, static_cast<size_t>(n)), n, info, scratch);
  return streamFrame(out, info, n, channels);
}

// Most-significant-bit-first reads over the bytes of one window. A read
// past the window sets `over` and gives 0: the window is too short to judge.
class Bits {
 public:
  Bits(const uint8_t* bytes, uint64_t n) : p_(bytes), n_(n), bits_(n * 8) {}
  uint32_t get(unsigned k) {  // k <= 24
    if (over || pos_ + k > bits_) {
      over = true;
      return 0;
    }
    const uint64_t byte = pos_ >> 3;
    uint32_t w = 0;
    for (uint64_t i = 0; i < 4; ++i) w = (w << 8) | (byte + i < n_ ? p_[byte + i] : 0u);
    const uint32_t v = k == 0 ? 0 : (w << (pos_ & 7)) >> (32 - k);
    pos_ += k;
    return v;
  }
  void skip(uint64_t k) {
    if (over || k > bits_ - pos_) {
      over = true;
      return;
    }
    pos_ += k;
  }
  void byteAlign() { skip((8 - (pos_ & 7)) & 7); }
  uint64_t position() const { return pos_; }
  bool over = false;

 private:
  const uint8_t* p_;
  uint64_t n_;
  uint64_t bits_;
  uint64_t pos_ = 0;
};

// What the AudioSpecificConfig tells of the stream's raw data blocks: its
// object type, sampling frequency index and channel configuration (5, 4 and
// 4 bits), and from these the limits that the first channel element of
// every frame keeps.
struct StreamShape {
  unsigned objectType = 0;
  unsigned rateIndex = 0;
  unsigned channelConfig = 0;
  // Object types whose frames are plain raw data blocks of syntax elements
  // (Main, LC, LTP, and LC with band replication or parametric stereo); the
  // others (error resilient ones) are not looked into.
  bool plainSyntax = false;
  bool predictionAllowed = true;  // LC frames carry no prediction data
  unsigned maxSfbLong = 51;
  unsigned maxSfbShort = 15;
  // The bytes a decode is given: room for the largest frame of the stream.
  uint64_t window = kMinWindow;
};

// Passes over a data stream element behind its id: its tag, its byte
// alignment flag and its bytes.
void skipDataStreamElement(Bits& b) {
  b.get(4);  // element_instance_tag
  const bool align = b.get(1) != 0;
  uint32_t count = b.get(8);
  if (count == 255) count += b.get(8);
  if (align) b.byteAlign();
  b.skip(uint64_t{count} * 8);
}

// The channels whose frames the stream's raw data blocks carry, the LFE
// channel and coupling channels counted: those of the channel configuration,
// or of the program config element that configuration 0 puts into the
// AudioSpecificConfig (8 where that cannot be read).
uint64_t codedChannels(std::span<const uint8_t> asc) {
  static constexpr uint64_t kByConfig[8] = {0, 1, 2, 3, 4, 5, 6, 8};
  constexpr uint64_t kUnread = 8;
  Bits b(asc.data(), asc.size());
  unsigned objectType = b.get(5);
  if (objectType == 31) objectType = 32 + b.get(6);
  if (b.get(4) == 15) b.skip(24);  // explicit sampling frequency
  const unsigned channelConfig = b.get(4);
  if (b.over) return kUnread;
  if (channelConfig >= 1 && channelConfig <= 7) return kByConfig[channelConfig];
  if (channelConfig != 0) return kUnread;  // reserved
  if (objectType == 5 || objectType == 29) {  // explicit band replication
    if (b.get(4) == 15) b.skip(24);
    objectType = b.get(5);
    if (objectType == 31) objectType = 32 + b.get(6);
  }
  const unsigned t = objectType;
  const bool gaSpecific = (t >= 1 && t <= 4) || t == 6 || t == 7 || t == 17 || (t >= 19 && t <= 23);
  if (!gaSpecific) return kUnread;
  b.get(1);                   // frameLengthFlag
  if (b.get(1)) b.skip(14);   // dependsOnCoreCoder: coreCoderDelay
  b.get(1);                   // extensionFlag
  // program_config_element
  b.skip(4 + 2 + 4);  // element_instance_tag, object_type, sampling_frequency_index
  const unsigned front = b.get(4), side = b.get(4), back = b.get(4), lfe = b.get(2);
  const unsigned assoc = b.get(3), cc = b.get(4);
  if (b.get(1)) b.skip(4);  // mono mixdown
  if (b.get(1)) b.skip(4);  // stereo mixdown
  if (b.get(1)) b.skip(3);  // matrix mixdown
  uint64_t channels = lfe + cc;
  for (unsigned k = 0; k < front + side + back; ++k) {
    channels += 1 + b.get(1);  // is_cpe
    b.skip(4);
  }
  (void)assoc;
  if (b.over || channels == 0) return kUnread;
  return channels;
}

StreamShape shapeOf(std::span<const uint8_t> asc) {
  StreamShape s;
  s.objectType = asc[0] >> 3;
  s.rateIndex = ((asc[0] & 7u) << 1) | (asc[1] >> 7);
  s.channelConfig = (asc[1] >> 3) & 0x0F;
  const unsigned t = s.objectType;
  s.plainSyntax = t == 1 || t == 2 || t == 4 || t == 5 || t == 29;
  s.predictionAllowed = t != 2;
  // The scale factor bands of a long and of a short window at each sampling
  // frequency; with band replication signalled in the configuration the
  // index may name the output rate, so the widest limits hold there.
  static const uint8_t kLong[12] = {41, 41, 47, 49, 49, 51, 47, 47, 43, 43, 43, 40};
  static const uint8_t kShort[12] = {12, 12, 12, 14, 14, 14, 15, 15, 15, 15, 15, 15};
  if ((t == 1 || t == 2 || t == 4) && s.rateIndex < 12) {
    s.maxSfbLong = kLong[s.rateIndex];
    s.maxSfbShort = kShort[s.rateIndex];
  }
  s.window = std::max(kMinWindow, codedChannels(asc) * kBytesPerChannel);
  return s;
}

enum : unsigned { kSCE = 0, kCPE = 1, kCCE = 2, kLFE = 3, kDSE = 4, kPCE = 5, kFIL = 6, kEND = 7 };

// Whether channel element `id` can come first in a frame of the channel
// configuration: a single channel element for one channel and for three to
// seven, a channel pair for two; any for the others.
bool firstChannelFits(unsigned id, unsigned channelConfig) {
  if (channelConfig == 2) return id == kCPE;
  if (channelConfig >= 1 && channelConfig <= 7) return id == kSCE;
  return true;
}

// Reads an ics_info; false where it breaks the syntax (reserved bit set,
// more bands than the window has, prediction in an LC stream).
bool icsInfo(Bits& b, const StreamShape& s, unsigned& maxSfb, unsigned& groups, bool& shortWindows) {
  if (b.get(1) != 0) return false;  // ics_reserved_bit
  const unsigned sequence = b.get(2);
  b.get(1);  // window_shape
  shortWindows = sequence == 2;
  if (shortWindows) {
    maxSfb = b.get(4);
    const unsigned grouping = b.get(7);
    groups = 1;
    for (unsigned bit = 0; bit < 7; ++bit) groups += ((grouping >> bit) & 1u) == 0;
    return b.over || maxSfb <= s.maxSfbShort;
  }
  groups = 1;
  maxSfb = b.get(6);
  if (!b.over && maxSfb > s.maxSfbLong) return false;
  if (b.get(1) != 0 && !s.predictionAllowed) return false;  // predictor_data_present
  return true;
}

// Reads the section data of one channel; false where the sections do not
// tile the bands exactly or name the reserved codebook 12.
bool sectionData(Bits& b, unsigned maxSfb, unsigned groups, bool shortWindows) {
  const unsigned sectBits = shortWindows ? 3 : 5;
  const uint32_t escape = (1u << sectBits) - 1;
  unsigned sections = 0;
  for (unsigned g = 0; g < groups; ++g) {
    unsigned k = 0;
    while (k < maxSfb) {
      if (++sections > 120) return false;
      if (b.get(4) == 12) return false;
      unsigned length = 0;
      uint32_t increment = 0;
      do {
        increment = b.get(sectBits);
        length += increment;
      } while (increment == escape && !b.over);
      if (b.over) return true;
      k += length;
      if (k > maxSfb) return false;
    }
  }
  return true;
}

// Whether the bytes can begin a raw data block of the stream: leading fill,
// data stream and program config elements are stepped over; the first
// channel element must be the one that the channel configuration puts first
// (a single channel element for one channel and for three to seven, a
// channel pair for two), and its header (ics_info, M/S mask, section data)
// must keep the syntax. A decode attempt is not harmless: the first
// channel element it meets fixes the decoder's element layout even when the
// attempt fails, and a stereo stream's decoder that met a mono element
// answers every later frame with error 21. Windows too short to judge are
// let through.
bool canStartFrame(const uint8_t* bytes, uint64_t n, const StreamShape& s) {
  const unsigned first = bytes[0] >> 5;
  if (first == kEND) return false;
  if (!s.plainSyntax) return true;
  // Most positions fail on their first three bits.
  if (first <= kLFE && !firstChannelFits(first, s.channelConfig)) return false;
  Bits b(bytes, n);
  for (unsigned element = 0; element < 8; ++element) {
    const unsigned id = b.get(3);
    if (b.over) return true;
    switch (id) {
      case kEND:
        return false;
      case kFIL: {
        uint32_t count = b.get(4);
        if (count == 15) count += b.get(8) - 1;
        b.skip(uint64_t{count} * 8);
        break;
      }
      case kDSE:
        skipDataStreamElement(b);
        break;
      case kPCE: {
        b.get(4);  // element_instance_tag
        b.get(2);  // object_type
        const unsigned rate = b.get(4);
        if (!b.over && (s.objectType == 1 || s.objectType == 2 || s.objectType == 4) && rate != s.rateIndex)
          return false;
        const unsigned front = b.get(4), side = b.get(4), back = b.get(4), lfe = b.get(2), assoc = b.get(3),
                       cc = b.get(4);
        if (b.get(1)) b.get(4);  // mono mixdown
        if (b.get(1)) b.get(4);  // stereo mixdown
        if (b.get(1)) b.get(3);  // matrix mixdown
        b.skip(uint64_t{front + side + back} * 5 + uint64_t{lfe} * 4 + uint64_t{assoc} * 4 + uint64_t{cc} * 5);
        b.byteAlign();
        b.skip(uint64_t{b.get(8)} * 8);  // comment field
        break;
      }
      default: {  // the first channel element
        if (!firstChannelFits(id, s.channelConfig)) return false;
        if (id == kCCE) return true;  // a coupling element's header differs
        b.get(4);  // element_instance_tag
        unsigned maxSfb = 0, groups = 1;
        bool shortWindows = false;
        bool commonWindow = false;
        if (id == kCPE && b.get(1) != 0) {
          commonWindow = true;
          if (!icsInfo(b, s, maxSfb, groups, shortWindows)) return false;
          const unsigned ms = b.get(2);
          if (ms == 3) return false;  // reserved
          if (ms == 1) b.skip(uint64_t{groups} * maxSfb);
        }
        b.get(8);  // global_gain
        if (!commonWindow && !icsInfo(b, s, maxSfb, groups, shortWindows)) return false;
        if (b.over) return true;
        return sectionData(b, maxSfb, groups, shortWindows);
      }
    }
    if (b.over) return true;
  }
  return true;
}

// The bytes in front of a frame's first channel element where the frame
// starts with data stream elements and nothing else (these end on a byte
// boundary, where a channel element can start a frame of its own); 0 where
// the frame starts otherwise. (A recorder's fill elements in front of the
// channel element, such as an encoder's name in the first frame, are not
// looked into.)
uint64_t leadingDataStreamBytes(const uint8_t* bytes, uint64_t n, const StreamShape& s) {
  if (!s.plainSyntax) return 0;
  Bits b(bytes, n);
  for (unsigned element = 0; element < 8; ++element) {
    const uint64_t at = b.position();
    const unsigned id = b.get(3);
    if (b.over) return 0;
    if (id != kDSE) return element != 0 && id <= kLFE && at % 8 == 0 ? at / 8 : 0;
    skipDataStreamElement(b);
    if (b.over) return 0;
  }
  return 0;
}

// How many positions from `bytes` on start a run of one byte value that
// still fills kRepeatProbe bytes; 0 when the first kRepeatProbe bytes are
// not one value (or fewer are there).
uint64_t repeatedRun(const uint8_t* bytes, uint64_t n) {
  if (n < kRepeatProbe || std::memcmp(bytes, bytes + 1, kRepeatProbe - 1) != 0) return 0;
  uint64_t same = kRepeatProbe;
  while (same < n && bytes[same] == bytes[0]) ++same;
  return same - kRepeatProbe + 1;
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
bool keepable(const StreamShape& s) {
  return s.objectType == 2 && s.rateIndex <= 5 && (s.channelConfig == 1 || s.channelConfig == 2);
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
                         std::span<const uint8_t> asc, AacDecoderCache* cache,
                         const AacSearchOptions& options) {
  SampleList frames;
  if (asc.size() < 2) return frames;
  const StreamShape shape = shapeOf(asc);
  const bool keep = cache && keepable(shape);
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

  // A fresh decoder costs as much as many decodes: a region gets a few, and
  // one more for every 64 KiB, whatever it holds.
  uint64_t rebuildsLeft = kRebuilds + size / kRebuildSpan;
  uint64_t polledAt = 0;
  unsigned decodesSincePoll = 0;
  // The further tracks' decoders, and their frames found (start, end).
  struct Other {
    Decoder decoder;
    unsigned char channels = 0;
    StreamShape shape;
  };
  std::vector<Other> others(options.otherTracks.size());
  // Bytes looked at from each position: the largest frame of any track.
  uint64_t window = shape.window;
  for (size_t i = 0; i < others.size(); ++i) {
    if (options.otherTracks[i].size() < 2) continue;
    others[i].decoder.reset(openDecoder(options.otherTracks[i], &others[i].channels));
    others[i].shape = shapeOf(options.otherTracks[i]);
    window = std::max(window, others[i].shape.window);
  }
  std::vector<unsigned char> scratch(window);
  std::vector<std::pair<uint64_t, uint64_t>> links;
  uint64_t p = 0;
  // Whether the last frame or link found ends at p.
  auto inChain = [&] {
    const uint64_t at = from + p;
    return (!frames.empty() && frames.back()->sampleOffset + frames.back()->sampleSize == at) ||
           (!links.empty() && links.back().second == at);
  };
  // Fresh decoders the further tracks may use up, as many as this track's.
  uint64_t otherRebuildsLeft = kRebuilds + size / kRebuildSpan;
  // The length of a further track's frame at p, or 0.
  auto otherFrameAt = [&](const uint8_t* bytes, uint64_t available) -> uint64_t {
    if (bytes[0] == 0 && (available < 2 || bytes[1] == 0)) return 0;
    for (size_t i = 0; i < others.size(); ++i) {
      Other& o = others[i];
      const uint64_t n = std::min(available, o.shape.window);
      if (!o.decoder.get() || !canStartFrame(bytes, n, o.shape)) continue;
      NeAACDecFrameInfo info;
      void* out = decodeAt(o.decoder.get(), bytes, n, info, scratch);
      if (streamFrame(out, info, n, o.channels)) return info.bytesconsumed;
      // Random bytes leave a further track's decoder refusing every frame
      // as this track's (error 21 or 23). Right behind a frame or a link,
      // where its frame may join the chain, a refusal of bytes that start
      // with its channel element gets a fresh decoder, which goes on in
      // place of the old one.
      const bool refused = info.error == 21 || info.error == 23;
      if (refused && otherRebuildsLeft != 0 && isChannelElement(bytes[0] >> 5, o.shape.channelConfig) &&
          inChain()) {
        --otherRebuildsLeft;
        Decoder fresh(rebuild(o.decoder.get(), options.otherTracks[i]));
        if (!fresh.get()) continue;
        o.decoder.reset(fresh.release());
        out = decodeAt(o.decoder.get(), bytes, n, info, scratch);
        if (streamFrame(out, info, n, o.channels)) return info.bytesconsumed;
      }
    }
    return 0;
  };
  // A further track's frame at p, or a data track's sample right behind a
  // frame or a link: its length.
  auto linkAt = [&](const uint8_t* bytes, uint64_t available) -> uint64_t {
    if (const uint64_t other = others.empty() ? 0 : otherFrameAt(bytes, available)) return other;
    if (!options.dataTracks.any()) return 0;
    return inChain() ? dataSampleLength(options.dataTracks, bytes, available) : 0;
  };
  while (p < size) {
    if (options.keepGoing && (p - polledAt >= kPollSpan || decodesSincePoll >= kPollDecodes)) {
      if (!options.keepGoing()) return {};
      if (options.reached) options.reached(from + p);
      polledAt = p;
      decodesSincePoll = 0;
    }
    const uint64_t available = std::min(size - p, window);
    const uint64_t n = std::min(available, shape.window);
    const uint8_t* bytes = reader.window(from + p, static_cast<size_t>(available));
    // A zero first byte is passed over only where it cannot start a frame:
    // a mono frame starts with a single channel element of tag 0, that is
    // seven zero bits, so there a zero byte is skipped only when the global
    // gain behind it is zero too (as in a zeroed region).
    // A run of one repeated byte (a fill pattern of a failing disk or of a
    // preallocated file) starts no frame of any track: the elements and
    // spectral data behind a frame's first bits are never one byte value
    // again and again. Every position inside such a run would look the same
    // and cost a decode each, so the run is passed over whole.
    if (const uint64_t run = repeatedRun(bytes, n); run != 0) {
      if (options.chainFromStart) break;
      p += run;
      continue;
    }
    if ((bytes[0] == 0 && (n < 2 || bytes[1] == 0)) || !canStartFrame(bytes, n, shape)) {
      if (const uint64_t other = linkAt(bytes, available)) {
        links.emplace_back(from + p, from + p + other);
        p += other;
        continue;
      }
      if (options.chainFromStart) break;
      ++p;
      continue;
    }
    const unsigned element = bytes[0] >> 5;
    ++decodesSincePoll;
    NeAACDecFrameInfo info;
    void* out = decodeAt(decoder.get(), bytes, n, info, scratch);
    if (onTrial) {
      onTrial = false;
      if (!cleanFrame(out, info, n, channels)) {
        // A fresh decoder decides this position, and the search goes on
        // with it.
        decoder.reset(openDecoder(asc, &channels));
        if (!decoder.get()) return {};
        out = decodeAt(decoder.get(), bytes, n, info, scratch);
      }
    }
    if (!cleanFrame(out, info, n, channels)) clean = false;
    // Bytes that decoded part way can leave the decoder in a state that
    // refuses every later frame: an element layout or channel count it took
    // from them (error 21), or band replication data found in a fill
    // element of a stream that has none (error 23). Only a position that
    // starts with the stream's own channel element is worth a fresh decoder,
    // and a region gets a bounded number of them.
    const bool refused = info.error == 21 || info.error == 23;
    if (refused && isChannelElement(element, shape.channelConfig) && rebuildsLeft != 0) {
      --rebuildsLeft;
      ++decodesSincePoll;
      // The rebuilt decoder takes the first frame it sees for the stream's
      // layout, so its answer counts only when the bytes behind that frame
      // decode as a frame too (or the frame ends the region, where the video
      // starts again); otherwise the old decoder stays. Where the rebuilt
      // decoder does not decode the bytes at all, it goes on in place of the
      // old one, which would refuse every frame.
      Decoder fresh(rebuild(decoder.get(), asc));
      if (fresh.get()) {
        NeAACDecFrameInfo retry;
        void* again = decodeAt(fresh.get(), bytes, n, retry, scratch);
        if (again && retry.error == 0 && retry.bytesconsumed != 0) {
          const bool endsRegion = retry.bytesconsumed == size - p;
          if (endsRegion ||
              (retry.bytesconsumed < n &&
               confirms(fresh.get(), reader, from + p + retry.bytesconsumed,
                        std::min<uint64_t>(size - p - retry.bytesconsumed, shape.window), channels, scratch))) {
            decoder.reset(fresh.release());
            out = again;
            info = retry;
          }
        } else {
          decoder.reset(fresh.release());
        }
      }
    }
    // A frame of the stream has the channels that its configuration names;
    // bytes that a fresh decoder takes for a frame of another layout are not
    // audio of this track.
    if (streamFrame(out, info, n, channels)) {
      uint64_t length = info.bytesconsumed;
      // A frame that starts a chain inside the region (behind bytes that
      // are no audio, such as the rest of a picture whose start a damaged
      // region took) may be those bytes read as a data stream element whose
      // count happens to end where the real frame starts: the two then
      // decode as one frame, which takes the real frame's place. Where the
      // channel element behind such elements decodes as a frame of its own
      // with the same end, that is the frame; leading data stream elements
      // count only in a frame that the region's start or the chain in front
      // of it vouches for.
      if (!options.chainFromStart && p != 0 && !inChain()) {
        const uint64_t lead = leadingDataStreamBytes(bytes, length, shape);
        if (lead != 0 && lead < length) {
          ++decodesSincePoll;
          NeAACDecFrameInfo inner;
          void* own = decodeAt(decoder.get(), bytes + lead, n - lead, inner, scratch);
          if (streamFrame(own, inner, n - lead, channels) && inner.bytesconsumed == length - lead) {
            if (!cleanFrame(own, inner, n - lead, channels)) clean = false;
            p += lead;
            length -= lead;
          }
        }
      }
      frames.push_back(Sample::initWithSampleType(Sample::kAAC, from + p, length, nullptr));
      p += length;
    } else if (const uint64_t other = linkAt(bytes, available)) {
      links.emplace_back(from + p, from + p + other);
      p += other;
    } else if (options.chainFromStart) {
      break;
    } else {
      ++p;
    }
  }
  if (keep && clean) cache->put(decoder.release(), asc.data(), channels);
  // Audio in a gap is a chain of frames up to the next video: a frame is
  // kept when it touches another frame or ends where the region ends. A lone
  // frame amid other bytes is random data that happened to decode.
  // The frames of further tracks are links of the chain too.
  // (Found in file order, so that both ends are sorted.)
  std::vector<uint64_t> linkStarts, linkEnds;
  for (const auto& l : links) {
    linkStarts.push_back(l.first);
    linkEnds.push_back(l.second);
  }
  auto linkEndsAt = [&](uint64_t at) { return std::binary_search(linkEnds.begin(), linkEnds.end(), at); };
  auto linkStartsAt = [&](uint64_t at) { return std::binary_search(linkStarts.begin(), linkStarts.end(), at); };
  if (options.chainEnd) {
    *options.chainEnd = from;
    if (!frames.empty()) *options.chainEnd = frames.back()->sampleOffset + frames.back()->sampleSize;
    if (!links.empty()) *options.chainEnd = std::max(*options.chainEnd, links.back().second);
  }
  SampleList kept;
  for (size_t i = 0; i < frames.size(); ++i) {
    const uint64_t end = frames[i]->sampleOffset + frames[i]->sampleSize;
    const bool joinsNext = (i + 1 < frames.size() && frames[i + 1]->sampleOffset == end) ||
                           (!links.empty() && linkStartsAt(end));
    const bool joinsPrevious =
        (i > 0 && frames[i - 1]->sampleOffset + frames[i - 1]->sampleSize == frames[i]->sampleOffset) ||
        (!links.empty() && linkEndsAt(frames[i]->sampleOffset));
    if (joinsNext || joinsPrevious || end == from + size || options.chainFromStart) kept.push_back(frames[i]);
  }
  return kept;
}

}  // namespace vr

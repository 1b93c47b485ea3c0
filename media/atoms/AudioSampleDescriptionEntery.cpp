/*
 * Parses a sound sample entry and answers questions about its codec settings. The fixed fields are
 * read first, because the format and version found there decide what is read behind them: an esds
 * descriptor for mp4a, or four packet size fields for other version-1 entries. The bit rate and
 * configuration getters depend on that descriptor and return 0 or an empty span without it.
 */
#include "media/atoms/AudioSampleDescriptionEntery.h"

#include "media/atoms/Atom.h"
#include "media/atoms/SampleEntryHeader.h"

namespace {
constexpr uint32_t kMp4a = vr::be::fourcc("mp4a");
constexpr uint32_t kEsds = vr::be::fourcc("esds");
constexpr uint32_t kSowt = vr::be::fourcc("sowt");
constexpr uint32_t kTwos = vr::be::fourcc("twos");
}  // namespace

std::shared_ptr<AudioSampleDescriptionEntery> AudioSampleDescriptionEntery::initASDEnteryWithBytes(
    const uint8_t* bytes, uint64_t size) {
  auto e = std::make_shared<AudioSampleDescriptionEntery>();
  e->readBytes(bytes, size);
  return e;
}

void AudioSampleDescriptionEntery::readBytes(const uint8_t* bytes, uint64_t length) {
  if (bytes == nullptr) return;
  vr::AtomReader r(bytes, length);
  vr::readSampleEntryHeader(*this, r);
  numberOfChannels = r.u16(24);
  sampleSize = r.u16(26);
  compressionID = r.u16(28);
  packetSize = r.u16(30);
  sampleRate = r.u32(32);
  if (dataFormat == kMp4a) {
    scanForEsds(bytes, length);
  } else if (version == 1 && length >= 52) {
    samplePerPacket = r.u32(36);
    bytesPerPacket = r.u32(40);
    bytesPerFrame = r.u32(44);
    bytesPerSample = r.u32(48);
  }
}

// Every byte after the fixed fields is examined, so the 'esds' is found both
// as a direct child of a version-0 entry and inside the 'wave' box of a
// version-1 QuickTime sound entry. The last one found is kept.
void AudioSampleDescriptionEntery::scanForEsds(const uint8_t* bytes, uint64_t L) {
  // The fixed fields end at offset 36, so the scan starts there.
  if (L < 41) return;
  vr::AtomReader r(bytes, L);
  uint64_t q = 36;
  while (r.contains(q, 8)) {
    const uint64_t s = r.u32(q);
    // Requiring s >= 8 keeps a damaged size of 0 from stalling the loop at q.
    if (r.u32(q + 4) == kEsds && s >= 8 && r.contains(q, s)) {
      decoder = EsdsDecoder::initESDSWithBytes(bytes + q, s);
      q += s;
    } else {
      q += 1;
    }
  }
}

std::span<const uint8_t> AudioSampleDescriptionEntery::decoderSpecificInfo() const {
  if (dataFormat != kMp4a || !decoder) return {};
  return decoder->decoderSpecificInfo();
}

uint32_t AudioSampleDescriptionEntery::getAvgAudioBitRate() const {
  return decoder ? decoder->getAvgBitRate() : 0;
}

uint32_t AudioSampleDescriptionEntery::getMaxAudioBitRate() const {
  return decoder ? decoder->getMaxBitRate() : 0;
}

uint32_t AudioSampleDescriptionEntery::bytesPerPcmFrame() const {
  if (dataFormat != kSowt && dataFormat != kTwos) return 0;
  if (version == 1 && bytesPerFrame != 0) return bytesPerFrame;
  // Widening before the product keeps it unsigned, and dividing last keeps whole bytes: 2 channels
  // of 16 bits give 32 / 8 = 4.
  return static_cast<uint32_t>(numberOfChannels) * sampleSize / 8;
}

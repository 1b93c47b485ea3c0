/*
 * Parses a sample description box into a table of video and sound entries and answers decoder
 * questions from the first of them. The parse also sets codecFormat from that first entry, and the
 * video queries depend on it: they pass through videoEntry and then, by codec, through avcRecord
 * or hvcRecord. Sound queries pass through audioEntry. The raw bytes are kept beside the parsed
 * entries because a rebuilt sample table writes those bytes, not a re-serialised form.
 */
#include "media/atoms/Stsd.h"

#include "media/atoms/Atom.h"
#include "media/codec/AVCDecoderConfigurationRecord.h"
#include "media/codec/HVCDecoderConfigurationRecord.h"

namespace {

// Which entry class a format code takes, and its codec format code.
struct EntryKind {
  uint32_t format;
  uint64_t code;
  bool visual;
};
// A format missing here ends the walk in readBytes. A new visual format must also be admitted by
// videoEntry, which tests the codes itself, or the video queries will not see its entry.
constexpr EntryKind kEntryKinds[] = {
    {vr::be::fourcc("avc1"), vr::kCodecAVC1, true},  {vr::be::fourcc("hvc1"), vr::kCodecHVC1, true},
    {vr::be::fourcc("mp4a"), vr::kCodecMP4A, false}, {vr::be::fourcc("sowt"), vr::kCodecSOWT, false},
    {vr::be::fourcc("twos"), vr::kCodecTWOS, false},
};

const EntryKind* kindOf(uint32_t format) {
  for (const auto& k : kEntryKinds) {
    if (k.format == format) return &k;
  }
  return nullptr;
}

}  // namespace

std::shared_ptr<Stsd> Stsd::initSTSDWithBytes(const uint8_t* bytes, uint64_t size) {
  auto a = std::make_shared<Stsd>();
  // Copies the full length handed in, whatever the parse makes of it, so entries the walk does not
  // reach are still written out.
  if (bytes != nullptr) a->stsdData.assign(bytes, bytes + size);
  a->readBytes(bytes, size);
  return a;
}

// The walk stops at the first entry that is unrecognised or does not lie
// wholly inside the box; the entries before it stay.
void Stsd::readBytes(const uint8_t* bytes, uint64_t L) {
  if (bytes == nullptr) return;
  vr::AtomReader r(bytes, L);
  size = r.u32(0);
  type = r.u32(4);
  version_Flag = r.u32(8);
  numberOfEntries = r.u32(12);
  uint64_t p = 16;
  // The declared count is only an upper limit: numberOfEntries keeps it even when the table ends
  // up shorter.
  for (uint64_t i = 0; i < numberOfEntries; ++i) {
    if (!r.contains(p, 4)) break;
    const uint64_t s = r.u32(p);
    // The minimum of 8 covers the size and format words and keeps p moving; a size of 0 would
    // parse the same entry again on each pass. In a box of 116 bytes, a first entry of 100 just
    // fits (16 + 100), one of 101 ends the walk.
    if (s < 8 || !r.contains(p, s)) break;
    const EntryKind* kind = kindOf(r.u32(p + 4));
    if (kind == nullptr) break;
    if (kind->visual) {
      sampleDescriptionTable.emplace_back(VideoSampleDescriptionEntery::initVSDEnteryWithBytes(bytes + p, s));
    } else {
      sampleDescriptionTable.emplace_back(AudioSampleDescriptionEntery::initASDEnteryWithBytes(bytes + p, s));
    }
    // The rebuilt sample-to-chunk table names description 1: the code and
    // every query describe the first entry.
    if (sampleDescriptionTable.size() == 1) codecFormat = kind->code;
    p += s;
  }
}

vr::SampleEntry Stsd::getDecoder() const {
  if (sampleDescriptionTable.empty()) return {};
  return sampleDescriptionTable.front();
}

std::shared_ptr<VideoSampleDescriptionEntery> Stsd::videoEntry() const {
  if (codecFormat != vr::kCodecAVC1 && codecFormat != vr::kCodecHVC1) return nullptr;
  if (sampleDescriptionTable.empty()) return nullptr;
  const auto* v = std::get_if<std::shared_ptr<VideoSampleDescriptionEntery>>(&sampleDescriptionTable.front());
  return v ? *v : nullptr;
}

std::shared_ptr<AudioSampleDescriptionEntery> Stsd::audioEntry() const {
  if (sampleDescriptionTable.empty()) return nullptr;
  const auto* a = std::get_if<std::shared_ptr<AudioSampleDescriptionEntery>>(&sampleDescriptionTable.front());
  return a ? *a : nullptr;
}

int32_t Stsd::avc1NaluSizeLength() const {
  auto v = videoEntry();
  // The record stores the length less one, so a stored 3 means 4-byte lengths. 0 is left to mean
  // no video entry. H.265 entries are answered too.
  return v ? v->lengthSizeMinusOne() + 1 : 0;
}

// The record of the codec's own kind: an H.264 track answers only from an
// avcC record and an H.265 track only from an hvcC one.
std::shared_ptr<AVCDecoderConfigurationRecord> Stsd::avcRecord() const {
  auto v = videoEntry();
  if (!v || codecFormat != vr::kCodecAVC1) return nullptr;
  const auto* r = std::get_if<std::shared_ptr<AVCDecoderConfigurationRecord>>(&v->decoder);
  return r ? *r : nullptr;
}

std::shared_ptr<HVCDecoderConfigurationRecord> Stsd::hvcRecord() const {
  auto v = videoEntry();
  if (!v || codecFormat != vr::kCodecHVC1) return nullptr;
  const auto* r = std::get_if<std::shared_ptr<HVCDecoderConfigurationRecord>>(&v->decoder);
  return r ? *r : nullptr;
}

vr::SPSRef Stsd::SPS() const {
  // At most one of the two records exists, since each requires a different codecFormat.
  if (auto avc = avcRecord(); avc && avc->sps) return avc->sps;
  if (auto hvc = hvcRecord(); hvc && hvc->sps) return hvc->sps;
  return {};
}

vr::PPSRef Stsd::PPS() const {
  if (auto avc = avcRecord(); avc && avc->pps) return avc->pps;
  if (auto hvc = hvcRecord(); hvc && hvc->pps) return hvc->pps;
  return {};
}

std::shared_ptr<VPS_265> Stsd::VPS() const {
  auto hvc = hvcRecord();
  return hvc ? hvc->vps : nullptr;
}

std::shared_ptr<DecoderSpecifiInfoWrapper> Stsd::decoderSpecificInfo() const {
  if (codecFormat != vr::kCodecMP4A) return nullptr;
  // An 'mp4a' track gets a wrapper even if nothing fills it, so a non-null result alone does not
  // prove there is a configuration.
  auto w = std::make_shared<DecoderSpecifiInfoWrapper>();
  if (auto a = audioEntry()) w->decoderSpecificInfo = a->decoderSpecificInfo();
  return w;
}

// Not limited to 'mp4a': a PCM entry is asked as well.
uint32_t Stsd::getAvgAudioBitRate() const {
  auto a = audioEntry();
  return a ? a->getAvgAudioBitRate() : 0;
}

uint32_t Stsd::getMaxAudioBitRate() const {
  auto a = audioEntry();
  return a ? a->getMaxAudioBitRate() : 0;
}

#include "media/atoms/VideoSampleDescriptionEntery.h"

#include <algorithm>

#include "media/atoms/Atom.h"
#include "media/atoms/SampleEntryHeader.h"
#include "media/codec/AVCDecoderConfigurationRecord.h"
#include "media/codec/HVCDecoderConfigurationRecord.h"
#include "media/codec/Utf8Text.h"

namespace {
constexpr uint32_t kAvc1 = vr::be::fourcc("avc1");
constexpr uint32_t kHvc1 = vr::be::fourcc("hvc1");
constexpr uint32_t kAvcC = vr::be::fourcc("avcC");
constexpr uint32_t kHvcC = vr::be::fourcc("hvcC");
constexpr uint32_t kColr = vr::be::fourcc("colr");
}  // namespace

std::shared_ptr<VideoSampleDescriptionEntery> VideoSampleDescriptionEntery::initVSDEnteryWithBytes(
    const uint8_t* bytes, uint64_t size) {
  auto e = std::make_shared<VideoSampleDescriptionEntery>();
  e->readBytes(bytes, size);
  return e;
}

void VideoSampleDescriptionEntery::readBytes(const uint8_t* bytes, uint64_t length) {
  if (bytes == nullptr) return;
  vr::AtomReader r(bytes, length);
  vr::readSampleEntryHeader(*this, r);
  temporalQuality = r.u32(24);
  spatialQuality = r.u32(28);
  width = r.u16(32);
  height = r.u16(34);
  horizontalResolution = r.u32(36);
  verticalResolution = r.u32(40);
  dataSize = r.u32(44);
  frameCount = r.u16(48);
  if (r.contains(50, 1)) {
    const uint64_t n = std::min<uint64_t>(r.u8(50), 31);
    if (auto name = r.slice(51, n)) compressorName = vr::utf8Text(name->data(), name->size());
  }
  depth = r.u16(82);
  colorTableID = static_cast<int16_t>(r.u16(84));
  scanChildBoxes(bytes, length);
}

// A byte search rather than a walk of the child list: a record is found
// wherever its type stands at an examined position. A 'colr' box is stepped
// over whole so nothing inside it is taken for a record; one that does not
// fit inside the entry ends the scan.
void VideoSampleDescriptionEntery::scanChildBoxes(const uint8_t* bytes, uint64_t L) {
  if ((dataFormat != kAvc1 && dataFormat != kHvc1) || L <= kChildBoxesOffset) return;
  vr::AtomReader r(bytes, L);
  uint64_t e = kChildBoxesOffset;
  while (r.contains(e, 8)) {
    const uint64_t s = r.u32(e);
    const uint32_t t = r.u32(e + 4);
    if ((t == kAvcC || t == kHvcC) && s >= 8 && r.contains(e, s)) {
      takeDecoderRecord(t, bytes + e, s);
      e += s;
    } else if (t == kColr && s > 0) {
      if (!r.contains(e, s)) break;
      e += s;
    } else {
      e += 1;
    }
  }
}

void VideoSampleDescriptionEntery::takeDecoderRecord(uint32_t recordType, const uint8_t* box,
                                                     uint64_t boxSize) {
  // The box lies inside the entry, whose size is a 32-bit word.
  const auto n = static_cast<uint32_t>(boxSize);
  decoder = std::monostate{};
  if (recordType == kAvcC) {
    if (auto avc = AVCDecoderConfigurationRecord::initAVCCWithBytes(box, n)) decoder = avc;
  } else if (recordType == kHvcC) {
    if (auto hvc = HVCDecoderConfigurationRecord::initHVCDecoderWithBytes(box, n, width, height)) decoder = hvc;
  }
}

int32_t VideoSampleDescriptionEntery::lengthSizeMinusOne() const {
  if (dataFormat == kHvc1) return 3;
  if (dataFormat != kAvc1) return 0;
  const auto* avc = std::get_if<std::shared_ptr<AVCDecoderConfigurationRecord>>(&decoder);
  return avc && *avc ? (*avc)->lengthSizeMinusOne : 0;
}

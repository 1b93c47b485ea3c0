#include "media/codec/NALU.h"

#include "media/codec/PPS.h"
#include "media/codec/PPS_265.h"
#include "media/codec/SPS.h"
#include "media/codec/SPS_265.h"
#include "media/codec/SliceHeader.h"
#include "media/codec/SliceHeader_265.h"
#include "media/codec/SliceOrder.h"
#include "media/codec/VPS_265.h"

namespace {

// The largest parameter set, SEI or delimiter unit the scan takes (prefix
// included), SEI units whose messages fill them aside.
constexpr uint64_t kMaxH264NonSliceSize = 800;
constexpr uint64_t kMaxH265ParameterSetSize = 800;
constexpr uint64_t kMaxH265UnspecifiedSize = 1000;
// Prefix included: with a four-byte prefix, 7 leaves the two header bytes and one byte more.
constexpr uint64_t kMinH265Size = 7;

// The big-endian length prefix plus its own size, in 64 bits.
uint64_t prefixedSize(const uint8_t* bytes, uint32_t L) {
  // Bytes 00 00 01 2C with L = 4 give 300 + 4 = 304. The caller must already have checked L and
  // that the window holds the prefix.
  uint64_t length = 0;
  for (uint32_t i = 0; i < L; ++i) length = (length << 8) | bytes[i];
  return length + L;
}

bool isH264Sei(uint32_t type) { return type == 6; }
bool isH265Sei(uint32_t type) { return type == 39 || type == 40; }

// Whether an SEI unit of `size` bytes (prefix included) longer than the
// bound of the other non-slice units is whole in the window and made of SEI
// messages: each message's type and size (bytes of 255, then a last one) and
// that many payload bytes, one after the other, the unit's last byte its
// trailing bits (0x80). `header` is the NAL unit header's length.
bool longSeiFills(const uint8_t* bytes, uint32_t bytesSize, uint32_t L, uint32_t header, uint64_t size) {
  if (size > NALU::kMaxSeiSize || size > bytesSize || size < uint64_t(L) + header + 3) return false;
  const std::vector<uint8_t> rbsp =
      vr::unescapedUnitStart(bytes + L + header, size_t(size - L - header), size_t(size - L - header));
  const size_t end = rbsp.size() - 1;  // the trailing bits
  if (rbsp.size() < 3 || rbsp[end] != 0x80) return false;
  size_t pos = 0;
  while (pos < end) {
    uint64_t payloadSize = 0;
    for (int field = 0; field < 2; ++field) {  // payload type, then size
      uint64_t value = 0;
      while (pos < end && rbsp[pos] == 0xFF) {
        value += 255;
        ++pos;
      }
      if (pos >= end) return false;
      value += rbsp[pos++];
      payloadSize = value;
    }
    if (payloadSize > end - pos) return false;
    pos += size_t(payloadSize);
  }
  return true;
}

// Gives null when the variant is empty or holds the other codec's type, so a mixed set of
// references ends in the null checks of the overloads below. The pointer is borrowed from the
// caller's variant.
template <class T>
const T* get(const std::variant<std::monostate, std::shared_ptr<SPS>, std::shared_ptr<SPS_265>>& v) {
  auto p = std::get_if<std::shared_ptr<T>>(&v);
  return p ? p->get() : nullptr;
}
template <class T>
const T* get(const std::variant<std::monostate, std::shared_ptr<PPS>, std::shared_ptr<PPS_265>>& v) {
  auto p = std::get_if<std::shared_ptr<T>>(&v);
  return p ? p->get() : nullptr;
}

}  // namespace

uint64_t NALU::longSeiSize(const uint8_t* bytes, uint32_t bytesSize, uint32_t L, bool h265) {
  if (bytes == nullptr || L < 1 || L > 4 || uint64_t(bytesSize) < uint64_t(L) + 1) return 0;
  const uint64_t size = prefixedSize(bytes, L);
  const uint8_t h = bytes[L];
  const bool sei = h265 ? (h & 0x80) == 0 && isH265Sei((h >> 1) & 63) : (h & 0xE0) == 0 && isH264Sei(h & 31);
  const uint64_t bound = h265 ? kMaxH265ParameterSetSize : kMaxH264NonSliceSize;
  return sei && size > bound && size <= kMaxSeiSize ? size : 0;
}

std::shared_ptr<NALU> NALU::initNALUWithBytes(const uint8_t* bytes, uint32_t bytesSize,
                                              uint32_t SizeBytesLength, const VPS_265* VPS,
                                              const SPSRef& SPS, const PPSRef& PPS) {
  if (VPS != nullptr)
    return initNALUWithBytes(bytes, bytesSize, SizeBytesLength, VPS, get<SPS_265>(SPS),
                             get<PPS_265>(PPS));
  // The parameters SPS and PPS hide the classes of the same name, hence the leading colons.
  return initNALUWithBytes(bytes, bytesSize, SizeBytesLength, nullptr, get<::SPS>(SPS),
                           get<::PPS>(PPS));
}

std::shared_ptr<NALU> NALU::initNALUWithBytes(const uint8_t* bytes, uint32_t bytesSize,
                                              uint32_t SizeBytesLength, const VPS_265* VPS,
                                              const ::SPS* SPS, const ::PPS* PPS) {
  // A reference VPS means H.265: H.264 parameter sets cannot judge that.
  if (VPS != nullptr || SPS == nullptr || PPS == nullptr) return nullptr;
  // Candidates are tried at every offset: the record lives on the stack until
  // one is accepted.
  NALU unit;
  if (!unit.readBytesForAVC(bytes, bytesSize, SizeBytesLength, SPS, PPS)) return nullptr;
  return std::make_shared<NALU>(std::move(unit));
}

std::shared_ptr<NALU> NALU::initNALUWithBytes(const uint8_t* bytes, uint32_t bytesSize,
                                              uint32_t SizeBytesLength, const VPS_265* VPS,
                                              const SPS_265* SPS, const PPS_265* PPS) {
  if (VPS == nullptr || SPS == nullptr || PPS == nullptr) return nullptr;
  NALU unit;
  if (!unit.readBytesForHVC(bytes, bytesSize, SizeBytesLength, VPS, SPS, PPS)) return nullptr;
  return std::make_shared<NALU>(std::move(unit));
}

void NALU::setKind(UnitKind k) {
  static constexpr const char* kNames[] = {nullptr, "Slice", "VPS", "SPS", "PPS", "AUD", "SEI", "Unspecified"};
  static_assert(std::size(kNames) == static_cast<size_t>(UnitKind::kUnspecified) + 1);
  kind = k;
  if (k == UnitKind::kNone)
    setName.reset();
  else
    setName = kNames[static_cast<size_t>(k)];
}

bool NALU::readBytesForAVC(const uint8_t* bytes, uint32_t bytesSize, uint32_t L, const ::SPS* SPS,
                           const ::PPS* PPS) {
  firstMBInSlice = -1;
  frameNum = -1;
  sliceType = -1;
  // Length prefixes are 1 to 4 bytes; the window must hold one and the header.
  if (bytes == nullptr || L < 1 || L > 4 || uint64_t(bytesSize) < uint64_t(L) + 1) return false;
  if (SPS == nullptr || PPS == nullptr) return false;
  const uint64_t size = prefixedSize(bytes, L);
  const uint8_t h = bytes[L];
  forbiddenBit = h >> 7;
  NRI = (h >> 5) & 3;
  NALType = h & 31;

  if (forbiddenBit != 0) return false;
  const uint32_t t = NALType;
  if (t != 1 && t != 5 && t != 6 && t != 7 && t != 8 && t != 9) return false;
  if ((t == 5 || t == 7 || t == 8) && NRI == 0) return false;
  if ((t == 6 || t == 9) && NRI != 0) return false;
  if (t >= 6 && size > kMaxH264NonSliceSize && !(isH264Sei(t) && longSeiFills(bytes, bytesSize, L, 1, size)))
    return false;
  // In 64 bits a length that would wrap the 32-bit size to a small number
  // stays too large, and a length field of 0 (size L) holds no header.
  if (size == L || size > UINT32_MAX) return false;
  nalSize = uint32_t(size);

  switch (t) {
    case 1:
    case 5: {
      auto header = SliceHeader::initIDRWithBytes(bytes + L + 1, bytesSize - L - 1, this, SPS, PPS);
      if (!header) return false;
      sliceType = header->slice_type;
      firstMBInSlice = header->first_mb_in_slice;
      frameNum = header->frame_num;
      RBSP = std::move(header);
      return true;
    }
    case 7: {
      auto sps = SPS::initSPSWithBytes(bytes + L, bytesSize - L);
      if (!sps || sps->seq_parameter_set_id != SPS->seq_parameter_set_id) return false;
      RBSP = std::move(sps);
      return true;
    }
    case 8:
      if (auto pps = PPS::initPPSWithBytes(bytes + L, bytesSize - L)) RBSP = std::move(pps);
      return true;
    default:  // 6 and 9
      return true;
  }
}

bool NALU::readBytesForHVC(const uint8_t* bytes, uint32_t bytesSize, uint32_t L,
                           const VPS_265* VPS, const SPS_265* SPS, const PPS_265* PPS) {
  firstMBInSlice = -1;
  frameNum = -1;
  sliceType = -1;
  if (bytes == nullptr || L < 1 || L > 4 || uint64_t(bytesSize) < uint64_t(L) + 2) return false;
  if (VPS == nullptr || SPS == nullptr || PPS == nullptr) return false;
  const uint64_t size = prefixedSize(bytes, L);
  const uint8_t b0 = bytes[L];
  const uint8_t b1 = bytes[L + 1];
  forbiddenBit = b0 >> 7;
  NALType = (b0 >> 1) & 63;
  NLayerId = ((b0 & 1u) << 5) + (b1 >> 3);
  NTempID = b1 & 7;

  if (forbiddenBit != 0) return false;
  if (NTempID == 0) return false;
  if (NLayerId != SPS->NLayerId) return false;
  const uint32_t t = NALType;
  const bool slice = t <= 9 || (t >= 16 && t <= 21);
  const bool parameterSetOrSei = (t >= 32 && t <= 36) || t == 39 || t == 40;
  const bool unspecified = t >= 48;
  if (!slice && !parameterSetOrSei && !unspecified) return false;
  if (parameterSetOrSei && size > kMaxH265ParameterSetSize && !(isH265Sei(t) && longSeiFills(bytes, bytesSize, L, 2, size)))
    return false;
  if (unspecified && size > kMaxH265UnspecifiedSize) return false;
  if (size < kMinH265Size || size > UINT32_MAX) return false;
  nalSize = uint32_t(size);

  // The parameter-set parsers see a count that ends two bytes before the window does.
  const uint32_t unitCount = bytesSize - L - 2;
  if (slice) {
    auto header = SliceHeader_265::initSLiceHeader265WithBytes(bytes + L + 2, bytesSize - L - 2,
                                                                this, SPS, PPS, VPS);
    if (!header) return false;
    firstMBInSlice = header->first_slice_segment_in_pic_flag;
    RBSP = std::move(header);
    setKind(UnitKind::kSlice);
    return true;
  }
  switch (t) {
    case 33: {
      auto sps = SPS_265::initSPS265WithBytes(bytes + L, unitCount,
                                              uint32_t(SPS->pic_width_in_luma_samples),
                                              uint32_t(SPS->pic_height_luma_samples));
      if (!sps || sps->seq_parameter_set_id != SPS->seq_parameter_set_id) return false;
      RBSP = std::move(sps);
      setKind(UnitKind::kSPS);
      return true;
    }
    case 34:
      if (auto pps = PPS_265::initPPS265WithBytes(bytes + L, unitCount, SPS)) RBSP = std::move(pps);
      setKind(UnitKind::kPPS);
      return true;
    case 32:
      if (auto vps = VPS_265::initVPS265WithBytes(bytes + L, unitCount)) RBSP = std::move(vps);
      setKind(UnitKind::kVPS);
      return true;
    case 35:
      setKind(UnitKind::kAUD);
      return true;
    case 39:
    case 40:
      setKind(UnitKind::kSEI);
      return true;
    case 36:
    case 63:
      return true;
    default:  // 48-62
      setKind(UnitKind::kUnspecified);
      return true;
  }
}

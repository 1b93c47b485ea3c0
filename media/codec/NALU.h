#pragma once
// The record of one length-prefixed H.264 or H.265 NAL unit that the NAL unit
// validator accepted: header fields, size with the prefix, the slice values by
// which the scan groups units into samples, the parsed payload and, for H.265,
// the unit's kind and name.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

class SliceHeader;
class SPS;
class PPS;
class SliceHeader_265;
class SPS_265;
class PPS_265;
class VPS_265;

class NALU {
 public:
  // The reference parameter sets as the sample description hands them over:
  // the H.264 or the H.265 kind, or none.
  using SPSRef = std::variant<std::monostate, std::shared_ptr<SPS>, std::shared_ptr<SPS_265>>;
  using PPSRef = std::variant<std::monostate, std::shared_ptr<PPS>, std::shared_ptr<PPS_265>>;

  // The validator: does a length-prefixed unit start at the first byte of the
  // window, judged against the reference parameter sets? `bytes` points at the
  // length prefix of `SizeBytesLength` (1..4) bytes, `bytesSize` bytes may be
  // read. A reference VPS means H.265, none means H.264. No object when the
  // unit is rejected or the reference sets do not fit the codec.
  static std::shared_ptr<NALU> initNALUWithBytes(const uint8_t* bytes, uint32_t bytesSize,
                                                 uint32_t SizeBytesLength, const VPS_265* VPS,
                                                 const SPSRef& SPS, const PPSRef& PPS);
  // The same with the parameter sets of one codec.
  static std::shared_ptr<NALU> initNALUWithBytes(const uint8_t* bytes, uint32_t bytesSize,
                                                 uint32_t SizeBytesLength, const VPS_265* VPS,
                                                 const ::SPS* SPS, const ::PPS* PPS);
  static std::shared_ptr<NALU> initNALUWithBytes(const uint8_t* bytes, uint32_t bytesSize,
                                                 uint32_t SizeBytesLength, const VPS_265* VPS,
                                                 const SPS_265* SPS, const PPS_265* PPS);

  // The largest SEI unit the validator takes, prefix included. One longer
  // than the bound of the parameter sets (800 bytes; an encoder's settings,
  // a camera's metadata) is taken only from a window that holds all of it,
  // where its messages fill it exactly up to its trailing bits.
  static constexpr uint64_t kMaxSeiSize = 64 * 1024;
  // The size (prefix included) of the unit that starts the window when it is
  // an SEI unit longer than the parameter sets' bound and within
  // kMaxSeiSize: the validator judges it from a window of all its bytes.
  // 0 for any other unit.
  static uint64_t longSeiSize(const uint8_t* bytes, uint32_t bytesSize, uint32_t SizeBytesLength, bool h265);

  // The two rules; each fills this record and tells whether the unit is accepted.
  bool readBytesForAVC(const uint8_t* bytes, uint32_t bytesSize, uint32_t SizeBytesLength,
                       const ::SPS* SPS, const ::PPS* PPS);
  bool readBytesForHVC(const uint8_t* bytes, uint32_t bytesSize, uint32_t SizeBytesLength,
                       const VPS_265* VPS, const SPS_265* SPS, const PPS_265* PPS);

  // The parsed payload: none, or one of the parser objects (they share no base).
  using Payload = std::variant<std::monostate, std::shared_ptr<SliceHeader>, std::shared_ptr<SPS>,
                               std::shared_ptr<PPS>, std::shared_ptr<SliceHeader_265>,
                               std::shared_ptr<SPS_265>, std::shared_ptr<PPS_265>,
                               std::shared_ptr<VPS_265>>;

  uint32_t forbiddenBit = 0;
  uint32_t NRI = 0;       // nal_ref_idc (H.264 only)
  uint32_t NALType = 0;   // 5 bits in H.264, 6 bits in H.265
  uint32_t NLayerId = 0;  // nuh_layer_id (H.265 only)
  uint32_t NTempID = 0;   // nuh_temporal_id_plus1 as coded (H.265 only)
  uint32_t nalSize = 0;   // including the length prefix
  int32_t frameNum = -1;
  int32_t sliceType = -1;
  int32_t firstMBInSlice = -1;  // H.265: first_slice_segment_in_pic_flag
  // The kinds the validator names H.265 units by. The scan tells units apart
  // by `kind` many times per unit; `setName` holds the same as text.
  enum class UnitKind : uint8_t { kNone, kSlice, kVPS, kSPS, kPPS, kAUD, kSEI, kUnspecified };
  // Names the unit: its kind, and in setName the kind's text (none for kNone).
  void setKind(UnitKind k);

  // H.265 only: "Slice", "VPS", "SPS", "PPS", "AUD", "SEI", "Unspecified", or none.
  std::optional<std::string> setName;
  UnitKind kind = UnitKind::kNone;
  Payload RBSP;
};

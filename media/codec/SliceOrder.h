#pragma once
// The picture order fields at the start of a slice, read the way a decoder
// reads them: over the unit's payload with its emulation-prevention bytes
// removed, with the parameter sets the slice itself names (its PPS and that
// PPS's SPS), and with the values the standard infers for absent elements.
// The slice header parsers of the NAL unit validator judge candidate units
// against the reference's sets and leave absent elements unread; the order
// of a picture needs the sets in force for it, which may be the stream's own
// in-band ones.

#include <cstddef>
#include <cstdint>
#include <vector>

class SPS;
class PPS;
class SPS_265;
class PPS_265;

namespace vr {

// The first `maxBytes` bytes (at most) of a NAL unit's payload with its
// emulation-prevention bytes removed, the NAL unit header kept in front, so
// that the parameter set parsers and the readers below take it as they take
// a unit.
std::vector<uint8_t> unescapedUnitStart(const uint8_t* unit, size_t size, size_t maxBytes);

// H.264 (clause 7.3.3), `unit` from the one-byte NAL unit header on,
// unescaped. The PPS the slice names, or -1 when it cannot be read.
int32_t h264SlicePpsId(const uint8_t* unit, size_t size);

struct H264SliceOrder {
  int32_t frameNum = -1;
  bool fieldPic = false;
  bool bottomField = false;
  int32_t pocLsb = -1;               // pic_order_cnt_type 0 only
  int32_t deltaPocBottom = 0;        // delta_pic_order_cnt_bottom, 0 when absent
};
// False when the fields up to the order count cannot be read.
bool readH264SliceOrder(const uint8_t* unit, size_t size, const ::SPS& sps, const ::PPS& pps,
                        H264SliceOrder& order);

// H.264 (clauses 7.3.2.1.1 and E.1.1), `unit` an SPS from the one-byte NAL
// unit header on, as it lies in the file (escaped). max_num_reorder_frames
// of its VUI: how many pictures a decoder holds before it gives out the one
// of the lowest order count; -1 when the SPS does not say (no VUI or no
// bitstream restriction) or cannot be read.
int32_t h264SpsMaxNumReorderFrames(const uint8_t* unit, size_t size);

// H.265 (clause 7.3.6.1), `unit` from the two-byte NAL unit header on,
// unescaped. The PPS the slice segment names, or -1.
int32_t h265SlicePpsId(const uint8_t* unit, size_t size);

// slice_pic_order_cnt_lsb of a first slice segment (0 for IDR pictures,
// which carry none), or -1 when it cannot be read.
int32_t readH265PocLsb(const uint8_t* unit, size_t size, const SPS_265& sps, const PPS_265& pps);

}  // namespace vr

/*
 * Walks the leading bits of H.264 and H.265 slices, and of an H.264 SPS, to recover what picture
 * ordering needs. For a slice, control goes in two steps: an id reader yields the PPS number, and
 * the order reader then takes that PPS and its SPS, because they fix which fields are present and
 * how wide they are. The slice readers expect bytes already passed through the unescaping helper,
 * while the SPS reader unescapes its own input. Nothing is shared between calls; each one owns a
 * bit position whose ranOut mark is sticky, so one check after several reads covers them all.
 */
#include "media/codec/SliceOrder.h"

#include <algorithm>
#include <limits>

#include "media/codec/PPS.h"
#include "media/codec/PPS_265.h"
#include "media/codec/SPS.h"
#include "media/codec/SPS_265.h"
#include "media/codec/UeSeNumCode.h"

namespace vr {

namespace {

// Saturates instead of truncating: a size of 2^32 + 5 cast directly would become 5, whereas here
// it only ends the reads at 2^32 - 1.
uint32_t sizeBound(size_t size) {
  return uint32_t(std::min<size_t>(size, std::numeric_limits<uint32_t>::max()));
}

// The whole range 16 to 23 counts, since the slice header syntax puts no_output_of_prior_pics_flag
// ahead of the PPS id for all these types; missing that bit would shift every later field.
bool isH265Irap(uint32_t nalType) { return nalType >= 16 && nalType <= 23; }

}  // namespace

std::vector<uint8_t> unescapedUnitStart(const uint8_t* unit, size_t size, size_t maxBytes) {
  std::vector<uint8_t> out;
  if (unit == nullptr) return out;
  out.reserve(std::min(size, maxBytes));
  int zeros = 0;
  for (size_t i = 0; i < size && out.size() < maxBytes; ++i) {
    // 00 00 03 guards the next byte: the 03 is no payload.
    if (zeros >= 2 && unit[i] == 0x03) {
      // The run restarts after a dropped byte, so in 00 00 03 03 only the first 03 goes and the
      // second is kept as payload.
      zeros = 0;
      continue;
    }
    zeros = unit[i] == 0 ? zeros + 1 : 0;
    out.push_back(unit[i]);
  }
  return out;
}

int32_t h264SpsMaxNumReorderFrames(const uint8_t* unit, size_t size) {
  if (unit == nullptr || size < 5) return -1;
  // A parameter set is short; one far longer is none this reads.
  const std::vector<uint8_t> b = unescapedUnitStart(unit, size, 4096);
  BitPosition p(sizeBound(b.size()), 1, 0);
  // These readers yield 0 once the bits run out, which looks like a real value; hence the ranOut
  // tests in the loops and before the result is returned.
  auto u = [&](uint32_t n) { return UeSeNumCode::getUnitCodeNumFromBytes(b.data(), p, n); };
  auto ue = [&] { return UeSeNumCode::getUEVCodeNumFromBytes(b.data(), p); };
  auto se = [&] { return UeSeNumCode::getSEVCodeNumFromBytes(b.data(), p); };
  const uint32_t profile = u(8);
  u(16);  // constraint flags, level_idc
  ue();   // seq_parameter_set_id
  switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138: case 139:
    case 134: case 135: {
      const uint32_t chroma = ue();
      if (chroma == 3) u(1);
      ue();
      ue();
      u(1);
      if (u(1)) {  // seq_scaling_matrix_present_flag
        // The first six lists have 16 entries and the later ones 64; 4:4:4 chroma has twelve lists
        // instead of eight.
        for (int i = 0; i < (chroma != 3 ? 8 : 12) && !p.ranOut; ++i) {
          if (!u(1)) continue;
          int32_t last = 8, next = 8;
          for (int j = 0; j < (i < 6 ? 16 : 64) && !p.ranOut; ++j) {
            if (next != 0) {
              const int32_t delta = int32_t(se());  // delta_scale, -128 to 127
              if (delta < -128 || delta > 127) return -1;
              // Wraps into 0..255. With last = 8 and delta = -8 this gives 256 % 256 = 0, after
              // which no further deltas are present in the list and none may be read.
              next = (last + delta + 256) % 256;
            }
            last = next == 0 ? last : next;
          }
        }
      }
      break;
    }
    default:
      break;
  }
  ue();  // log2_max_frame_num_minus4
  const uint32_t pocType = ue();
  if (pocType == 0) {
    ue();
  } else if (pocType == 1) {
    u(1);
    se();
    se();
    const uint32_t cycle = ue();
    if (cycle > 255) return -1;
    for (uint32_t i = 0; i < cycle && !p.ranOut; ++i) se();
  }
  ue();  // max_num_ref_frames
  u(1);
  ue();
  ue();
  if (!u(1)) u(1);  // frame_mbs_only_flag, mb_adaptive_frame_field_flag
  u(1);
  if (u(1)) {  // frame_cropping_flag
    ue();
    ue();
    ue();
    ue();
  }
  if (!u(1) || p.ranOut) return -1;  // vui_parameters_present_flag
  if (u(1) && u(8) == 255) u(32);     // aspect ratio, sar_width and sar_height
  if (u(1)) u(1);                     // overscan
  if (u(1)) {                         // video signal type
    u(4);
    if (u(1)) u(24);
  }
  if (u(1)) {  // chroma sample location
    ue();
    ue();
  }
  // 32 + 32 + 1 bits; a length above 32 skips without producing a value.
  if (u(1)) u(65);  // timing: num_units_in_tick, time_scale, fixed_frame_rate_flag
  auto hrd = [&] {
    const uint32_t count = ue() + 1;
    if (count > 32) return false;
    u(8);
    for (uint32_t i = 0; i < count && !p.ranOut; ++i) {
      ue();
      ue();
      u(1);
    }
    // Four 5-bit length fields close the HRD block.
    u(20);
    return true;
  };
  const bool nal = u(1) != 0;
  if (nal && !hrd()) return -1;
  const bool vcl = u(1) != 0;
  if (vcl && !hrd()) return -1;
  if (nal || vcl) u(1);  // low_delay_hrd_flag
  u(1);                  // pic_struct_present_flag
  if (!u(1) || p.ranOut) return -1;  // bitstream_restriction_flag
  u(1);
  ue();
  ue();
  ue();
  ue();
  const uint32_t reorder = ue();
  // Also rejects a zero that came from running out rather than from the stream.
  if (p.ranOut || reorder > 16) return -1;
  return int32_t(reorder);
}

int32_t h264SlicePpsId(const uint8_t* unit, size_t size) {
  if (unit == nullptr || size < 2) return -1;
  BitPosition p(sizeBound(size), 1, 0);
  int32_t firstMb = -1, sliceType = -1, ppsId = -1;
  readUE(unit, p, firstMb);
  readUE(unit, p, sliceType);
  readUE(unit, p, ppsId);
  // An unread id is still -1, and a code number too large for int32_t turns negative, so the lower
  // bound catches both.
  return ppsId >= 0 && ppsId <= 255 ? ppsId : -1;
}

bool readH264SliceOrder(const uint8_t* unit, size_t size, const ::SPS& sps, const ::PPS& pps,
                        H264SliceOrder& order) {
  // Cleared before any check, so no values from an earlier slice survive; after a false return
  // some fields may already be filled.
  order = H264SliceOrder();
  if (unit == nullptr || size < 2) return false;
  const uint32_t nalType = unit[0] & 31;
  if (nalType != 1 && nalType != 5) return false;
  // Keeps the frame_num width at 4 to 16 bits and turns away an SPS whose field is still the
  // unread -1, which would otherwise give a width of 3.
  if (sps.log2_max_frame_num_minus4 < 0 || sps.log2_max_frame_num_minus4 > 12) return false;
  BitPosition p(sizeBound(size), 1, 0);
  int32_t firstMb = -1, sliceType = -1, ppsId = -1, colourPlane = -1, idrPicId = -1;
  readUE(unit, p, firstMb);
  readUE(unit, p, sliceType);
  readUE(unit, p, ppsId);
  if (sps.separate_colour_plane_flag == 1) readU(unit, p, 2, colourPlane);
  readU(unit, p, uint32_t(sps.log2_max_frame_num_minus4 + 4), order.frameNum);
  if (sps.frame_mbs_only_flag == 0) {
    int32_t flag = 0;
    readU1(unit, p, flag);
    order.fieldPic = flag == 1;
    if (order.fieldPic) {
      readU1(unit, p, flag);
      order.bottomField = flag == 1;
    }
  }
  if (nalType == 5) readUE(unit, p, idrPicId);
  if (sps.pic_order_cnt_type == 0) {
    if (sps.log2_max_pic_order_cnt_lsb_minus4 < 0 || sps.log2_max_pic_order_cnt_lsb_minus4 > 12) return false;
    readU(unit, p, uint32_t(sps.log2_max_pic_order_cnt_lsb_minus4 + 4), order.pocLsb);
    if (pps.pic_order_present_flag == 1 && !order.fieldPic) readSE(unit, p, order.deltaPocBottom);
  }
  // With another pic_order_cnt_type this still succeeds, leaving pocLsb at -1.
  return !p.ranOut;
}

int32_t h265SlicePpsId(const uint8_t* unit, size_t size) {
  if (unit == nullptr || size < 3) return -1;
  // The type sits in bits 1 to 6 of the first byte: 0x26 >> 1 is 19.
  const uint32_t nalType = (unit[0] >> 1) & 63;
  BitPosition p(sizeBound(size), 2, 0);
  int32_t first = -1, noOutput = -1, ppsId = -1;
  readU1(unit, p, first);
  if (isH265Irap(nalType)) readU1(unit, p, noOutput);
  readUE(unit, p, ppsId);
  return ppsId >= 0 && ppsId <= 63 ? ppsId : -1;
}

int32_t readH265PocLsb(const uint8_t* unit, size_t size, const SPS_265& sps, const PPS_265& pps) {
  if (unit == nullptr || size < 3) return -1;
  const uint32_t nalType = (unit[0] >> 1) & 63;
  // Decided before the first-segment test, so later segments of an IDR picture yield 0 too.
  if (nalType == 19 || nalType == 20) return 0;  // IDR: the count is 0
  if (sps.log2_max_pic_order_cnt_lsb_minus4 < 0 || sps.log2_max_pic_order_cnt_lsb_minus4 > 12) return -1;
  BitPosition p(sizeBound(size), 2, 0);
  int32_t first = -1, noOutput = -1, ppsId = -1, sliceType = -1, outputFlag = -1, colourPlane = -1;
  readU1(unit, p, first);
  // Only a picture's first segment is read: the others carry no address
  // this reader could size without the whole SPS.
  if (first != 1) return -1;
  if (isH265Irap(nalType)) readU1(unit, p, noOutput);
  readUE(unit, p, ppsId);
  // A first segment is never dependent (dependent_slice_segment_flag is
  // inferred 0), so the independent header follows.
  for (int32_t i = 0; i < pps.num_extra_slice_header_bits && !p.ranOut; ++i)
    UeSeNumCode::getBitInBytes(unit, p);  // slice_reserved_flag
  readUE(unit, p, sliceType);
  if (pps.output_flag_present_flag == 1) readU1(unit, p, outputFlag);
  if (sps.seperate_color_plane_flag == 1) readU(unit, p, 2, colourPlane);
  int32_t lsb = -1;
  // The width comes from the SPS: a stored 4 means 8 bits, so values 0 to 255.
  readU(unit, p, uint32_t(sps.log2_max_pic_order_cnt_lsb_minus4 + 4), lsb);
  return p.ranOut ? -1 : lsb;
}

}  // namespace vr

/*
 * Judges H.264 and H.265 parameter sets and answers the first fault as text, or an empty string
 * when none was found. It works in two ways: the syntax checks walk a raw H.264 NAL unit through
 * RbspReader and demand that the syntax ends exactly on the stop bit, while the field checks look
 * only at values a parser has already stored. The field checks go roughly in stream order and
 * return empty at a structure the parser passes over, so an empty answer covers just the fields
 * before it. Checks that take a second set use its values as bounds, which mean something only if
 * that set passed its own check.
 */
#include "media/codec/ParameterSetRange.h"

#include <algorithm>
#include <vector>

#include "media/codec/PPS.h"
#include "media/codec/PPS_265.h"
#include "media/codec/SPS.h"
#include "media/codec/SPS_265.h"
#include "media/codec/VPS_265.h"

namespace vr {

namespace {

// The largest frame any H.264 level allows (levels 6 to 6.2, MaxFS), and the
// widest and tallest picture it allows: sqrt(8 * MaxFS) macroblocks.
constexpr int64_t kH264MaxFrameMbs = 139264;
// 8 * 139264 is 1114112, whose root is 1055.5, rounded down. In luma samples that is a side of
// 16880.
constexpr int64_t kH264MaxSideMbs = 1055;
// H.265 level 6.2 (MaxLumaPs), and sqrt(8 * MaxLumaPs) luma samples a side.
constexpr int64_t kH265MaxLumaPs = 35651584;
constexpr int64_t kH265MaxSide = 16888;

// Gives texts such as "chroma_format_idc 7". The value is printed signed, so a field that was not
// reached shows as -1.
std::string named(const char* field, int64_t value) { return std::string(field) + " " + std::to_string(value); }

// A field that the parse did not reach holds -1: the unit ended early.
bool inRange(int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi; }

// A reader over the payload of a NAL unit with its emulation-prevention
// bytes removed, that knows where the payload's stop bit lies.
class RbspReader {
 public:
  // Copies all bytes after the header into data_, so that bit positions count payload bits only.
  // The bytes 00 00 03 01 become 00 00 01. The input is not referred to after construction.
  RbspReader(const uint8_t* nal, size_t size, size_t headerBytes) {
    int zeros = 0;
    for (size_t i = headerBytes; i < size; ++i) {
      // The zero count restarts at a dropped byte. Without that, the second 03 of 00 00 03 03
      // would be dropped as well, though it is payload.
      if (zeros >= 2 && nal[i] == 0x03) {
        zeros = 0;
        continue;
      }
      zeros = nal[i] == 0 ? zeros + 1 : 0;
      data_.push_back(nal[i]);
    }
    // The stop bit: the last set bit of the payload.
    stop_ = -1;
    // Going backwards passes over zero bytes at the end, so padding does not move the stop bit. An
    // empty or all-zero payload leaves stop_ at -1, and the first read of a bit then fails.
    for (size_t i = data_.size(); i-- > 0;) {
      if (data_[i] != 0) {
        int bit = 0;
        while (((data_[i] >> bit) & 1) == 0) ++bit;
        // `bit` counts from the low end of the byte, positions count from the high end. A last
        // byte 0x90 at index 3 has bit = 4, so stop_ is 3 * 8 + 3 = 27.
        stop_ = int64_t(i) * 8 + (7 - bit);
        break;
      }
    }
  }
  // The flag is sticky: nothing clears it, so a caller can read a run of fields and test once at
  // the end. Loops whose count comes from the stream have to test it themselves.
  bool failed() const { return failed_; }
  // Bits before the stop bit remain.
  bool moreData() const { return !failed_ && int64_t(pos_) < stop_; }
  // The syntax read ends exactly at the stop bit.
  bool endsAtStopBit() const { return !failed_ && int64_t(pos_) == stop_; }

  // The next n bits, most significant first, for n up to 64. When the stop bit is reached the
  // answer is 0 and the reader has failed. u(0) reads nothing and gives 0, which ue() needs for
  // the one-bit code of 0.
  uint64_t u(unsigned n) {
    uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) {
      // stop_ lies inside data_, so this test also keeps the index below within bounds.
      if (int64_t(pos_) >= stop_) {
        failed_ = true;
        return 0;
      }
      v = (v << 1) | ((data_[pos_ / 8] >> (7 - pos_ % 8)) & 1);
      ++pos_;
    }
    return v;
  }
  // Exp-Golomb code: counts the zeros before the first 1, then reads that many bits more. 00101
  // has two zeros and the suffix 01, which gives (4 - 1) + 1 = 4. If the unit ends inside the
  // suffix the result is not 0, so only failed() tells that it is void.
  uint64_t ue() {
    unsigned zeros = 0;
    while (!failed_ && u(1) == 0) {
      // 31 zeros is the longest prefix accepted, which allows values up to 2^32 - 2. u(1) also
      // answers 0 when it runs out, so the loop has to test the flag to end.
      if (++zeros > 31) failed_ = true;
    }
    if (failed_) return 0;
    return ((uint64_t{1} << zeros) - 1) + u(zeros);
  }
  // Maps the unsigned codes 1, 2, 3, 4 to 1, -1, 2, -2.
  int64_t se() {
    const uint64_t k = ue();
    return (k & 1) ? int64_t((k + 1) / 2) : -int64_t(k / 2);
  }
  // For a value that was read whole but breaks a rule: endsAtStopBit() is then false wherever the
  // walk ends.
  void fail() { failed_ = true; }

 private:
  std::vector<uint8_t> data_;
  // Bit index into data_, where 0 is the top bit of the first byte. It moves only in u().
  uint64_t pos_ = 0;
  int64_t stop_ = -1;
  bool failed_ = false;
};

// scaling_list() of H.264 (7.3.2.1.1.1): deltas until the list is full or
// the next scale is 0.
void skipScalingList(RbspReader& r, int size) {
  int64_t last = 8, next = 8;
  for (int j = 0; j < size && !r.failed(); ++j) {
    // After a next scale of 0 the stream holds no more deltas for this list; the loop runs on
    // without reading.
    if (next != 0) {
      const int64_t delta = r.se();
      if (delta < -128 || delta > 127) r.fail();
      // Adding 256 keeps the left side of % from going negative. With last = 8, a delta of -8
      // gives 256 % 256 = 0 and ends the deltas, and a delta of -10 gives 254.
      next = (last + delta + 256) % 256;
    }
    last = next == 0 ? last : next;
  }
}

// Passes over hrd_parameters() (E.1.2). Nothing is returned: the caller sees the result only in
// the reader's position and failure flag.
void skipHrd(RbspReader& r) {
  const uint64_t cpbCount = r.ue() + 1;
  // The count is at most 32. The sum is made in 64 bits, so the largest code cannot wrap to 0 and
  // slip through.
  if (cpbCount > 32) return r.fail();
  r.u(4);  // bit_rate_scale
  r.u(4);  // cpb_size_scale
  for (uint64_t i = 0; i < cpbCount && !r.failed(); ++i) {
    r.ue();  // bit_rate_value_minus1
    r.ue();  // cpb_size_value_minus1
    r.u(1);  // cbr_flag
  }
  r.u(20);  // four 5-bit lengths and delays
}

// vui_parameters() (E.1.1); the name of a value outside its range (E.2.1),
// or null.
const char* skipVui(RbspReader& r) {
  if (r.u(1)) {  // aspect_ratio_info_present_flag
    const uint64_t idc = r.u(8);
    if (idc == 255) r.u(32);  // Extended_SAR: sar_width, sar_height
    else if (idc > 16) return "aspect_ratio_idc";
  }
  if (r.u(1)) r.u(1);  // overscan_info_present_flag, overscan_appropriate_flag
  if (r.u(1)) {        // video_signal_type_present_flag
    if (r.u(3) > 5) return "video_format";
    r.u(1);               // video_full_range_flag
    if (r.u(1)) r.u(24);  // colour primaries, transfer, matrix
  }
  if (r.u(1)) {  // chroma_loc_info_present_flag
    if (r.ue() > 5 || r.ue() > 5) return "chroma_sample_loc_type";
  }
  if (r.u(1)) {  // timing_info_present_flag
    // A read that ran out also gives 0, so the failure test keeps a unit that ended early from
    // being reported as a bad tick or scale.
    const uint64_t tick = r.u(32), scale = r.u(32);
    if (!r.failed() && (tick == 0 || scale == 0)) return "num_units_in_tick or time_scale";
    r.u(1);  // fixed_frame_rate_flag
  }
  // Both flags are kept because low_delay_hrd_flag is a single bit, present if at least one of the
  // two HRD structures was.
  const bool nal = r.u(1);
  if (nal) skipHrd(r);
  const bool vcl = r.u(1);
  if (vcl) skipHrd(r);
  if (nal || vcl) r.u(1);  // low_delay_hrd_flag
  r.u(1);                  // pic_struct_present_flag
  if (r.u(1)) {            // bitstream_restriction_flag
    r.u(1);                // motion_vectors_over_pic_boundaries_flag
    if (r.ue() > 16 || r.ue() > 16) return "max_bytes_per_pic_denom or max_bits_per_mb_denom";
    if (r.ue() > 15 || r.ue() > 15) return "log2_max_mv_length";
    // The two are initialised from left to right, so reorder takes the value that comes first in
    // the stream.
    const uint64_t reorder = r.ue(), buffering = r.ue();
    if (!r.failed() && (buffering > 16 || reorder > buffering)) return "max_num_reorder_frames or max_dec_frame_buffering";
  }
  return nullptr;
}

// Profiles whose SPS carries the chroma format, bit depths and scaling matrix flag. For other
// profiles log2_max_frame_num_minus4 comes directly after the id, so a wrong answer here would
// shift every later field.
bool highProfile(uint64_t profile) {
  switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128:
    case 138: case 139: case 134: case 135:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Keeps only the values that decide what follows and drops the rest. A damaged bit that changes
// the length of a code moves the end of the walk; one that changes a value but not its length can
// pass here, and is left to the range checks of h264SpsFault.
std::string h264SpsSyntaxFault(const uint8_t* nal, size_t size) {
  if (nal == nullptr || size < 4) return "sequence parameter set shorter than its header";
  RbspReader r(nal, size, 1);
  const uint64_t profile = r.u(8);
  r.u(16);  // constraint flags, level_idc
  r.ue();   // seq_parameter_set_id
  uint64_t chroma = 1;
  if (highProfile(profile)) {
    chroma = r.ue();
    if (chroma == 3) r.u(1);
    // bit_depth_luma_minus8, bit_depth_chroma_minus8 and qpprime_y_zero_transform_bypass_flag,
    // whose values have no bearing on the walk.
    r.ue();
    r.ue();
    r.u(1);
    if (r.u(1)) {  // seq_scaling_matrix_present_flag
      // Six 4x4 lists of 16 entries come first, then the 8x8 lists of 64: two of them, or six for
      // 4:4:4, where chroma has 8x8 lists of its own. Each has its own presence bit.
      for (int i = 0; i < (chroma != 3 ? 8 : 12) && !r.failed(); ++i)
        if (r.u(1)) skipScalingList(r, i < 6 ? 16 : 64);
    }
  }
  r.ue();  // log2_max_frame_num_minus4
  const uint64_t pocType = r.ue();
  if (pocType == 0) {
    r.ue();
  } else if (pocType == 1) {
    r.u(1);
    r.se();
    r.se();
    const uint64_t cycle = r.ue();
    // The cycle holds at most 255 offsets. Failing here also keeps the loop below from starting.
    if (cycle > 255) r.fail();
    for (uint64_t i = 0; i < cycle && !r.failed(); ++i) r.se();
  }
  r.ue();  // max_num_ref_frames
  // gaps_in_frame_num_value_allowed_flag, then the width and height codes.
  r.u(1);
  r.ue();
  r.ue();
  if (r.u(1) == 0) r.u(1);  // frame_mbs_only_flag, mb_adaptive_frame_field_flag
  r.u(1);
  if (r.u(1)) {  // frame_cropping_flag
    for (int i = 0; i < 4; ++i) r.ue();
  }
  if (r.u(1)) {
    // A name from skipVui counts only while the reads held. If the unit ran out, the test at the
    // end gives the answer instead.
    if (const char* field = skipVui(r); field && !r.failed()) return std::string(field) + " out of range";
  }
  // Catches bits left over before the stop bit as well as a read that ran into it or a value
  // refused on the way.
  if (!r.endsAtStopBit()) return "the sequence parameter set does not end where its syntax does";
  return {};
}

// The number of scaling lists depends on the chroma format, which a PPS does not carry, so the
// caller passes it in from the SPS. A value other than 3 counts as not 4:4:4.
std::string h264PpsSyntaxFault(const uint8_t* nal, size_t size, int32_t chromaFormatIdc) {
  if (nal == nullptr || size < 2) return "picture parameter set shorter than its header";
  RbspReader r(nal, size, 1);
  r.ue();
  r.ue();
  r.u(2);
  const uint64_t groups = r.ue() + 1;
  if (groups > 8) r.fail();
  if (groups > 1 && !r.failed()) {
    const uint64_t mapType = r.ue();
    // Type 1 matches no branch because it carries no data of its own.
    if (mapType == 0) {
      for (uint64_t i = 0; i < groups; ++i) r.ue();
    } else if (mapType == 2) {
      // One pair of corners for each group except the last, which takes the macroblocks left over.
      for (uint64_t i = 0; i + 1 < groups; ++i) {
        r.ue();
        r.ue();
      }
    } else if (mapType >= 3 && mapType <= 5) {
      r.u(1);
      r.ue();
    } else if (mapType == 6) {
      const uint64_t units = r.ue() + 1;
      // Each map unit holds a group number in just enough bits to tell the groups apart: 5 groups
      // need 3 bits, since 4 < 5 <= 8.
      unsigned bits = 0;
      while ((uint64_t{1} << bits) < groups) ++bits;
      // Bounds the work a damaged count could cause: the failure flag ends the loop before its
      // first read.
      if (units > (uint64_t{1} << 20)) r.fail();
      for (uint64_t i = 0; i < units && !r.failed(); ++i) r.u(bits);
    } else if (mapType > 6) {
      r.fail();
    }
  }
  r.ue();
  r.ue();
  r.u(3);  // weighted_pred_flag, weighted_bipred_idc
  r.se();
  r.se();
  r.se();
  r.u(3);
  // No flag announces the fields from transform_8x8_mode_flag on. They are there exactly when bits
  // remain before the stop bit.
  if (r.moreData()) {
    const bool transform8x8 = r.u(1);
    if (r.u(1)) {  // pic_scaling_matrix_present_flag
      // Six 4x4 lists, and with the 8x8 transform two more, or six more for 4:4:4: 6, 8 or 12 in
      // all.
      const int lists = 6 + (transform8x8 ? (chromaFormatIdc != 3 ? 2 : 6) : 0);
      for (int i = 0; i < lists && !r.failed(); ++i)
        if (r.u(1)) skipScalingList(r, i < 6 ? 16 : 64);
    }
    r.se();  // second_chroma_qp_index_offset
  }
  if (!r.endsAtStopBit()) return "the picture parameter set does not end where its syntax does";
  return {};
}

// Needs the derived fields of SPS::readBytes, and writes the outputs only when it returns true. A
// width code of 119 and a height code of 67 in a frame-only 4:2:0 stream give 1920x1088 coded; a
// bottom crop of 4 units of 2 lines leaves 1920x1080.
bool h264PictureSize(const ::SPS& s, uint32_t& croppedWidth, uint32_t& croppedHeight, uint32_t& codedWidth,
                     uint32_t& codedHeight) {
  if (s.pic_width_in_mbs_minus1 < 0 || s.pic_height_in_map_units_minus1 < 0 || s.frame_mbs_only_flag < 0 ||
      s.frame_cropping_flag < 0)
    return false;
  const int64_t frameMbsOnly = s.frame_mbs_only_flag;
  const int64_t w = (int64_t(s.pic_width_in_mbs_minus1) + 1) * 16;
  // Without frame_mbs_only_flag a map unit covers two macroblock rows, so a height code of 33
  // gives 2 * 34 * 16 = 1088. The vertical crop unit doubles in the same way.
  const int64_t h = (2 - frameMbsOnly) * (int64_t(s.pic_height_in_map_units_minus1) + 1) * 16;
  int64_t cropX = 0, cropY = 0;
  if (s.frame_cropping_flag == 1) {
    if (s.frame_crop_left_offset < 0 || s.frame_crop_right_offset < 0 || s.frame_crop_top_offset < 0 ||
        s.frame_crop_bottom_offset < 0)
      return false;
    // Crop units (7-19 to 7-22).
    const bool mono = s.ChromaArrayType == 0;
    // SubWidthC and SubHeightC can be 0 for a format outside the table; the lower bound of 1 keeps
    // such a crop from counting as nothing.
    const int64_t unitX = mono ? 1 : std::max<int64_t>(s.SubWidthC, 1);
    const int64_t unitY = (mono ? 1 : std::max<int64_t>(s.SubHeightC, 1)) * (2 - frameMbsOnly);
    cropX = unitX * (int64_t(s.frame_crop_left_offset) + s.frame_crop_right_offset);
    cropY = unitY * (int64_t(s.frame_crop_top_offset) + s.frame_crop_bottom_offset);
  }
  // The crop must leave at least one sample each way, so the differences below stay positive and
  // fit in 32 bits.
  if (w > UINT32_MAX || h > UINT32_MAX || cropX >= w || cropY >= h) return false;
  codedWidth = uint32_t(w);
  codedHeight = uint32_t(h);
  croppedWidth = uint32_t(w - cropX);
  croppedHeight = uint32_t(h - cropY);
  return true;
}

// Checks in stream order, because one misread field can shift those after it: the first bad one is
// the most telling. The chroma format and bit depths hold inferred values where the stream has
// none, so an SPS without them passes.
std::string h264SpsFault(const ::SPS& s) {
  if (!inRange(s.seq_parameter_set_id, 0, 31)) return named("seq_parameter_set_id", s.seq_parameter_set_id);
  if (!inRange(s.chroma_format_idc, 0, 3)) return named("chroma_format_idc", s.chroma_format_idc);
  if (!inRange(s.bit_depth_luma_minus8, 0, 6)) return named("bit_depth_luma_minus8", s.bit_depth_luma_minus8);
  if (!inRange(s.bit_depth_chroma_minus8, 0, 6))
    return named("bit_depth_chroma_minus8", s.bit_depth_chroma_minus8);
  // Scaling lists are not read: what follows them is not judged.
  if (s.seq_scaling_matrix_present_flag == 1) return {};
  if (!inRange(s.log2_max_frame_num_minus4, 0, 12))
    return named("log2_max_frame_num_minus4", s.log2_max_frame_num_minus4);
  if (!inRange(s.pic_order_cnt_type, 0, 2)) return named("pic_order_cnt_type", s.pic_order_cnt_type);
  // The offsets of order type 1 are not read either.
  if (s.pic_order_cnt_type == 1) return {};
  if (s.pic_order_cnt_type == 0 && !inRange(s.log2_max_pic_order_cnt_lsb_minus4, 0, 12))
    return named("log2_max_pic_order_cnt_lsb_minus4", s.log2_max_pic_order_cnt_lsb_minus4);
  if (!inRange(s.max_num_ref_frames, 0, 16)) return named("max_num_ref_frames", s.max_num_ref_frames);
  if (!inRange(s.pic_width_in_mbs_minus1, 0, kH264MaxSideMbs - 1))
    return named("pic_width_in_mbs_minus1", s.pic_width_in_mbs_minus1);
  if (s.frame_mbs_only_flag < 0 || s.pic_height_in_map_units_minus1 < 0)
    return named("pic_height_in_map_units_minus1", s.pic_height_in_map_units_minus1);
  const int64_t heightMbs = (2 - int64_t(s.frame_mbs_only_flag)) * (int64_t(s.pic_height_in_map_units_minus1) + 1);
  const int64_t widthMbs = int64_t(s.pic_width_in_mbs_minus1) + 1;
  // The side limit alone is not enough: at 1055 macroblocks wide, the area limit leaves a height
  // of at most 132.
  if (heightMbs > kH264MaxSideMbs || widthMbs * heightMbs > kH264MaxFrameMbs)
    return named("pic_height_in_map_units_minus1", s.pic_height_in_map_units_minus1);
  uint32_t cw = 0, ch = 0, w = 0, h = 0;
  // The sizes are discarded. Only whether the cropping was read and leaves a picture matters here.
  if (s.frame_cropping_flag < 0 || !h264PictureSize(s, cw, ch, w, h)) return "frame cropping";
  if (s.vui_parameters_present_flag < 0) return "the unit ends before vui_parameters_present_flag";
  return {};
}

std::string h264PpsFault(const ::PPS& p, const ::SPS& s) {
  if (!inRange(p.pic_parameter_set_id, 0, 255)) return named("pic_parameter_set_id", p.pic_parameter_set_id);
  if (p.seq_parameter_set_id != s.seq_parameter_set_id)
    return named("seq_parameter_set_id of the picture parameter set", p.seq_parameter_set_id);
  if (!inRange(p.entropy_coding_mode_flag, 0, 1) || !inRange(p.pic_order_present_flag, 0, 1))
    return "the unit ends early";
  if (!inRange(p.num_slice_groups_minus1, 0, 7)) return named("num_slice_groups_minus1", p.num_slice_groups_minus1);
  // The slice group map is not read.
  if (p.num_slice_groups_minus1 > 0) return {};
  if (!inRange(p.num_ref_idx_l0_active_minus1, 0, 31))
    return named("num_ref_idx_l0_default_active_minus1", p.num_ref_idx_l0_active_minus1);
  if (!inRange(p.num_ref_idx_l1_active_minus1, 0, 31))
    return named("num_ref_idx_l1_default_active_minus1", p.num_ref_idx_l1_active_minus1);
  if (!inRange(p.weighted_bipred_idc, 0, 2)) return named("weighted_bipred_idc", p.weighted_bipred_idc);
  // The lower bound falls with luma bit depth: 8 bits allow -26, while 10 bits have a QpBdOffsetY
  // of 12 and allow -38.
  if (!inRange(p.pic_init_qp_minus26, -(26 + int64_t(s.QpBdOffsetY)), 25))
    return named("pic_init_qp_minus26", p.pic_init_qp_minus26);
  if (!inRange(p.pic_init_qs_minus26, -26, 25)) return named("pic_init_qs_minus26", p.pic_init_qs_minus26);
  if (!inRange(p.chroma_qp_index_offset, -12, 12)) return named("chroma_qp_index_offset", p.chroma_qp_index_offset);
  if (p.redundant_pic_cnt_present_flag < 0) return "the unit ends before redundant_pic_cnt_present_flag";
  return {};
}

std::string h265VpsFault(const VPS_265& v) {
  // 32 is the VPS unit type. NTempID is compared as the header's temporal id plus 1, so 1 stands
  // for temporal layer 0.
  if (v.forbiddenBit != 0 || v.NALType != 32 || v.NLayerId != 0 || v.NTempID != 1) return "NAL unit header";
  if (!inRange(v.max_layers_minus1, 0, 62)) return named("vps_max_layers_minus1", v.max_layers_minus1);
  if (!inRange(v.max_sub_layers_minus1, 0, 6)) return named("vps_max_sub_layers_minus1", v.max_sub_layers_minus1);
  if (v.reserved_0xffff_16bits != 0xFFFF) return named("vps_reserved_0xffff_16bits", v.reserved_0xffff_16bits);
  return {};
}

std::string h265SpsFault(const SPS_265& s, const VPS_265* vps) {
  if (s.forbiddenBit != 0 || s.NALType != 33 || s.NLayerId != 0 || s.NTempID != 1) return "NAL unit header";
  if (vps && s.video_parameter_set_id != vps->video_parameter_set_id)
    return named("sps_video_parameter_set_id", s.video_parameter_set_id);
  // An SPS may not have more sub-layers than its VPS. A negative VPS value was not read and sets
  // no bound.
  if (!inRange(s.max_sub_Layers_minus1, 0, 6) ||
      (vps && vps->max_sub_layers_minus1 >= 0 && s.max_sub_Layers_minus1 > vps->max_sub_layers_minus1))
    return named("sps_max_sub_layers_minus1", s.max_sub_Layers_minus1);
  if (!inRange(s.seq_parameter_set_id, 0, 15)) return named("sps_seq_parameter_set_id", s.seq_parameter_set_id);
  if (!inRange(s.chroma_format_idc, 0, 3)) return named("chroma_format_idc", s.chroma_format_idc);
  // Going through uint32_t turns a -1 into 4294967295, which the upper bounds then refuse.
  const int64_t w = uint32_t(s.pic_width_in_luma_samples);
  const int64_t h = uint32_t(s.pic_height_luma_samples);
  // Width is bounded before the multiplication, so the product fits in 64 bits. A picture that is
  // too large in area is reported under its width; a height of 0 passes here and is caught by the
  // next test.
  if (w == 0 || w > kH265MaxSide || w * h > kH265MaxLumaPs) return named("pic_width_in_luma_samples", w);
  if (h == 0 || h > kH265MaxSide) return named("pic_height_in_luma_samples", h);
  if (s.conformance_window_flag < 0) return "the unit ends before conformance_window_flag";
  if (s.conformance_window_flag == 1) {
    // Window offsets count chroma samples: 4:2:0 has units of 2x2 luma samples, 4:2:2 of 2x1, and
    // the rest 1x1. A bottom offset of 4 in 4:2:0 takes 8 lines from 1088 and leaves 1080.
    const int64_t subW = (s.chromaArrayType == 1 || s.chromaArrayType == 2) ? 2 : 1;
    const int64_t subH = s.chromaArrayType == 1 ? 2 : 1;
    const int64_t l = s.conf_win_left_offset, r = s.conf_win_right_offset;
    const int64_t t = s.conf_win_top_offset, b = s.conf_win_bottom_offset;
    if (l < 0 || r < 0 || t < 0 || b < 0 || subW * (l + r) >= w || subH * (t + b) >= h) return "conformance window";
  }
  if (!inRange(s.bit_depth_luma_minus8, 0, 8)) return named("bit_depth_luma_minus8", s.bit_depth_luma_minus8);
  if (!inRange(s.bit_depth_chroma_minus8, 0, 8)) return named("bit_depth_chroma_minus8", s.bit_depth_chroma_minus8);
  if (!inRange(s.log2_max_pic_order_cnt_lsb_minus4, 0, 12))
    return named("log2_max_pic_order_cnt_lsb_minus4", s.log2_max_pic_order_cnt_lsb_minus4);
  // Coding and transform block sizes (7.4.3.2.1): a coding tree block of 16
  // to 64 luma samples, at least one minimum coding block a side.
  const int64_t minCb = int64_t(s.log2_min_luma_coding_block_size_minus3) + 3;
  // Block sizes are compared as base 2 logarithms: a minimum of 3 (8 samples) plus a difference of
  // 3 gives 6, a 64-sample tree block.
  const int64_t ctb = minCb + s.log2_diff_max_min_luma_coding_block_size;
  if (s.log2_min_luma_coding_block_size_minus3 < 0 || s.log2_diff_max_min_luma_coding_block_size < 0 ||
      !inRange(ctb, 4, 6))
    return named("log2_diff_max_min_luma_coding_block_size", s.log2_diff_max_min_luma_coding_block_size);
  // The test above holds minCb within 3 to 6, which keeps the shift defined. With 16-sample
  // minimum blocks a height of 1080 fails, as 1080 % 16 is 8.
  if (w % (int64_t(1) << minCb) != 0 || h % (int64_t(1) << minCb) != 0)
    return named("log2_min_luma_coding_block_size_minus3", s.log2_min_luma_coding_block_size_minus3);
  const int64_t minTb = int64_t(s.log2_min_luma_transform_block_size_minus2) + 2;
  const int64_t maxTb = minTb + s.log2_diff_max_min_luma_transform_block_size;
  if (s.log2_min_luma_transform_block_size_minus2 < 0 || minTb >= minCb)
    return named("log2_min_luma_transform_block_size_minus2", s.log2_min_luma_transform_block_size_minus2);
  // A transform block is at most 32 samples (5), even in a 64-sample tree block.
  if (s.log2_diff_max_min_luma_transform_block_size < 0 || maxTb > std::min<int64_t>(ctb, 5))
    return named("log2_diff_max_min_luma_transform_block_size", s.log2_diff_max_min_luma_transform_block_size);
  // The depth counts the halvings from tree block to smallest transform block: 64 down to 4 allows
  // 0 to 4.
  if (!inRange(s.max_transform_hierarchy_depth_inter, 0, ctb - minTb))
    return named("max_transform_hierarchy_depth_inter", s.max_transform_hierarchy_depth_inter);
  if (!inRange(s.max_transform_hierarchy_depth_intra, 0, ctb - minTb))
    return named("max_transform_hierarchy_depth_intra", s.max_transform_hierarchy_depth_intra);
  if (s.scaling_list_enabled_flag < 0) return "the unit ends before scaling_list_enabled_flag";
  // The scaling list data is not read: what follows it is not judged.
  if (s.sps_scaling_list_data_present_flag == 1) return {};
  if (s.pcm_enabled_flag == 1) {
    // PCM samples may not have more bits than the decoded ones: at 8-bit depth the coded value
    // runs from 0 to 7.
    if (!inRange(int64_t(s.pcm_sample_bit_depth_luma_minus1) + 1, 1, int64_t(s.bit_depth_luma_minus8) + 8))
      return named("pcm_sample_bit_depth_luma_minus1", s.pcm_sample_bit_depth_luma_minus1);
    if (!inRange(int64_t(s.pcm_sample_bit_depth_chroma_minus1) + 1, 1, int64_t(s.bit_depth_chroma_minus8) + 8))
      return named("pcm_sample_bit_depth_chroma_minus1", s.pcm_sample_bit_depth_chroma_minus1);
    const int64_t minPcm = int64_t(s.log2_min_pcm_luma_coding_block_size_minus3) + 3;
    const int64_t maxPcm = minPcm + s.log2_diff_max_min_pcm_luma_coding_block_size;
    // PCM blocks stay between the smallest coding block and the tree block, both capped at 32
    // samples. With 8 and 64 the logarithms run from 3 to 5.
    if (s.log2_min_pcm_luma_coding_block_size_minus3 < 0 || s.log2_diff_max_min_pcm_luma_coding_block_size < 0 ||
        minPcm < std::min<int64_t>(minCb, 5) || maxPcm > std::min<int64_t>(ctb, 5))
      return named("log2_min_pcm_luma_coding_block_size_minus3", s.log2_min_pcm_luma_coding_block_size_minus3);
  }
  if (!inRange(s.num_short_term_ref_pic_sets, 0, 64))
    return named("num_short_term_ref_pic_sets", s.num_short_term_ref_pic_sets);
  // The reference picture sets are not read: nothing behind them is judged.
  return {};
}

std::string h265PpsFault(const PPS_265& p, const SPS_265& s) {
  // Unlike the VPS and SPS, a PPS may lie in a higher temporal layer, so only the forbidden value
  // 0 is refused.
  if (p.forbiddenBit != 0 || p.NALType != 34 || p.NLayerId != 0 || p.NTempID == 0) return "NAL unit header";
  if (!inRange(p.pic_parameter_set_id, 0, 63)) return named("pps_pic_parameter_set_id", p.pic_parameter_set_id);
  if (p.seq_parameter_set_id != s.seq_parameter_set_id)
    return named("pps_seq_parameter_set_id", p.seq_parameter_set_id);
  if (!inRange(p.num_ref_idx_l0_default_active_minus1, 0, 14))
    return named("num_ref_idx_l0_default_active_minus1", p.num_ref_idx_l0_default_active_minus1);
  if (!inRange(p.num_ref_idx_l1_default_active_minus1, 0, 14))
    return named("num_ref_idx_l1_default_active_minus1", p.num_ref_idx_l1_default_active_minus1);
  // A luma depth below 0 counts as 0, so the bound is never tighter than -26. At 10 bits it is
  // -(26 + 12) = -38.
  if (!inRange(p.init_qp_minus26, -(26 + 6 * int64_t(std::max(s.bit_depth_luma_minus8, 0))), 25))
    return named("init_qp_minus26", p.init_qp_minus26);
  if (p.cu_qp_delta_enabled_flag < 0) return "the unit ends before cu_qp_delta_enabled_flag";
  if (p.cu_qp_delta_enabled_flag == 1 &&
      !inRange(p.diff_cu_qp_delta_depth, 0, std::max(s.log2_diff_max_min_luma_coding_block_size, 0)))
    return named("diff_cu_qp_delta_depth", p.diff_cu_qp_delta_depth);
  if (!inRange(p.cb_qp_offset, -12, 12)) return named("pps_cb_qp_offset", p.cb_qp_offset);
  if (!inRange(p.cr_qp_offset, -12, 12)) return named("pps_cr_qp_offset", p.cr_qp_offset);
  if (p.tiles_enabled_flag < 0) return "the unit ends before tiles_enabled_flag";
  if (p.tiles_enabled_flag == 1) {
    // Each tile column needs at least one tree block: a picture 30 blocks wide allows values up to
    // 29. If the SPS has no positive block count, only the sign is tested. Rows work alike.
    if (p.num_tile_columns_minus1 < 0 || (s.PicWidthInCtbsY > 0 && p.num_tile_columns_minus1 >= s.PicWidthInCtbsY))
      return named("num_tile_columns_minus1", p.num_tile_columns_minus1);
    if (p.num_tile_rows_minus1 < 0 || (s.PicHeightInCtbsY > 0 && p.num_tile_rows_minus1 >= s.PicHeightInCtbsY))
      return named("num_tile_rows_minus1", p.num_tile_rows_minus1);
  }
  // The two offsets are judged only where the filter is explicitly left on, since a disabled
  // filter has none in the stream.
  if (p.deblocking_filter_control_present_flag == 1 && p.deblocking_filter_disabled_flag == 0) {
    if (!inRange(p.beta_offset_div2, -6, 6)) return named("pps_beta_offset_div2", p.beta_offset_div2);
    if (!inRange(p.tc_offset_div2, -6, 6)) return named("pps_tc_offset_div2", p.tc_offset_div2);
  }
  if (p.scaling_list_data_present_flag < 0) return "the unit ends before pps_scaling_list_data_present_flag";
  if (p.scaling_list_data_present_flag == 1) return {};
  // The merge level may not exceed the tree block size: a logarithm of 6 allows coded values from
  // 0 to 4.
  const int64_t ctb = int64_t(s.log2_min_luma_coding_block_size_minus3) + 3 + s.log2_diff_max_min_luma_coding_block_size;
  if (!inRange(p.log2_parallel_merge_level_minus2, 0, std::max<int64_t>(ctb - 2, 0)))
    return named("log2_parallel_merge_level_minus2", p.log2_parallel_merge_level_minus2);
  return {};
}

}  // namespace vr

// Range checks of parsed parameter sets: real encoder output passes, and a
// field pushed outside the codec's range (or out of step with the set it
// refers to) is named.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "H264TestUnits.h"
#include "media/codec/PPS.h"
#include "media/codec/PPS_265.h"
#include "media/codec/ParameterSetRange.h"
#include "media/codec/SPS.h"
#include "media/codec/SPS_265.h"
#include "media/codec/VPS_265.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The parameter sets of an x265 encode of 320x240 (main profile).
const Bytes kVps = {0x40, 0x01, 0x0C, 0x01, 0xFF, 0xFF, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00,
                    0x90, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x3C, 0x95, 0x98, 0x09};
const Bytes kSps = {0x42, 0x01, 0x01, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00, 0x90, 0x00, 0x00, 0x03, 0x00,
                    0x00, 0x03, 0x00, 0x3C, 0xA0, 0x0A, 0x08, 0x0F, 0x16, 0x59, 0x59, 0xA4, 0x93, 0x2B,
                    0xC0, 0x5A, 0x02, 0x00, 0x00, 0x03, 0x00, 0x02, 0x00, 0x00, 0x03, 0x00, 0x32, 0x10};
// The three arrays belong together. The SPS is checked against the VPS and the PPS against the
// SPS, so a set taken from another encode can fail on its references even if each field is in
// range by itself.
const Bytes kPps = {0x44, 0x01, 0xC1, 0x72, 0xB4, 0x62, 0x40};

// Every object parses the example units anew through its member initializers, so a test can
// overwrite fields in one object without touching the next.
struct H264Sets {
  std::shared_ptr<SPS> sps = SPS::initSPSWithBytes(vr::test::kExampleSPS.data(), vr::test::kExampleSPS.size());
  std::shared_ptr<PPS> pps = PPS::initPPSWithBytes(vr::test::kExamplePPS.data(), vr::test::kExamplePPS.size());
  std::string fault() const {
    // An empty string means no fault. The SPS is judged first and the PPS only when the SPS
    // passes, so a damaged SPS hides whatever is wrong in the PPS.
    auto f = vr::h264SpsFault(*sps);
    return f.empty() ? vr::h264PpsFault(*pps, *sps) : f;
  }
};

// Member order matters here. Members are initialized in the order they are declared, and the PPS
// parse takes sps.get(), so sps has to stay above pps.
struct H265Sets {
  std::shared_ptr<VPS_265> vps = VPS_265::initVPS265WithBytes(kVps.data(), kVps.size());
  std::shared_ptr<SPS_265> sps = SPS_265::initSPS265WithBytes(kSps.data(), kSps.size(), 320, 240);
  std::shared_ptr<PPS_265> pps = PPS_265::initPPS265WithBytes(kPps.data(), kPps.size(), sps.get());
  std::string fault() const {
    // The first fault found wins, in the order VPS, SPS, PPS. A case that expects a PPS message
    // must therefore leave the two sets before it in range.
    if (auto f = vr::h265VpsFault(*vps); !f.empty()) return f;
    if (auto f = vr::h265SpsFault(*sps, vps.get()); !f.empty()) return f;
    return vr::h265PpsFault(*pps, *sps);
  }
};

TEST(ParameterSetRange, EncoderOutputIsInRange) {
  H264Sets a;
  ASSERT_TRUE(a.sps && a.pps);
  EXPECT_EQ(a.fault(), "");
  uint32_t cw = 0, ch = 0, w = 0, h = 0;
  // The cropped size comes back in cw and ch, the coded size in w and h. The coded size is made of
  // whole 16x16 macroblocks: 1088 lines are 68 rows.
  ASSERT_TRUE(vr::h264PictureSize(*a.sps, cw, ch, w, h));
  EXPECT_EQ(cw, 1920u);
  EXPECT_EQ(ch, 1080u);  // 1088 less 4 crop units of 2 lines
  EXPECT_EQ(w, 1920u);
  EXPECT_EQ(h, 1088u);
  H265Sets b;
  ASSERT_TRUE(b.vps && b.sps && b.pps);
  EXPECT_EQ(b.fault(), "");
}

TEST(ParameterSetRange, H264FieldsOutsideTheirRangeAreNamed) {
  // `named` is the complete expected message, including the offending value. `damage` changes
  // fields after parsing, so a value derived from such a field keeps what the parser gave it
  // unless the case sets it too.
  struct Case {
    const char* named;
    std::function<void(SPS&, PPS&)> damage;
  };
  // Many values sit just past a limit, such as 26 and -27 around the 8-bit QP range of -26 to 25.
  // The bottom crop of 544 units of 2 lines removes all 1088 coded lines. A flag of -1 stands for
  // a field the unit ended before, and is reported that way instead of as a number.
  const Case cases[] = {
      {"seq_parameter_set_id 32", [](SPS& s, PPS& p) { s.seq_parameter_set_id = p.seq_parameter_set_id = 32; }},
      {"chroma_format_idc 4", [](SPS& s, PPS&) { s.chroma_format_idc = 4; }},
      {"bit_depth_luma_minus8 7", [](SPS& s, PPS&) { s.bit_depth_luma_minus8 = 7; }},
      {"bit_depth_chroma_minus8 15", [](SPS& s, PPS&) { s.bit_depth_chroma_minus8 = 15; }},
      {"log2_max_frame_num_minus4 13", [](SPS& s, PPS&) { s.log2_max_frame_num_minus4 = 13; }},
      {"pic_order_cnt_type 3", [](SPS& s, PPS&) { s.pic_order_cnt_type = 3; }},
      {"log2_max_pic_order_cnt_lsb_minus4 -1", [](SPS& s, PPS&) { s.log2_max_pic_order_cnt_lsb_minus4 = -1; }},
      {"max_num_ref_frames 17", [](SPS& s, PPS&) { s.max_num_ref_frames = 17; }},
      {"pic_width_in_mbs_minus1 1055", [](SPS& s, PPS&) { s.pic_width_in_mbs_minus1 = 1055; }},
      {"pic_height_in_map_units_minus1 1100", [](SPS& s, PPS&) { s.pic_height_in_map_units_minus1 = 1100; }},
      {"pic_height_in_map_units_minus1 199", [](SPS& s, PPS&) {  // 1000 x 200 macroblocks
         // Each side alone is below the values refused in the two cases above. It is the product,
         // 1000 x 200 = 200000 macroblocks, that is too large, and the height is the field named.
         s.pic_width_in_mbs_minus1 = 999;
         s.pic_height_in_map_units_minus1 = 199;
       }},
      {"frame cropping", [](SPS& s, PPS&) { s.frame_crop_bottom_offset = 544; }},
      {"the unit ends before vui_parameters_present_flag", [](SPS& s, PPS&) { s.vui_parameters_present_flag = -1; }},
      {"pic_parameter_set_id 256", [](SPS&, PPS& p) { p.pic_parameter_set_id = 256; }},
      {"seq_parameter_set_id of the picture parameter set 1", [](SPS&, PPS& p) { p.seq_parameter_set_id = 1; }},
      {"num_slice_groups_minus1 8", [](SPS&, PPS& p) { p.num_slice_groups_minus1 = 8; }},
      {"num_ref_idx_l0_default_active_minus1 32", [](SPS&, PPS& p) { p.num_ref_idx_l0_active_minus1 = 32; }},
      {"weighted_bipred_idc 3", [](SPS&, PPS& p) { p.weighted_bipred_idc = 3; }},
      {"pic_init_qp_minus26 26", [](SPS&, PPS& p) { p.pic_init_qp_minus26 = 26; }},
      {"pic_init_qp_minus26 -27", [](SPS&, PPS& p) { p.pic_init_qp_minus26 = -27; }},
      {"chroma_qp_index_offset 13", [](SPS&, PPS& p) { p.chroma_qp_index_offset = 13; }},
      {"the unit ends before redundant_pic_cnt_present_flag", [](SPS&, PPS& p) { p.redundant_pic_cnt_present_flag = -1; }},
  };
  for (const auto& c : cases) {
    // New sets for each case keep the damage from adding up; otherwise an earlier fault would be
    // reported in place of the one expected.
    H264Sets sets;
    c.damage(*sets.sps, *sets.pps);
    EXPECT_EQ(sets.fault(), c.named);
  }
  // Ten-bit luma widens the range of the initial QP.
  H264Sets deep;
  deep.sps->bit_depth_luma_minus8 = 2;
  // The offset is 6 per extra bit, so 2 extra bits give 12. It has to be set by hand because
  // changing the bit depth after parsing does not recompute it. The lowest initial QP becomes -(26
  // + 12) = -38, exactly the value used below.
  deep.sps->QpBdOffsetY = 12;
  deep.pps->pic_init_qp_minus26 = -38;
  EXPECT_EQ(deep.fault(), "");
  // Behind scaling lists the fields are not read faithfully: not judged.
  H264Sets lists;
  lists.sps->seq_scaling_matrix_present_flag = 1;
  // The table above has 13 refused for this field, so 40 passing here shows that the scaling
  // matrix flag switches the check off.
  lists.sps->log2_max_frame_num_minus4 = 40;
  EXPECT_EQ(lists.fault(), "");
}

TEST(ParameterSetRange, H265FieldsOutsideTheirRangeAreNamed) {
  struct Case {
    const char* named;
    std::function<void(VPS_265&, SPS_265&, PPS_265&)> damage;
  };
  // Some values are legal alone and fail against another field or set. A width of 324 is no
  // multiple of the 8-sample minimum coding block (40 x 8 + 4). One extra sub-layer in the SPS
  // exceeds what the VPS declares. A merge level of 5 + 2 = 7 means 128 samples, more than the
  // 64-sample coding tree block. The reserved VPS field is printed in decimal: 0xFEFF is 65279.
  const Case cases[] = {
      {"NAL unit header", [](VPS_265& v, SPS_265&, PPS_265&) { v.NTempID = 0; }},
      {"vps_max_sub_layers_minus1 7", [](VPS_265& v, SPS_265&, PPS_265&) { v.max_sub_layers_minus1 = 7; }},
      {"vps_reserved_0xffff_16bits 65279", [](VPS_265& v, SPS_265&, PPS_265&) { v.reserved_0xffff_16bits = 0xFEFF; }},
      {"NAL unit header", [](VPS_265&, SPS_265& s, PPS_265&) { s.NLayerId = 1; }},
      {"sps_video_parameter_set_id 3", [](VPS_265&, SPS_265& s, PPS_265&) { s.video_parameter_set_id = 3; }},
      {"sps_max_sub_layers_minus1 1", [](VPS_265&, SPS_265& s, PPS_265&) { s.max_sub_Layers_minus1 = 1; }},
      {"pic_width_in_luma_samples 17000", [](VPS_265&, SPS_265& s, PPS_265&) { s.pic_width_in_luma_samples = 17000; }},
      {"log2_min_luma_coding_block_size_minus3 0", [](VPS_265&, SPS_265& s, PPS_265&) { s.pic_width_in_luma_samples = 324; }},
      {"conformance window", [](VPS_265&, SPS_265& s, PPS_265&) {
         s.conformance_window_flag = 1;
         // In 4:2:0 a horizontal unit is 2 luma samples, so (80 + 80) x 2 = 320 removes the whole
         // width. The vertical offsets are zeroed so that the width alone causes the fault.
         s.conf_win_left_offset = s.conf_win_right_offset = 80;
         s.conf_win_top_offset = s.conf_win_bottom_offset = 0;
       }},
      {"bit_depth_luma_minus8 9", [](VPS_265&, SPS_265& s, PPS_265&) { s.bit_depth_luma_minus8 = 9; }},
      {"bit_depth_chroma_minus8 -1", [](VPS_265&, SPS_265& s, PPS_265&) { s.bit_depth_chroma_minus8 = -1; }},
      {"log2_max_pic_order_cnt_lsb_minus4 13", [](VPS_265&, SPS_265& s, PPS_265&) { s.log2_max_pic_order_cnt_lsb_minus4 = 13; }},
      {"log2_diff_max_min_luma_coding_block_size 4", [](VPS_265&, SPS_265& s, PPS_265&) { s.log2_diff_max_min_luma_coding_block_size = 4; }},
      {"log2_min_luma_transform_block_size_minus2 1", [](VPS_265&, SPS_265& s, PPS_265&) { s.log2_min_luma_transform_block_size_minus2 = 1; }},
      {"max_transform_hierarchy_depth_intra 9", [](VPS_265&, SPS_265& s, PPS_265&) { s.max_transform_hierarchy_depth_intra = 9; }},
      {"num_short_term_ref_pic_sets 65", [](VPS_265&, SPS_265& s, PPS_265&) { s.num_short_term_ref_pic_sets = 65; }},
      {"pps_pic_parameter_set_id 64", [](VPS_265&, SPS_265&, PPS_265& p) { p.pic_parameter_set_id = 64; }},
      {"pps_seq_parameter_set_id 2", [](VPS_265&, SPS_265&, PPS_265& p) { p.seq_parameter_set_id = 2; }},
      {"num_ref_idx_l1_default_active_minus1 15", [](VPS_265&, SPS_265&, PPS_265& p) { p.num_ref_idx_l1_default_active_minus1 = 15; }},
      {"init_qp_minus26 -27", [](VPS_265&, SPS_265&, PPS_265& p) { p.init_qp_minus26 = -27; }},
      {"pps_cr_qp_offset -13", [](VPS_265&, SPS_265&, PPS_265& p) { p.cr_qp_offset = -13; }},
      {"num_tile_rows_minus1 4", [](VPS_265&, SPS_265&, PPS_265& p) {
         p.tiles_enabled_flag = 1;
         p.num_tile_columns_minus1 = 1;
         // The block count rounds up: 240 / 64 = 3.75 gives 4 rows, too few for 5 tile rows. Two
         // tile columns fit into the 5 blocks of the width, so the rows are what gets named.
         p.num_tile_rows_minus1 = 4;  // 240 lines are 4 coding tree blocks of 64
       }},
      {"log2_parallel_merge_level_minus2 5", [](VPS_265&, SPS_265&, PPS_265& p) { p.log2_parallel_merge_level_minus2 = 5; }},
  };
  for (const auto& c : cases) {
    H265Sets sets;
    // Both the damage function and fault() dereference all three pointers, so a failed parse must
    // end the test here.
    ASSERT_TRUE(sets.vps && sets.sps && sets.pps);
    c.damage(*sets.vps, *sets.sps, *sets.pps);
    EXPECT_EQ(sets.fault(), c.named);
  }
}

// Whole units of x264: with VUI and the 00 00 03 of emulation prevention;
// with HRD parameters; High 4:4:4 with a picture scaling matrix and 8x8
// transforms; a picture scaling matrix (cqm) in 4:2:0.
struct Unit {
  const char* name;
  // Both units begin at the NAL header byte, without a start code. They must stay paired, since
  // the PPS is parsed with the chroma format of the SPS beside it.
  Bytes sps, pps;
};
// The first entry is also used by index: the bit flip count and the aspect ratio check below
// depend on its exact bytes, so new units belong after it.
const Unit kUnits[] = {
    {"VUI and emulation prevention",
     {0x67, 0x64, 0x00, 0x0D, 0xAC, 0xD9, 0x41, 0x41, 0xFB, 0x01, 0x10, 0x00, 0x00, 0x03, 0x00, 0x10, 0x00,
      0x00, 0x03, 0x03, 0x20, 0xF1, 0x42, 0x99, 0x60},
     {0x68, 0xEF, 0x8F, 0xCB}},
    {"HRD parameters",
     {0x67, 0x64, 0x00, 0x1E, 0xAC, 0xD9, 0x40, 0xA0, 0x3D, 0xB0, 0x11, 0x00, 0x00, 0x03, 0x03, 0xE9, 0x00, 0x00,
      0xEA, 0x60, 0x62, 0x60, 0x00, 0xF4, 0x24, 0x00, 0x1E, 0x84, 0xE4, 0xC3, 0x00, 0x78, 0xB1, 0x6C, 0xB0},
     {0x68, 0xEB, 0xEC, 0xB2, 0x2C}},
    {"High 4:4:4 with scaling matrix",
     {0x67, 0xF4, 0x00, 0x1E, 0x91, 0x9B, 0x28, 0x14, 0x07, 0xB6, 0x02, 0x20, 0x00, 0x00, 0x7D, 0x20, 0x00, 0x1D,
      0x4C, 0x01, 0xE2, 0xC5, 0xB2, 0xC0},
     {0x68, 0xEB, 0xE3, 0xC4, 0x4C, 0x00, 0x04, 0x40}},
    {"4:2:0 with scaling matrix",
     {0x67, 0x64, 0x00, 0x0B, 0xAC, 0xD9, 0x42, 0xC4, 0xEC, 0x04, 0x40, 0x00, 0x00, 0x03, 0x00, 0x40, 0x00, 0x00,
      0x0C, 0x83, 0xC5, 0x0A, 0x65, 0x80},
     {0x68, 0xEB, 0xE3, 0xCB, 0x30, 0x02, 0xC0}},
};

// The PPS syntax needs this value from the SPS: with 8x8 transforms, a picture scaling matrix has
// six 8x8 lists in 4:4:4 and two in the other formats. Returns -1 if the SPS does not parse.
int32_t chromaOf(const Bytes& sps) {
  auto s = SPS::initSPSWithBytes(sps.data(), static_cast<uint32_t>(sps.size()));
  return s ? s->chroma_format_idc : -1;
}

TEST(ParameterSetRange, H264UnitsEndWhereTheirSyntaxEnds) {
  for (const auto& u : kUnits) {
    SCOPED_TRACE(u.name);
    EXPECT_EQ(vr::h264SpsSyntaxFault(u.sps.data(), u.sps.size()), "");
    EXPECT_EQ(vr::h264PpsSyntaxFault(u.pps.data(), u.pps.size(), chromaOf(u.sps)), "");
    // A byte lost, a byte more, or a stop bit moved: the syntax no longer
    // ends at the stop bit.
    Bytes shorter(u.sps.begin(), u.sps.end() - 1);
    Bytes longer = u.sps;
    // The top bit of the added byte becomes the last set bit of the unit, so the stop bit is now
    // found later than the syntax ends.
    longer.push_back(0x80);
    Bytes moved = u.pps;
    // Flipping the lowest bit changes which set bit is last. 0xCB becomes 0xCA and the stop bit
    // lies one place earlier; 0x2C becomes 0x2D and it lies two places later.
    moved.back() = static_cast<uint8_t>(moved.back() ^ 0x01);  // the stop bit cleared
    // Any message will do here, because the field at which a damaged unit stops making sense
    // differs from unit to unit.
    EXPECT_NE(vr::h264SpsSyntaxFault(shorter.data(), shorter.size()), "");
    EXPECT_NE(vr::h264SpsSyntaxFault(longer.data(), longer.size()), "");
    EXPECT_NE(vr::h264PpsSyntaxFault(moved.data(), moved.size(), chromaOf(u.sps)), "");
  }
  // Most single bit flips of a unit shift every field behind them; count
  // those that the syntax check finds in the first unit.
  int found = 0, flips = 0;
  const Bytes& sps = kUnits[0].sps;
  // Starts behind the NAL header, profile, constraint and level bytes. These have fixed widths, so
  // a flipped bit there does not change the length of a field. The remaining 21 of 25 bytes give
  // 168 flips.
  for (size_t i = 4; i < sps.size(); ++i)
    for (int bit = 0; bit < 8; ++bit) {
      // A fresh copy for each trial, so that exactly one bit differs from the intact unit.
      Bytes b = sps;
      b[i] = static_cast<uint8_t>(b[i] ^ (1 << bit));
      ++flips;
      found += !vr::h264SpsSyntaxFault(b.data(), b.size()).empty();
    }
  // At least 60 percent must be found, compared in whole numbers: with 168 flips that takes 101. A
  // flip that leaves all field lengths and ranges valid cannot be noticed by syntax, so 100
  // percent is not expected.
  EXPECT_GE(found * 10, flips * 6) << found << " of " << flips;
  std::printf("[ figures  ] single bit flips of an x264 SPS found by its syntax: %d of %d\n", found, flips);
  // Values outside the VUI's ranges.
  Bytes aspect = sps;
  aspect[9] = static_cast<uint8_t>(aspect[9] ^ 0x40);  // aspect_ratio_idc 1 -> 17
  // aspect_ratio_idc has a fixed width of 8 bits, so changing it moves nothing behind it. The unit
  // still has its old length, and the range check has to report the value.
  EXPECT_EQ(vr::h264SpsSyntaxFault(aspect.data(), aspect.size()), "aspect_ratio_idc out of range");
}

}  // namespace

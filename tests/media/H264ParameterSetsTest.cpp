/*
 * Decodes H.264 SPS and PPS units held as byte vectors and compares the parsed syntax elements,
 * and the sizes derived from them, with fixed values. Two shared example units serve as the normal
 * case and, cut to a prefix, as the truncated one; H264BitWriter builds streams for profiles and
 * sizes the examples do not cover. The lengths passed in count the NAL header byte. In the results
 * -1 marks a syntax element that was not read, so a test can tell an absent field from one read or
 * inferred as 0.
 */
#include <gtest/gtest.h>

#include <climits>

#include "H264TestUnits.h"
#include "media/codec/PPS.h"
#include "media/codec/SPS.h"

namespace {

using vr::test::H264BitWriter;
using vr::test::kExamplePPS;
using vr::test::kExampleSPS;

// The values can be traced from the bytes after the four-byte header. AC is 1 010 1 1 0 0: set id
// 0, chroma_format_idc 1, both bit depths 0, two clear flags. D9 starts 1 1 011: frame number
// length 0, POC type 0, POC LSB length 2.
TEST(H264ParameterSets, HighProfileExample) {
  auto s = SPS::initSPSWithBytes(kExampleSPS.data(), uint32_t(kExampleSPS.size()));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->profile_idc, 100);
  EXPECT_EQ(s->level_idc, 40);
  EXPECT_EQ(s->seq_parameter_set_id, 0);
  EXPECT_EQ(s->chroma_format_idc, 1);
  EXPECT_EQ(s->separate_colour_plane_flag, 0);
  EXPECT_EQ(s->bit_depth_luma_minus8, 0);
  EXPECT_EQ(s->bit_depth_chroma_minus8, 0);
  EXPECT_EQ(s->qpprime_y_zero_transform_bypass_flag, 0);
  EXPECT_EQ(s->seq_scaling_matrix_present_flag, 0);
  EXPECT_EQ(s->log2_max_frame_num_minus4, 0);
  EXPECT_EQ(s->pic_order_cnt_type, 0);
  EXPECT_EQ(s->log2_max_pic_order_cnt_lsb_minus4, 2);
  EXPECT_EQ(s->max_num_ref_frames, 4);
  EXPECT_EQ(s->gaps_in_frame_num_value_allowed_flag, 0);
  EXPECT_EQ(s->pic_width_in_mbs_minus1, 119);
  EXPECT_EQ(s->pic_height_in_map_units_minus1, 67);
  EXPECT_EQ(s->frame_mbs_only_flag, 1);
  EXPECT_EQ(s->mb_adaptive_frame_field_flag, 0);
  EXPECT_EQ(s->direct_8x8_inference_flag, 1);
  EXPECT_EQ(s->frame_cropping_flag, 1);
  EXPECT_EQ(s->frame_crop_left_offset, 0);
  EXPECT_EQ(s->frame_crop_right_offset, 0);
  EXPECT_EQ(s->frame_crop_top_offset, 0);
  // In a frame-only 4:2:0 stream one vertical crop unit is 2 luma rows, so 4 units take 8 rows off
  // the coded 68 * 16 = 1088 and leave 1080.
  EXPECT_EQ(s->frame_crop_bottom_offset, 4);
  EXPECT_EQ(s->vui_parameters_present_flag, 1);
  EXPECT_EQ(s->ChromaArrayType, 1);
  EXPECT_EQ(s->BitDepthY, 8);
  EXPECT_EQ(s->BitDepthC, 8);
  EXPECT_EQ(s->QpBdOffsetY, 0);
  EXPECT_EQ(s->QpBdOffsetC, 0);
  EXPECT_EQ(s->SubWidthC, 2);
  EXPECT_EQ(s->SubHeightC, 2);
  EXPECT_EQ(s->MbWidthC, 8);
  EXPECT_EQ(s->MbHeightC, 8);
  // 256 luma samples * 8 bits plus 2 chroma blocks * 8 * 8 samples * 8 bits: 2048 + 1024.
  EXPECT_EQ(s->RawMbBits, 3072);
  // 2^(0 + 4); the POC limit below is likewise 2^(2 + 4) = 64.
  EXPECT_EQ(s->MaxFrameNum, 16);
  EXPECT_EQ(s->MaxPicOrderCntLsb, 64);
  EXPECT_EQ(s->PicWidthInMbs, 120);
  EXPECT_EQ(s->PicWidthInSamplesL, 1920);
  EXPECT_EQ(s->PicWidthInSamplesC, 960);
  EXPECT_EQ(s->PicHeightInMapUnits, 68);
  EXPECT_EQ(s->PicSizeInMapUnits, 8160);
  EXPECT_EQ(s->FrameHeightInMbs, 68);
}

// Main profile, pic_order_cnt_type 2, interlaced with MBAFF.
TEST(H264ParameterSets, MainProfileInfersChromaAndBitDepth) {
  H264BitWriter w;
  w.u(0x67, 8).u(77, 8).u(0, 8).u(30, 8);
  // Profile 77 carries no chroma format or bit depth fields, so log2_max_frame_num_minus4 directly
  // follows the set id. POC type 2 adds no fields of its own either; an extra element here would
  // shift every later read.
  w.ue(0).ue(0).ue(2).ue(1).u(0, 1).ue(19).ue(14).u(0, 1).u(1, 1).u(1, 1).u(0, 1).u(0, 1).pad(0, 2);
  const auto b = w.data();
  auto s = SPS::initSPSWithBytes(b.data(), uint32_t(b.size()));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->profile_idc, 77);
  EXPECT_EQ(s->chroma_format_idc, 1);
  EXPECT_EQ(s->bit_depth_luma_minus8, 0);
  EXPECT_EQ(s->bit_depth_chroma_minus8, 0);
  // Unlike the chroma format and bit depths above, this flag gets no inferred value and keeps the
  // unread mark.
  EXPECT_EQ(s->qpprime_y_zero_transform_bypass_flag, -1);
  EXPECT_EQ(s->BitDepthY, 8);
  EXPECT_EQ(s->BitDepthC, 8);
  EXPECT_EQ(s->pic_order_cnt_type, 2);
  EXPECT_EQ(s->log2_max_pic_order_cnt_lsb_minus4, -1);
  EXPECT_EQ(s->MaxPicOrderCntLsb, 0);
  EXPECT_EQ(s->max_num_ref_frames, 1);
  EXPECT_EQ(s->frame_mbs_only_flag, 0);
  EXPECT_EQ(s->mb_adaptive_frame_field_flag, 1);
  EXPECT_EQ(s->PicHeightInMapUnits, 15);
  // A map unit of an interlaced stream spans two macroblock rows: (2 - 0) * 15 = 30.
  EXPECT_EQ(s->FrameHeightInMbs, 30);
  EXPECT_EQ(s->PicWidthInSamplesL, 320);
  EXPECT_EQ(s->frame_cropping_flag, 0);
  EXPECT_EQ(s->frame_crop_bottom_offset, -1);
  EXPECT_EQ(s->vui_parameters_present_flag, 0);
}

// The stream has no chroma_format_idc, so the 0 expected below comes from the profile number alone
// and not from a read; the chroma sizes then follow from it.
TEST(H264ParameterSets, Profile183IsMonochrome) {
  H264BitWriter w;
  w.u(0x67, 8).u(183, 8).u(0, 8).u(30, 8);
  w.ue(0).ue(0).ue(0).ue(0).ue(1).u(0, 1).ue(9).ue(9).u(1, 1).u(1, 1).u(0, 1).u(0, 1).pad(0, 2);
  const auto b = w.data();
  auto s = SPS::initSPSWithBytes(b.data(), uint32_t(b.size()));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->chroma_format_idc, 0);
  EXPECT_EQ(s->ChromaArrayType, 0);
  EXPECT_EQ(s->SubWidthC, -1);
  EXPECT_EQ(s->SubHeightC, -1);
  EXPECT_EQ(s->MbWidthC, 0);
  EXPECT_EQ(s->MbHeightC, 0);
  // Without chroma only the 256 luma samples count towards the macroblock size.
  EXPECT_EQ(s->RawMbBits, 256 * s->BitDepthY);
  EXPECT_EQ(s->PicWidthInSamplesC, 0);
}

// Checks the two static helpers on their own, including combinations such as 1/1 and 7/0 that have
// no defined subsampling. Where a chroma block exists its size is 16 divided by the subsampling
// factor, for example 16 / 2 = 8 wide and 16 / 1 = 16 high for format 2.
TEST(H264ParameterSets, SubWidthTable) {
  struct Case {
    int32_t chroma, separate, subW, subH, mbW, mbH;
  } cases[] = {{0, 0, -1, -1, 0, 0}, {1, 0, 2, 2, 8, 8}, {2, 0, 2, 1, 8, 16},
               {3, 0, 1, 1, 16, 16}, {3, 1, -1, -1, 0, 0}, {1, 1, 0, 0, 0, 0},
               {7, 0, 0, 0, 0, 0}};
  for (const Case& c : cases) {
    // The block sizes start at 5, a value no row expects, so a helper that left them untouched
    // would fail the rows that want 0.
    int32_t w = 0, h = 0, mw = 5, mh = 5;
    SPS::setSubWidthC(w, h, c.chroma, c.separate);
    // Takes the factors the previous call has just produced, so the two calls must stay in this
    // order.
    SPS::setMbWidthC(mw, mh, w, h, c.chroma, c.separate);
    EXPECT_EQ(w, c.subW) << c.chroma << "/" << c.separate;
    EXPECT_EQ(h, c.subH) << c.chroma << "/" << c.separate;
    EXPECT_EQ(mw, c.mbW) << c.chroma << "/" << c.separate;
    EXPECT_EQ(mh, c.mbH) << c.chroma << "/" << c.separate;
  }
}

// The run-out rule: a field whose read runs out keeps its initial value, the
// reads after it store nothing, and the inferences still run.
TEST(H264ParameterSets, TruncatedSpsKeepsUnreadFields) {
  // Six bytes end inside max_num_ref_frames: the last bits of D9 are 001, and the code still needs
  // two more. The field before it is complete and keeps its value 2.
  auto s = SPS::initSPSWithBytes(kExampleSPS.data(), 6);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->log2_max_pic_order_cnt_lsb_minus4, 2);
  EXPECT_EQ(s->max_num_ref_frames, -1);
  EXPECT_EQ(s->pic_width_in_mbs_minus1, -1);
  EXPECT_EQ(s->frame_mbs_only_flag, -1);
  EXPECT_EQ(s->vui_parameters_present_flag, -1);
  // Inferred as 0 even though frame_mbs_only_flag itself was never read.
  EXPECT_EQ(s->mb_adaptive_frame_field_flag, 0);
  EXPECT_EQ(s->MaxFrameNum, 16);
  // The unread -1 plus 1 gives 0, and the heights below become 0 in the same way.
  EXPECT_EQ(s->PicWidthInMbs, 0);
  EXPECT_EQ(s->PicHeightInMapUnits, 0);
  EXPECT_EQ(s->FrameHeightInMbs, 0);
}

TEST(H264ParameterSets, TooShortForTheHeaderGivesNoObject) {
  // Fewer than four bytes cannot hold the NAL header, profile, constraint and level bytes.
  for (uint32_t n = 0; n < 4; ++n) EXPECT_FALSE(SPS::initSPSWithBytes(kExampleSPS.data(), n)) << n;
  EXPECT_FALSE(SPS::initSPSWithBytes(nullptr, 12));
  EXPECT_FALSE(PPS::initPPSWithBytes(kExamplePPS.data(), 0));
  // The header alone: no field to read.
  EXPECT_FALSE(PPS::initPPSWithBytes(kExamplePPS.data(), 1));
  // One byte after the header is enough for an object, even though the PPS is incomplete.
  EXPECT_TRUE(PPS::initPPSWithBytes(kExamplePPS.data(), 2));
  // Four bytes: the header only, every parsed field unread.
  auto s = SPS::initSPSWithBytes(kExampleSPS.data(), 4);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->profile_idc, 100);
  EXPECT_EQ(s->seq_parameter_set_id, -1);
}

// Sizes near 2^31 macroblocks wrap in 32 bits instead of overflowing (the
// sanitizer build checks that no signed overflow happens).
TEST(H264ParameterSets, HugePictureSizesDoNotOverflow) {
  H264BitWriter w;
  w.u(0x67, 8).u(66, 8).u(0, 8).u(30, 8);
  // The two large codes are the width and height minus one. The second exceeds INT32_MAX, so it is
  // held as a negative number.
  w.ue(0).ue(0).ue(2).ue(1).u(0, 1).ue(0x7FFFFFFF).ue(0xFFFFFFFE).u(0, 1).u(0, 1).u(0, 1).u(0, 1)
      .pad(0, 2);
  const auto b = w.data();
  auto s = SPS::initSPSWithBytes(b.data(), uint32_t(b.size()));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->pic_width_in_mbs_minus1, INT32_MAX);
  EXPECT_EQ(s->PicWidthInMbs, INT32_MIN);
  EXPECT_EQ(s->pic_height_in_map_units_minus1, -2);
  EXPECT_EQ(s->PicHeightInMapUnits, -1);
  // INT32_MIN * -1 is 2^31, which wraps back to INT32_MIN.
  EXPECT_EQ(s->PicSizeInMapUnits, INT32_MIN);
  EXPECT_EQ(s->FrameHeightInMbs, -2);
}

TEST(H264ParameterSets, PpsExample) {
  auto p = PPS::initPPSWithBytes(kExamplePPS.data(), uint32_t(kExamplePPS.size()));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->pic_parameter_set_id, 0);
  EXPECT_EQ(p->seq_parameter_set_id, 0);
  EXPECT_EQ(p->entropy_coding_mode_flag, 1);
  EXPECT_EQ(p->pic_order_present_flag, 0);
  EXPECT_EQ(p->num_slice_groups_minus1, 0);
  EXPECT_EQ(p->num_ref_idx_l0_active_minus1, 2);
  EXPECT_EQ(p->num_ref_idx_l1_active_minus1, 0);
  EXPECT_EQ(p->weighted_pred_flag, 1);
  EXPECT_EQ(p->weighted_bipred_idc, 2);
  EXPECT_EQ(p->pic_init_qp_minus26, 0);
  EXPECT_EQ(p->pic_init_qs_minus26, 0);
  // The signed code is 00101, spread over the end of EC and the start of B2: code number 4, and
  // even code numbers map to negative values, so -4 / 2 = -2.
  EXPECT_EQ(p->chroma_qp_index_offset, -2);
  EXPECT_EQ(p->deblocking_filter_control_present_flag, 1);
  EXPECT_EQ(p->constrained_intra_pred_flag, 0);
  EXPECT_EQ(p->redundant_pic_cnt_present_flag, 0);
}

TEST(H264ParameterSets, TruncatedPpsKeepsUnreadFields) {
  auto p = PPS::initPPSWithBytes(kExamplePPS.data(), 2);  // 68 EB
  ASSERT_TRUE(p);
  EXPECT_EQ(p->pic_parameter_set_id, 0);
  EXPECT_EQ(p->seq_parameter_set_id, 0);
  EXPECT_EQ(p->entropy_coding_mode_flag, 1);
  EXPECT_EQ(p->pic_order_present_flag, 0);
  EXPECT_EQ(p->num_slice_groups_minus1, 0);
  // EB is 1 1 1 0 1 011, so this code ends on the last available bit. A read that just fits is
  // stored; only the next one runs out.
  EXPECT_EQ(p->num_ref_idx_l0_active_minus1, 2);
  EXPECT_EQ(p->num_ref_idx_l1_active_minus1, -1);  // runs into the end
  EXPECT_EQ(p->redundant_pic_cnt_present_flag, -1);
}

}  // namespace

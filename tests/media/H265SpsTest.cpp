// The H.265 sequence parameter set, its parameter-set-id search
// against the expected picture size, and the derived CTB counts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "H265BitWriter.h"
#include "H265TestUnits.h"
#include "media/codec/SPS_265.h"
#include "media/codec/UeSeNumCode.h"

namespace {

using vr::test::ExactBytes;
using vr::test::SpsSpec;

std::shared_ptr<SPS_265> parse(const std::vector<uint8_t>& unit, uint32_t w, uint32_t h,
                               size_t n = SIZE_MAX) {
  ExactBytes b(unit, n);
  return SPS_265::initSPS265WithBytes(b.get(), b.size, w, h);
}

TEST(H265Sps, ExpectedSizeTable) {
  const struct {
    uint64_t width, height;
    bool object;
  } cases[] = {
      {1920, 1080, true},  {1920, 1088, true},  {1920, 2159, true}, {3839, 1080, true},
      {1920, 2160, false}, {1920, 1079, false}, {3840, 1080, false}, {1919, 1080, false},
  };
  for (const auto& c : cases) {
    SpsSpec spec;
    spec.width = c.width;
    spec.height = c.height;
    auto sps = parse(spec.build(), 1920, 1080);
    EXPECT_EQ(bool(sps), c.object) << c.width << "x" << c.height;
    if (sps) {
      EXPECT_EQ(sps->pic_width_in_luma_samples, int32_t(c.width));
      EXPECT_EQ(sps->pic_height_luma_samples, int32_t(c.height));
      EXPECT_EQ(sps->width, 1920u);
      EXPECT_EQ(sps->height, 1080u);
    }
  }
}

TEST(H265Sps, FieldsAfterProfileTierLevelAreFoundThroughEmulationPrevention) {
  SpsSpec spec;  // Main profile, no sub-layers, 1920 x 1080
  const auto unit = spec.build();
  ASSERT_EQ(unit[0], 0x42);
  ASSERT_EQ(unit[1], 0x01);
  ASSERT_EQ(unit[2], 0x01);
  // sps_seq_parameter_set_id ue "1" and chroma_format_idc ue "010" at byte 18.
  ASSERT_EQ(unit[18] >> 4, 0xA);

  // The scan from start 3: the pair read at 3 ends in byte 10, the pair at 11
  // ends in byte 17, so the third pair is read at byte 18.
  vr::BitPosition p(uint32_t(unit.size()), 3, 0);
  EXPECT_GT(UeSeNumCode::getUEVCodeNumFromBytes(unit.data(), p), 15u);
  UeSeNumCode::getUEVCodeNumFromBytes(unit.data(), p);
  EXPECT_EQ(p.bytePosition, 10u);
  p = vr::BitPosition(uint32_t(unit.size()), 11, 0);
  EXPECT_GT(UeSeNumCode::getUEVCodeNumFromBytes(unit.data(), p), 15u);
  UeSeNumCode::getUEVCodeNumFromBytes(unit.data(), p);
  EXPECT_EQ(p.bytePosition, 17u);

  auto sps = parse(unit, 1920, 1080);
  ASSERT_TRUE(sps);
  EXPECT_EQ(sps->NALType, 33u);
  EXPECT_EQ(sps->NTempID, 1u);
  EXPECT_EQ(sps->video_parameter_set_id, 0);
  EXPECT_EQ(sps->max_sub_Layers_minus1, 0);
  EXPECT_EQ(sps->temporal_id_nesting_flag, 1);
  EXPECT_EQ(sps->seq_parameter_set_id, 0);
  EXPECT_EQ(sps->chroma_format_idc, 1);
  EXPECT_EQ(sps->seperate_color_plane_flag, 0);
  EXPECT_EQ(sps->chromaArrayType, 1);
  EXPECT_EQ(sps->pic_width_in_luma_samples, 1920);
  EXPECT_EQ(sps->pic_height_luma_samples, 1080);
  // The fields after the search are read in step.
  EXPECT_EQ(sps->conformance_window_flag, 0);
  EXPECT_EQ(sps->log2_max_pic_order_cnt_lsb_minus4, 4);
  EXPECT_EQ(sps->sub_layer_ordering_info_present_flag, 1);
  EXPECT_EQ(sps->log2_diff_max_min_luma_coding_block_size, 3);
  EXPECT_EQ(sps->max_transform_hierarchy_depth_intra, 2);
  EXPECT_EQ(sps->amp_enabled_flag, 1);
  EXPECT_EQ(sps->sample_adaptive_offset_enabled_flag, 1);
  EXPECT_EQ(sps->pcm_enabled_flag, 0);
  EXPECT_EQ(sps->num_short_term_ref_pic_sets, 0);
  EXPECT_EQ(sps->long_term_ref_pics_present_flag, 0);
  EXPECT_EQ(sps->num_long_term_ref_pics_sps, -1);
  EXPECT_EQ(sps->sps_temporal_mvp_enabled_flag, 1);
  EXPECT_EQ(sps->strong_intra_smoothing_enabled_flag, 1);
  EXPECT_EQ(sps->vui_parameters_present_flag, 0);
  EXPECT_EQ(sps->sps_extension_present_flag, 0);
  // Measured against 960 x 540 (1920 / 960 = 2) or 1920 x 2160 it matches no start.
  EXPECT_FALSE(parse(unit, 960, 540));
  EXPECT_FALSE(parse(unit, 1920, 2160));
}

TEST(H265Sps, SubLayerFlagsMoveTheFieldsAfterProfileTierLevel) {
  SpsSpec spec;
  spec.maxSubLayersMinus1 = 1;
  spec.ptl.push_back(0x00);  // sub_layer_profile/level_present_flag and reserved_zero_2bits
  spec.ptl.push_back(0x00);
  spec.width = 1280;
  spec.height = 720;
  const auto unit = spec.build();
  ASSERT_EQ(unit[20] >> 4, 0xA);
  auto sps = parse(unit, 1280, 720);
  ASSERT_TRUE(sps);
  EXPECT_EQ(sps->max_sub_Layers_minus1, 1);
  EXPECT_EQ(sps->seq_parameter_set_id, 0);
  EXPECT_EQ(sps->chroma_format_idc, 1);
  EXPECT_EQ(sps->pic_width_in_luma_samples, 1280);
  EXPECT_EQ(sps->pic_height_luma_samples, 720);
  // Starts 3 to 19 are rejected: the unit cut to end just before the size
  // fields of byte 20 matches nothing.
  EXPECT_FALSE(parse(unit, 1280, 720, 21));
  EXPECT_EQ(sps->PicWidthInCtbsY, 20);
  EXPECT_EQ(sps->PicHeightInCtbsY, 12);
  EXPECT_EQ(sps->picSizeInCtbsY, 240);
}

TEST(H265Sps, SubLayerOrderingTriples) {
  // Wrongly counted triples would shift log2_min_luma_coding_block_size_minus3
  // and everything after it; 5 and 1 are values the triples never hold.
  const struct {
    uint32_t maxSub, flag;
  } cases[] = {{0, 0}, {0, 1}, {2, 1}, {2, 0}, {7, 1}};
  for (const auto& c : cases) {
    SpsSpec spec;
    spec.maxSubLayersMinus1 = c.maxSub;
    if (c.maxSub > 0) spec.ptl.insert(spec.ptl.end(), {0x00, 0x00});
    spec.orderingInfoPresent = c.flag;
    spec.log2MinCbMinus3 = 1;
    spec.log2DiffMaxMinCb = 2;
    spec.log2MinTbMinus2 = 0;
    spec.log2DiffMaxMinTb = 1;
    auto sps = parse(spec.build(), 1920, 1080);
    ASSERT_TRUE(sps) << c.maxSub << "/" << c.flag;
    EXPECT_EQ(sps->sub_layer_ordering_info_present_flag, int32_t(c.flag));
    EXPECT_EQ(sps->log2_min_luma_coding_block_size_minus3, 1);
    EXPECT_EQ(sps->log2_diff_max_min_luma_coding_block_size, 2);
    EXPECT_EQ(sps->log2_diff_max_min_luma_transform_block_size, 1);
    EXPECT_EQ(sps->sps_temporal_mvp_enabled_flag, 1);
  }
}

TEST(H265Sps, LongTermPictureCount) {
  const struct {
    uint64_t count;
    bool object;
  } cases[] = {{0, true}, {1, true}, {32, true}, {33, false}, {0x80000000u, false}};
  for (const auto& c : cases) {
    SpsSpec spec;
    spec.longTermPresent = 1;
    // The writer codes a candidate per count; a huge count gets only its code.
    spec.numLongTermRefPicsSps = c.count > 40 ? 0 : c.count;
    spec.temporalMvp = 0;
    auto unit = spec.build();
    if (c.count > 40) {
      vr::test::H265BitWriter w = vr::test::H265BitWriter::unit(33);
      w.u(0, 4).u(0, 3).u(1, 1);
      for (uint8_t b : spec.ptl) w.u(b, 8);
      w.ue(0).ue(1).ue(1920).ue(1080).u(0, 1).ue(0).ue(0).ue(4).u(1, 1).ue(4).ue(2).ue(5);
      w.ue(0).ue(3).ue(0).ue(3).ue(1).ue(2).u(0, 1).u(1, 1).u(1, 1).u(0, 1).ue(0);
      w.u(1, 1).ue(c.count).trailing();
      unit = w.data();
    }
    auto sps = parse(unit, 1920, 1080);
    EXPECT_EQ(bool(sps), c.object) << c.count;
    if (sps) {
      EXPECT_EQ(sps->num_long_term_ref_pics_sps, int32_t(c.count));
      // The candidates were skipped with their widths: the next flags are in step.
      EXPECT_EQ(sps->sps_temporal_mvp_enabled_flag, 0);
      EXPECT_EQ(sps->strong_intra_smoothing_enabled_flag, 1);
      EXPECT_EQ(sps->vui_parameters_present_flag, 0);
    }
  }
}

TEST(H265Sps, DerivedSizes) {
  const struct {
    uint64_t w, h, minCbMinus3, diff;
    int32_t widthCtbs, heightCtbs, sizeCtbs;
  } cases[] = {
      {1920, 1080, 0, 3, 30, 17, 510}, {1280, 720, 0, 3, 20, 12, 240},
      {1920, 1088, 1, 1, 60, 34, 2040}, {320, 240, 0, 1, 20, 15, 300},
      {1920, 1080, 28, 0, 0, 0, -1},   // CtbLog2SizeY 31: not derived
      {1920, 1080, 0, 0x80000000u, 0, 0, -1},  // a negative difference
  };
  for (const auto& c : cases) {
    SpsSpec spec;
    spec.width = c.w;
    spec.height = c.h;
    spec.log2MinCbMinus3 = c.minCbMinus3;
    spec.log2DiffMaxMinCb = c.diff;
    auto sps = parse(spec.build(), uint32_t(c.w), uint32_t(c.h));
    ASSERT_TRUE(sps) << c.w << "x" << c.h;
    EXPECT_EQ(sps->PicWidthInCtbsY, c.widthCtbs) << c.w << "x" << c.h << " " << c.minCbMinus3;
    EXPECT_EQ(sps->PicHeightInCtbsY, c.heightCtbs);
    EXPECT_EQ(sps->picSizeInCtbsY, c.sizeCtbs);
  }
}

TEST(H265Sps, ExtensionsAbsentStayUnread) {
  SpsSpec spec;
  auto sps = parse(spec.build(), 1920, 1080);
  ASSERT_TRUE(sps);
  EXPECT_EQ(sps->sps_extension_present_flag, 0);
  EXPECT_EQ(sps->sps_range_extension_flag, -1);
  EXPECT_EQ(sps->sps_multilayer_extension_flag, -1);
  EXPECT_EQ(sps->sps_3d_extension_flag, -1);
  EXPECT_EQ(sps->sps_scc_extension_flag, -1);
  EXPECT_EQ(sps->sps_extension_4bits, 0);
  EXPECT_EQ(sps->motion_vector_resolution_control_idc, -1);
  // Not read: PCM and scaling list fields.
  EXPECT_EQ(sps->pcm_sample_bit_depth_luma_minus1, -1);
  EXPECT_EQ(sps->sps_scaling_list_data_present_flag, -1);
  EXPECT_EQ(sps->conf_win_left_offset, -1);
}

TEST(H265Sps, ConformanceWindowAndPcm) {
  SpsSpec spec;
  spec.height = 1088;
  spec.conformanceWindow = true;
  spec.confBottom = 4;
  spec.pcmEnabled = 1;
  spec.scalingListEnabled = 1;
  auto sps = parse(spec.build(), 1920, 1080);
  ASSERT_TRUE(sps);
  EXPECT_EQ(sps->pic_height_luma_samples, 1088);
  EXPECT_EQ(sps->conformance_window_flag, 1);
  EXPECT_EQ(sps->conf_win_left_offset, 0);
  EXPECT_EQ(sps->conf_win_bottom_offset, 4);
  EXPECT_EQ(sps->sps_scaling_list_data_present_flag, 0);
  EXPECT_EQ(sps->pcm_sample_bit_depth_luma_minus1, 7);
  EXPECT_EQ(sps->pcm_sample_bit_depth_chroma_minus1, 7);
  EXPECT_EQ(sps->log2_min_pcm_luma_coding_block_size_minus3, 0);
  EXPECT_EQ(sps->log2_diff_max_min_pcm_luma_coding_block_size, 1);
  EXPECT_EQ(sps->pcm_loop_filter_disabled_flag, 1);
  EXPECT_EQ(sps->num_short_term_ref_pic_sets, 0);
  EXPECT_EQ(sps->sps_temporal_mvp_enabled_flag, 1);
  EXPECT_EQ(sps->PicHeightInCtbsY, 17);
}

TEST(H265Sps, ScreenContentWithPalettePredictors) {
  const struct {
    uint64_t chroma, lumaMinus8, chromaMinus8, nMinus1;
  } cases[] = {{1, 0, 0, 3}, {0, 2, 0, 127}, {3, 0, 4, 0}};
  for (const auto& c : cases) {
    SpsSpec spec;
    spec.chromaFormatIdc = c.chroma;
    spec.bitDepthLumaMinus8 = c.lumaMinus8;
    spec.bitDepthChromaMinus8 = c.chromaMinus8;
    spec.extensionPresent = 1;
    spec.rangeExt = 1;
    spec.sccExt = 1;
    spec.paletteMode = 1;
    spec.numPaletteInitializersMinus1 = c.nMinus1;
    spec.motionVectorResolutionControlIdc = 2;
    auto sps = parse(spec.build(), 1920, 1080);
    ASSERT_TRUE(sps) << c.chroma;
    EXPECT_EQ(sps->sps_range_extension_flag, 1);
    EXPECT_EQ(sps->sps_scc_extension_flag, 1);
    EXPECT_EQ(sps->sps_extension_4bits, 0);
    // Only right when every initializer was skipped with its bit depth.
    EXPECT_EQ(sps->motion_vector_resolution_control_idc, 2) << c.chroma;
    EXPECT_EQ(sps->chromaArrayType, int32_t(c.chroma));
  }
}

TEST(H265Sps, EveryExtensionSkippedInStep) {
  const struct {
    uint32_t range, multilayer, ext3d;
  } cases[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
  for (const auto& c : cases) {
    SpsSpec spec;
    spec.extensionPresent = 1;
    spec.rangeExt = c.range;
    spec.multilayerExt = c.multilayer;
    spec.ext3d = c.ext3d;
    spec.sccExt = 1;
    spec.ext4bits = 0;
    spec.motionVectorResolutionControlIdc = 1;
    auto sps = parse(spec.build(), 1920, 1080);
    ASSERT_TRUE(sps);
    EXPECT_EQ(sps->sps_range_extension_flag, int32_t(c.range));
    EXPECT_EQ(sps->sps_multilayer_extension_flag, int32_t(c.multilayer));
    EXPECT_EQ(sps->sps_3d_extension_flag, int32_t(c.ext3d));
    EXPECT_EQ(sps->motion_vector_resolution_control_idc, 1)
        << c.range << c.multilayer << c.ext3d;
  }
}

TEST(H265Sps, PaletteLoopsEndWhenTheBytesRunOutOrReadNothing) {
  // sps_num_palette_predictor_initializers_minus1 of 2^31 - 2 on a short unit,
  // once with 8-bit samples and once with bit depths that come to 0 bits
  // (bit_depth_*_minus8 of -8): neither may spin through the count.
  for (uint64_t minus8 : {uint64_t(0), uint64_t(0xFFFFFFF8u)}) {
    SpsSpec spec;
    spec.chromaFormatIdc = 0;
    spec.bitDepthLumaMinus8 = minus8;
    spec.bitDepthChromaMinus8 = minus8;
    spec.extensionPresent = 1;
    spec.sccExt = 1;
    spec.paletteMode = 0;
    auto unit = spec.build();
    // Rebuild the tail by hand: palette on, a huge count, no initializer bits.
    vr::test::H265BitWriter w = vr::test::H265BitWriter::unit(33);
    w.u(0, 4).u(0, 3).u(1, 1);
    for (uint8_t b : spec.ptl) w.u(b, 8);
    w.ue(0).ue(0).ue(1920).ue(1080).u(0, 1).ue(minus8).ue(minus8).ue(4).u(1, 1).ue(4).ue(2).ue(5);
    w.ue(0).ue(3).ue(0).ue(3).ue(1).ue(2).u(0, 1).u(1, 1).u(1, 1).u(0, 1).ue(0).u(0, 1);
    w.u(1, 1).u(1, 1).u(0, 1).u(1, 1);  // temporal mvp, strong intra, no VUI, extensions
    w.u(0, 1).u(0, 1).u(0, 1).u(1, 1).u(0, 4);  // scc only
    w.u(0, 1).u(1, 1).ue(7).ue(7).u(1, 1).ue(0x7FFFFFFE);
    w.u(2, 2).u(0, 1).trailing();
    unit = w.data();
    const auto t0 = std::chrono::steady_clock::now();
    auto sps = parse(unit, 1920, 1080);
    const auto elapsed = std::chrono::steady_clock::now() - t0;
    ASSERT_TRUE(sps);
    EXPECT_LT(elapsed, std::chrono::seconds(1));
    if (minus8 == 0) {
      // 8-bit initializers eat the rest of the unit.
      EXPECT_EQ(sps->motion_vector_resolution_control_idc, -1);
    } else {
      // Zero-width initializers read nothing: the next field is in step.
      EXPECT_EQ(sps->bit_depth_luma_minus8, -8);
      EXPECT_EQ(sps->motion_vector_resolution_control_idc, 2);
    }
  }
}

TEST(H265Sps, NoObjectCases) {
  SpsSpec spec;
  const auto unit = spec.build();
  EXPECT_FALSE(parse(unit, 0, 1080));  // an expected size of 0 matches nothing
  EXPECT_FALSE(parse(unit, 1920, 0));
  EXPECT_FALSE(SPS_265::initSPS265WithBytes(nullptr, 40, 1920, 1080));
  for (size_t n = 0; n <= 3; ++n) EXPECT_FALSE(parse(unit, 1920, 1080, n)) << n;
  // The unit cut right after pic_height_in_luma_samples: the position after
  // the search equals the byte count.
  vr::test::H265BitWriter w = vr::test::H265BitWriter::unit(33);
  w.u(0, 4).u(0, 3).u(1, 1);
  for (uint8_t b : spec.ptl) w.u(b, 8);
  w.ue(1).ue(1).ue(1920).ue(1080);
  ASSERT_EQ(w.bitCount() % 8, 0u);
  EXPECT_FALSE(parse(w.data(), 1920, 1080));
  w.u(0, 8);
  EXPECT_TRUE(parse(w.data(), 1920, 1080));
}

TEST(H265Sps, EveryPrefixStaysInBounds) {
  SpsSpec spec;
  spec.conformanceWindow = true;
  spec.confBottom = 4;
  spec.height = 1088;
  spec.longTermPresent = 1;
  spec.numLongTermRefPicsSps = 3;
  spec.extensionPresent = 1;
  spec.sccExt = 1;
  spec.paletteMode = 1;
  spec.numPaletteInitializersMinus1 = 2;
  const auto unit = spec.build();
  for (size_t n = 0; n <= unit.size(); ++n) {
    auto sps = parse(unit, 1920, 1080, n);
    if (n == unit.size()) {
      ASSERT_TRUE(sps);
      EXPECT_EQ(sps->motion_vector_resolution_control_idc, 0);
    }
    if (sps) {
      // Fields whose read ran out keep their initial values.
      EXPECT_EQ(sps->pic_height_luma_samples, 1088);
      if (sps->long_term_ref_pics_present_flag == 1) {
        EXPECT_EQ(sps->num_long_term_ref_pics_sps, 3);
      }
    }
  }
}

TEST(H265Sps, LongUnitSearchIsBounded) {
  // 0x01 bytes read as sps_seq_parameter_set_id 127 at every position: an
  // unbounded search would rescan the whole unit from each of its starts.
  std::vector<uint8_t> unit(65535, 0x01);
  unit[0] = 0x42;
  unit[1] = 0x01;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(parse(unit, 1920, 1080));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  // A real SPS followed by a long tail still parses.
  auto good = SpsSpec().build();
  good.resize(60000, 0x00);
  EXPECT_TRUE(parse(good, 1920, 1080));
}

}  // namespace

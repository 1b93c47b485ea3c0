// The H.265 slice segment header and its validity limits.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "H265BitWriter.h"
#include "H265TestUnits.h"
#include "media/codec/NALU.h"
#include "media/codec/PPS_265.h"
#include "media/codec/SPS_265.h"
#include "media/codec/SliceHeader_265.h"
#include "media/codec/VPS_265.h"

namespace {

using vr::test::ExactBytes;
using vr::test::H265BitWriter;

// A 1920 x 1080 stream with CTB size 64 and the Main-profile tools of a
// typical encoder; tests change what they need.
SPS_265 baseSps() {
  SPS_265 sps;
  sps.seq_parameter_set_id = 0;
  sps.chroma_format_idc = 1;
  sps.seperate_color_plane_flag = 0;
  sps.chromaArrayType = 1;
  sps.pic_width_in_luma_samples = 1920;
  sps.pic_height_luma_samples = 1080;
  sps.log2_max_pic_order_cnt_lsb_minus4 = 4;
  sps.num_short_term_ref_pic_sets = 0;
  sps.long_term_ref_pics_present_flag = 0;
  sps.sps_temporal_mvp_enabled_flag = 1;
  sps.sample_adaptive_offset_enabled_flag = 1;
  sps.PicWidthInCtbsY = 30;
  sps.PicHeightInCtbsY = 17;
  sps.picSizeInCtbsY = 510;
  return sps;
}

PPS_265 basePps() {
  PPS_265 pps;
  pps.pic_parameter_set_id = 0;
  pps.dependent_slice_segments_enabled_flag = 0;
  pps.output_flag_present_flag = 0;
  pps.num_extra_slice_header_bits = 0;
  pps.cabac_init_present_flag = 0;
  pps.slice_chroma_qp_offsets_present_flag = 0;
  pps.tiles_enabled_flag = 0;
  pps.entropy_coding_sync_enabled_flag = 0;
  pps.loop_filter_across_slices_enabled_flag = 1;
  pps.deblocking_filter_control_present_flag = 0;
  pps.slice_segment_header_extension_present_flag = 0;
  pps.extension_present_flag = 0;
  return pps;
}

struct Slice {
  uint32_t nalType = 19;
  SPS_265 sps = baseSps();
  PPS_265 pps = basePps();

  std::shared_ptr<SliceHeader_265> parse(const std::vector<uint8_t>& bytes,
                                         size_t n = SIZE_MAX) const {
    NALU nalu;
    nalu.NALType = nalType;
    VPS_265 vps;
    ExactBytes b(bytes, n);
    return SliceHeader_265::initSLiceHeader265WithBytes(b.get(), b.size, &nalu, &sps, &pps, &vps);
  }
};

TEST(H265SliceHeader, IdrFirstSegmentParameterSetId) {
  const struct {
    uint64_t id;
    bool object;
  } cases[] = {{0, true}, {1, true}, {63, true}, {64, false}, {0x80000000u, false},
               {0xFFFFFFFEu, false}};
  for (uint32_t type : {19u, 20u, 16u, 21u}) {
    for (const auto& c : cases) {
      Slice s;
      s.nalType = type;
      H265BitWriter w;
      w.u(1, 1).u(1, 1).ue(c.id).u(0xFF, 8);
      auto h = s.parse(w.data());
      EXPECT_EQ(bool(h), c.object) << type << " " << c.id;
      if (!h) continue;
      EXPECT_EQ(h->first_slice_segment_in_pic_flag, 1);
      EXPECT_EQ(h->no_output_of_prior_pics_flag, 1);
      EXPECT_EQ(h->pic_parameter_set_id, int32_t(c.id));
      // A first segment skips everything up to the entry points.
      EXPECT_EQ(h->dependent_slice_segment_flag, -1);
      EXPECT_EQ(h->slice_segment_address, -1);
      EXPECT_EQ(h->slice_type, -1);
      EXPECT_EQ(h->qp_delta, -1);
      EXPECT_EQ(h->num_entry_point_offsets, -1);
      EXPECT_EQ(h->slice_segment_header_extension_length, -1);
    }
  }
  // Non-IRAP types carry no no_output_of_prior_pics_flag.
  Slice s;
  s.nalType = 1;
  H265BitWriter w;
  w.u(1, 1).ue(5).u(0, 8);
  auto h = s.parse(w.data());
  ASSERT_TRUE(h);
  EXPECT_EQ(h->no_output_of_prior_pics_flag, -1);
  EXPECT_EQ(h->pic_parameter_set_id, 5);
}

TEST(H265SliceHeader, FirstSegmentUnderWavefrontReadsEntryPointsNext) {
  Slice s;
  s.pps.entropy_coding_sync_enabled_flag = 1;
  H265BitWriter w;
  w.u(1, 1).u(0, 1).ue(0).ue(5).ue(7).u(0xFF, 8);
  auto h = s.parse(w.data());
  ASSERT_TRUE(h);
  EXPECT_EQ(h->num_entry_point_offsets, 5);
  EXPECT_EQ(h->offset_len_minus1, 7);
  EXPECT_EQ(h->slice_type, -1);
  // No entry point: no offset_len_minus1.
  H265BitWriter none;
  none.u(1, 1).u(0, 1).ue(0).ue(0).ue(7);
  h = s.parse(none.data());
  ASSERT_TRUE(h);
  EXPECT_EQ(h->num_entry_point_offsets, 0);
  EXPECT_EQ(h->offset_len_minus1, -1);
}

TEST(H265SliceHeader, EntryPointLimits) {
  const struct {
    int32_t tiles, sync, columnsMinus1, rowsMinus1, heightInCtbs;
    uint64_t entries;
    bool object;
  } cases[] = {
      {0, 1, -1, -1, 17, 16, true},  {0, 1, -1, -1, 17, 17, false},  // wavefront, 1080p CTB 64
      {1, 0, 3, 2, 17, 11, true},    {1, 0, 3, 2, 17, 12, false},    // 4 x 3 tiles
      {1, 1, 3, 2, 17, 67, true},    {1, 1, 3, 2, 17, 68, false},    // both: 4 columns x 17 rows
      {0, 1, -1, -1, 1, 0, true},    {0, 1, -1, -1, 1, 1, false},
      {0, 1, -1, -1, 0, 0, false},   // no CTB rows derived: nothing fits
      {0, 1, -1, -1, 17, 0x80000000u, false},  // reads as negative
      {1, 0, 0x7FFFFFFF, 0x7FFFFFFF, 17, 0x7FFFFFFE, true},  // product beyond 32 bits
  };
  for (const auto& c : cases) {
    Slice s;
    s.pps.tiles_enabled_flag = c.tiles;
    s.pps.entropy_coding_sync_enabled_flag = c.sync;
    s.pps.num_tile_columns_minus1 = c.columnsMinus1;
    s.pps.num_tile_rows_minus1 = c.rowsMinus1;
    s.sps.PicHeightInCtbsY = c.heightInCtbs;
    H265BitWriter w;
    w.u(1, 1).u(0, 1).ue(0).ue(c.entries).ue(3).u(0xFF, 8);
    auto h = s.parse(w.data());
    EXPECT_EQ(bool(h), c.object) << c.tiles << c.sync << " " << c.entries;
    if (h) {
      EXPECT_EQ(h->num_entry_point_offsets, int32_t(c.entries));
    }
  }
}

TEST(H265SliceHeader, TilesFromParsedParameterSets) {
  // Sets as they would come from an hvcC box: 1920 x 1080 with CTB 64, and
  // 4 x 3 explicitly spaced tiles with wavefront processing on as well.
  vr::test::SpsSpec spsSpec;
  const auto spsUnit = spsSpec.build();
  auto sps = SPS_265::initSPS265WithBytes(spsUnit.data(), uint32_t(spsUnit.size()), 1920, 1080);
  ASSERT_TRUE(sps);
  ASSERT_EQ(sps->PicHeightInCtbsY, 17);
  vr::test::PpsSpec ppsSpec;
  ppsSpec.tiles = 1;
  ppsSpec.uniformSpacing = 0;
  ppsSpec.tileColumnsMinus1 = 3;
  ppsSpec.tileRowsMinus1 = 2;
  for (uint32_t sync : {0u, 1u}) {
    ppsSpec.entropyCodingSync = sync;
    const auto ppsUnit = ppsSpec.build();
    auto pps = PPS_265::initPPS265WithBytes(ppsUnit.data(), uint32_t(ppsUnit.size()), sps.get());
    ASSERT_TRUE(pps);
    const uint64_t limit = sync ? 4 * 17 : 4 * 3;
    for (uint64_t entries : {uint64_t(0), limit - 1, limit}) {
      NALU nalu;
      nalu.NALType = 19;
      H265BitWriter w;
      w.u(1, 1).u(0, 1).ue(0).ue(entries).ue(12).u(0xFF, 8);
      const auto b = w.data();
      auto h = SliceHeader_265::initSLiceHeader265WithBytes(b.data(), uint32_t(b.size()), &nalu,
                                                           sps.get(), pps.get(), nullptr);
      EXPECT_EQ(bool(h), entries < limit) << sync << " " << entries;
      if (h && entries > 0) {
        EXPECT_EQ(h->offset_len_minus1, 12);
      }
    }
  }
  // Five explicit columns do not fit a picture 4 CTBs wide.
  ppsSpec.tileColumnsMinus1 = 4;
  const auto wide = ppsSpec.build();
  vr::test::SpsSpec narrow;
  narrow.width = 256;
  narrow.height = 128;
  const auto narrowUnit = narrow.build();
  auto small = SPS_265::initSPS265WithBytes(narrowUnit.data(), uint32_t(narrowUnit.size()), 256, 128);
  ASSERT_TRUE(small);
  ASSERT_EQ(small->PicWidthInCtbsY, 4);
  EXPECT_FALSE(PPS_265::initPPS265WithBytes(wide.data(), uint32_t(wide.size()), small.get()));
  EXPECT_TRUE(PPS_265::initPPS265WithBytes(wide.data(), uint32_t(wide.size()), sps.get()));
}

TEST(H265SliceHeader, SegmentAddressWidth) {
  const struct {
    int32_t picSizeInCtbs;
    unsigned bits;
  } cases[] = {{510, 9}, {512, 9}, {513, 10}, {240, 8}, {2, 1}, {1, 0}, {0, 0}, {-1, 0},
               {0x7FFFFFFF, 31}};
  for (const auto& c : cases) {
    Slice s;
    s.sps.picSizeInCtbsY = c.picSizeInCtbs;
    s.pps.entropy_coding_sync_enabled_flag = 1;
    const uint64_t address = c.bits ? (uint64_t(1) << (c.bits - 1)) | 1 : 0;
    H265BitWriter w;
    w.u(0, 1).u(0, 1).ue(2).u(address, c.bits).ue(3).ue(4).u(0xFF, 8);
    auto h = s.parse(w.data());
    ASSERT_TRUE(h) << c.picSizeInCtbs;
    EXPECT_EQ(h->slice_segment_address, int32_t(address)) << c.picSizeInCtbs;
    EXPECT_EQ(h->num_entry_point_offsets, 3) << c.picSizeInCtbs;
    EXPECT_EQ(h->offset_len_minus1, 4);
    EXPECT_EQ(h->dependent_slice_segment_flag, -1);
  }
}

TEST(H265SliceHeader, HeaderExtensionLength) {
  const struct {
    uint64_t length;
    bool object;
  } cases[] = {{0, true}, {1, true}, {256, true}, {257, false}, {0x80000000u, true}};
  for (const auto& c : cases) {
    Slice s;
    s.pps.slice_segment_header_extension_present_flag = 1;
    H265BitWriter w;
    w.u(1, 1).u(0, 1).ue(0).ue(c.length);
    w.pad(0xA5, 300);
    auto h = s.parse(w.data());
    EXPECT_EQ(bool(h), c.object) << c.length;
    if (h) {
      EXPECT_EQ(h->slice_segment_header_extension_length, int32_t(c.length));
    }
  }
  // A length of 256 over fewer bytes: the skip stops with the bytes.
  Slice s;
  s.pps.slice_segment_header_extension_present_flag = 1;
  H265BitWriter w;
  w.u(1, 1).u(0, 1).ue(0).ue(256).pad(0, 40);
  EXPECT_TRUE(s.parse(w.data()));
}

// A segment that reads steps 5.1 to 5.14: dependent slice segments enabled
// and dependent_slice_segment_flag 0.
H265BitWriter independentSegmentStart(uint32_t addressBits = 9) {
  H265BitWriter w;
  w.u(0, 1).ue(0).u(0, 1).u(17, addressBits);
  return w;
}

Slice independentSlice(uint32_t nalType) {
  Slice s;
  s.nalType = nalType;
  s.pps.dependent_slice_segments_enabled_flag = 1;
  return s;
}

TEST(H265SliceHeader, IndependentPSegment) {
  Slice s = independentSlice(1);
  s.pps.num_extra_slice_header_bits = 2;
  s.pps.output_flag_present_flag = 1;
  s.pps.cabac_init_present_flag = 1;
  s.pps.slice_chroma_qp_offsets_present_flag = 1;
  s.pps.deblocking_filter_override_enabled_flag = 1;
  s.sps.num_short_term_ref_pic_sets = 3;  // a 2-bit index
  H265BitWriter w = independentSegmentStart();
  w.u(3, 2);              // slice_reserved_flag x2
  w.ue(1);                // P
  w.u(1, 1);              // pic_output_flag
  w.u(77, 8);             // slice_pic_order_cnt_lsb
  w.u(1, 1).u(2, 2);      // short_term_ref_pic_set_sps_flag, idx
  w.u(1, 1);              // slice_temporal_mvp_enabled_flag
  w.u(1, 1).u(0, 1);      // SAO luma, chroma
  w.u(1, 1).ue(3);        // override: l0 only for P
  w.u(1, 1);              // cabac_init_flag
  w.ue(2);                // five_minus_max_num_merge_cand (P: no collocated_from_l0_flag)
  w.se(-5).se(2).se(-1);  // slice_qp_delta, cb, cr
  w.u(1, 1).u(0, 1).se(3).se(-2);  // deblocking override, not disabled, beta, tc
  w.u(1, 1);                       // slice_loop_filter_across_slices_enabled_flag
  w.u(0xFF, 8);
  auto h = s.parse(w.data());
  ASSERT_TRUE(h);
  EXPECT_EQ(h->first_slice_segment_in_pic_flag, 0);
  EXPECT_EQ(h->no_output_of_prior_pics_flag, -1);
  EXPECT_EQ(h->dependent_slice_segment_flag, 0);
  EXPECT_EQ(h->slice_segment_address, 17);
  EXPECT_EQ(h->slice_type, 1);
  EXPECT_EQ(h->pic_output_flag, 1);
  EXPECT_EQ(h->colour_plane_id, -1);
  EXPECT_EQ(h->pic_order_cnt_lsb, 77);
  EXPECT_EQ(h->short_term_ref_pic_set_sps_flag, 1);
  EXPECT_EQ(h->short_term_ref_pic_set_idx, 2);
  EXPECT_EQ(h->num_long_term_sps, -1);
  EXPECT_EQ(h->num_long_term_pics, -1);
  EXPECT_EQ(h->temporal_mvp_enabled_flag, 1);
  EXPECT_EQ(h->sao_luma_flag, 1);
  EXPECT_EQ(h->sao_chroma_flag, 0);
  EXPECT_EQ(h->num_ref_idx_active_override_flag, 1);
  EXPECT_EQ(h->num_ref_idx_l0_active_minus1, 3);
  EXPECT_EQ(h->num_ref_idx_l1_active_minus1, -1);
  EXPECT_EQ(h->mvd_l1_zero_flag, -1);
  EXPECT_EQ(h->cabac_init_flag, 1);
  EXPECT_EQ(h->collocated_from_l0_flag, -1);
  EXPECT_EQ(h->collocated_ref_idx, -1);  // a P slice never reads it
  EXPECT_EQ(h->five_minus_max_num_merge_cand, 2);
  EXPECT_EQ(h->use_integer_mv_flag, -1);
  EXPECT_EQ(h->qp_delta, -5);
  EXPECT_EQ(h->cb_qp_offset, 2);
  EXPECT_EQ(h->cr_qp_offset, -1);
  EXPECT_EQ(h->act_y_qp_offset, -1);
  EXPECT_EQ(h->cu_chroma_qp_offset_enabled_flag, -1);
  EXPECT_EQ(h->deblocking_filter_override_flag, 1);
  EXPECT_EQ(h->deblocking_filter_disabled_flag, 0);
  EXPECT_EQ(h->beta_offset_div2, 3);
  EXPECT_EQ(h->tc_offset_div2, -2);
  EXPECT_EQ(h->loop_filter_across_slices_enabled_flag, 1);
  EXPECT_EQ(h->ref_pic_list_modification_flag_l0, -1);
}

TEST(H265SliceHeader, IndependentBSegment) {
  Slice s = independentSlice(1);
  s.sps.motion_vector_resolution_control_idc = 2;
  s.sps.seperate_color_plane_flag = 1;
  s.sps.chromaArrayType = 0;
  s.pps.chroma_qp_offset_list_enabled_flag = 1;
  H265BitWriter w = independentSegmentStart();
  w.ue(0);               // B
  w.u(2, 2);             // colour_plane_id
  w.u(9, 8).u(0, 1);     // POC, short_term_ref_pic_set_sps_flag 0 (st_ref_pic_set not read)
  w.u(1, 1);             // slice_temporal_mvp_enabled_flag
  w.u(1, 1);             // SAO luma; no chroma with ChromaArrayType 0
  w.u(1, 1).ue(2).ue(1);  // override: both counts
  w.u(1, 1);             // mvd_l1_zero_flag
  w.u(1, 1).ue(1);       // collocated_from_l0_flag 1 with l0 > 0: collocated_ref_idx
  w.ue(4);               // five_minus_max_num_merge_cand
  w.u(1, 1);             // use_integer_mv_flag
  w.se(7);               // slice_qp_delta
  w.u(1, 1);             // cu_chroma_qp_offset_enabled_flag
  w.u(0, 1);             // slice_loop_filter_across_slices_enabled_flag (SAO luma on)
  w.u(0xFF, 8);
  auto h = s.parse(w.data());
  ASSERT_TRUE(h);
  EXPECT_EQ(h->slice_type, 0);
  EXPECT_EQ(h->colour_plane_id, 2);
  EXPECT_EQ(h->pic_order_cnt_lsb, 9);
  EXPECT_EQ(h->short_term_ref_pic_set_sps_flag, 0);
  EXPECT_EQ(h->short_term_ref_pic_set_idx, -1);
  EXPECT_EQ(h->sao_luma_flag, 1);
  EXPECT_EQ(h->sao_chroma_flag, -1);
  EXPECT_EQ(h->num_ref_idx_l0_active_minus1, 2);
  EXPECT_EQ(h->num_ref_idx_l1_active_minus1, 1);
  EXPECT_EQ(h->mvd_l1_zero_flag, 1);
  EXPECT_EQ(h->collocated_from_l0_flag, 1);
  EXPECT_EQ(h->collocated_ref_idx, 1);
  EXPECT_EQ(h->five_minus_max_num_merge_cand, 4);
  EXPECT_EQ(h->use_integer_mv_flag, 1);
  EXPECT_EQ(h->qp_delta, 7);
  EXPECT_EQ(h->cu_chroma_qp_offset_enabled_flag, 1);
  EXPECT_EQ(h->deblocking_filter_override_flag, -1);
  EXPECT_EQ(h->loop_filter_across_slices_enabled_flag, 0);
}

TEST(H265SliceHeader, UnreadFieldsStayMinusOneInLaterConditions) {
  // An IDR I segment without SAO: no count was overridden, the deblocking
  // disabled flag was never read, so slice_loop_filter_across_slices is not read.
  Slice s = independentSlice(20);
  s.sps.sample_adaptive_offset_enabled_flag = 0;
  H265BitWriter w;
  w.u(0, 1).u(0, 1).ue(0).u(0, 1).u(3, 9);
  w.ue(2).se(-3).u(1, 1).u(0xFF, 8);
  auto h = s.parse(w.data());
  ASSERT_TRUE(h);
  EXPECT_EQ(h->slice_type, 2);
  EXPECT_EQ(h->pic_order_cnt_lsb, -1);  // IDR: no POC
  EXPECT_EQ(h->temporal_mvp_enabled_flag, -1);
  EXPECT_EQ(h->sao_luma_flag, -1);
  EXPECT_EQ(h->qp_delta, -3);
  EXPECT_EQ(h->loop_filter_across_slices_enabled_flag, -1);

  // A dependent segment (flag 1) skips to the entry points.
  Slice d = independentSlice(1);
  d.pps.entropy_coding_sync_enabled_flag = 1;
  H265BitWriter dep;
  dep.u(0, 1).ue(0).u(1, 1).u(3, 9).ue(2).ue(0).u(0xFF, 8);
  h = d.parse(dep.data());
  ASSERT_TRUE(h);
  EXPECT_EQ(h->dependent_slice_segment_flag, 1);
  EXPECT_EQ(h->slice_type, -1);
  EXPECT_EQ(h->num_entry_point_offsets, 2);
  EXPECT_EQ(h->offset_len_minus1, 0);
}

TEST(H265SliceHeader, LongTermPictureCounts) {
  const struct {
    int32_t spsCount;     // num_long_term_ref_pics_sps
    uint64_t ltSps;       // num_long_term_sps (written only when spsCount > 0)
    uint64_t ltPics;      // num_long_term_pics
    bool object;
  } cases[] = {
      {0, 0, 0, true}, {0, 0, 1, true},  // N = -1 + 1 = 0: nothing to read
      {0, 0, 2, false},                  // N = 1 with num_long_term_sps unread (-1)
      {4, 4, 0, true}, {4, 5, 0, false}, {4, 2, 3, true}, {1, 1, 1, true}, {32, 32, 0, true},
      // Reads as negative, but N is then not above 0: no test, no entry.
      {4, 0x80000000u, 0, true},
      {4, 0x80000000u, 0x7FFFFFFF, true},
  };
  for (const auto& c : cases) {
    Slice s = independentSlice(1);
    s.sps.long_term_ref_pics_present_flag = 1;
    s.sps.num_long_term_ref_pics_sps = c.spsCount;
    const unsigned idxBits = c.spsCount >= 2 ? unsigned(32 - __builtin_clz(unsigned(c.spsCount - 1))) : 0;
    H265BitWriter w = independentSegmentStart();
    w.ue(1).u(5, 8).u(1, 1);  // P, POC, short_term_ref_pic_set_sps_flag
    if (c.spsCount > 0) w.ue(c.ltSps);
    w.ue(c.ltPics);
    // As the parser holds them: 32-bit two's complement.
    const int64_t ltSpsRead = c.spsCount > 0 ? int64_t(int32_t(uint32_t(c.ltSps))) : -1;
    const int64_t n = ltSpsRead + int64_t(int32_t(uint32_t(c.ltPics)));
    for (int64_t i = 0; i < n && i < 64; ++i) {
      if (i < ltSpsRead) {
        w.u(1, idxBits);
      } else {
        w.u(3, 8).u(1, 1);  // poc_lsb_lt, used_by_curr_pic_lt_flag
      }
      w.u(i & 1, 1);               // delta_poc_msb_present_flag
      if (i & 1) w.ue(6);          // delta_poc_msb_cycle_lt
    }
    w.u(0, 1);                     // slice_temporal_mvp_enabled_flag
    w.u(1, 1).u(1, 1).u(0, 1);     // SAO luma, chroma, no override
    w.ue(1).se(-9).u(0, 1).u(0xFF, 8);
    auto h = s.parse(w.data());
    EXPECT_EQ(bool(h), c.object) << c.spsCount << " " << c.ltSps << " " << c.ltPics;
    if (!h) continue;
    EXPECT_EQ(h->num_long_term_pics, int32_t(c.ltPics));
    // The entries were skipped with their widths: the fields after are in step.
    EXPECT_EQ(h->temporal_mvp_enabled_flag, 0);
    EXPECT_EQ(h->five_minus_max_num_merge_cand, 1) << c.spsCount << " " << c.ltSps << " " << c.ltPics;
    EXPECT_EQ(h->qp_delta, -9);
  }
}

TEST(H265SliceHeader, HugeCountsAndWidthsEndWithTheBytes) {
  // num_long_term_pics of 2^31 - 2 and a POC width from an absurd SPS value:
  // no overflow, no spin, the parse ends when the bytes do.
  Slice s = independentSlice(1);
  s.sps.long_term_ref_pics_present_flag = 1;
  s.sps.num_long_term_ref_pics_sps = 1;
  H265BitWriter w = independentSegmentStart();
  w.ue(1).u(5, 8).u(1, 1).ue(1).ue(0x7FFFFFFE).pad(0x55, 40);
  const auto t0 = std::chrono::steady_clock::now();
  auto h = s.parse(w.data());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->num_long_term_pics, 0x7FFFFFFE);
  EXPECT_EQ(h->qp_delta, -1);

  for (int32_t log2PocMinus4 : {0x7FFFFFFF, -5, -100}) {
    Slice p = independentSlice(1);
    p.sps.log2_max_pic_order_cnt_lsb_minus4 = log2PocMinus4;
    H265BitWriter q = independentSegmentStart();
    q.ue(2).u(1, 1).pad(0xFF, 8);
    auto hp = p.parse(q.data());
    ASSERT_TRUE(hp);
    if (log2PocMinus4 < 0) {
      EXPECT_EQ(hp->pic_order_cnt_lsb, 0);  // a width below 0 reads nothing
      EXPECT_EQ(hp->short_term_ref_pic_set_sps_flag, 1);
    } else {
      EXPECT_EQ(hp->pic_order_cnt_lsb, -1);  // wider than the bytes: ran out
    }
  }
}

TEST(H265SliceHeader, MissingInputsAndPrefixes) {
  Slice s;
  H265BitWriter w;
  w.u(1, 1).u(0, 1).ue(3).u(0xFF, 8);
  const auto bytes = w.data();
  NALU nalu;
  nalu.NALType = 19;
  const SPS_265 sps = baseSps();
  const PPS_265 pps = basePps();
  EXPECT_FALSE(SliceHeader_265::initSLiceHeader265WithBytes(bytes.data(), 2, nullptr, &sps, &pps,
                                                            nullptr));
  EXPECT_FALSE(SliceHeader_265::initSLiceHeader265WithBytes(bytes.data(), 2, &nalu, nullptr, &pps,
                                                            nullptr));
  EXPECT_FALSE(SliceHeader_265::initSLiceHeader265WithBytes(bytes.data(), 2, &nalu, &sps, nullptr,
                                                            nullptr));
  EXPECT_TRUE(SliceHeader_265::initSLiceHeader265WithBytes(bytes.data(), 2, &nalu, &sps, &pps,
                                                           nullptr));
  EXPECT_FALSE(SliceHeader_265::initSLiceHeader265WithBytes(nullptr, 0, &nalu, &sps, &pps, nullptr));
  EXPECT_FALSE(s.parse(bytes, 0));  // no parameter set id: -1 fails its range

  // Every prefix of a full independent B segment stays inside its bytes.
  Slice b = independentSlice(1);
  b.pps.entropy_coding_sync_enabled_flag = 1;
  b.pps.slice_segment_header_extension_present_flag = 1;
  H265BitWriter full = independentSegmentStart();
  full.ue(0).u(9, 8).u(1, 1).u(1, 1).u(1, 1).u(1, 1).u(1, 1).ue(2).ue(1).u(1, 1);
  full.u(1, 1).ue(1).ue(4).se(7).u(1, 1).ue(3).ue(9).ue(4).bytes({1, 2, 3, 4});
  const auto all = full.data();
  for (size_t n = 0; n <= all.size(); ++n) {
    auto h = b.parse(all, n);
    if (n >= 2) {
      // Past the parameter set id every prefix is an object; fields whose read
      // ran out keep -1, and the entry point count then fails its range.
      if (h) {
        EXPECT_GE(h->num_entry_point_offsets, 0) << n;
      }
    }
    if (n == all.size()) {
      ASSERT_TRUE(h);
      EXPECT_EQ(h->num_entry_point_offsets, 3);
      EXPECT_EQ(h->offset_len_minus1, 9);
      EXPECT_EQ(h->slice_segment_header_extension_length, 4);
    }
  }
}

}  // namespace

// The H.265 picture parameter set through its range extension,
// and the explicit tile-column test against the SPS.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "H265TestUnits.h"
#include "media/codec/PPS_265.h"
#include "media/codec/SPS_265.h"

namespace {

using vr::test::ExactBytes;
using vr::test::PpsSpec;

// The default n of SIZE_MAX stands for the whole unit and is not a length, so the parser is given
// b.size rather than n. Truncation tests pass a smaller n to cut the unit short. The buffer ends
// with this call, so tests look only at the returned object.
std::shared_ptr<PPS_265> parse(const std::vector<uint8_t>& unit, const SPS_265* sps,
                               size_t n = SIZE_MAX) {
  ExactBytes b(unit, n);
  return PPS_265::initPPS265WithBytes(b.get(), b.size, sps);
}

// Sets just the one dimension that the explicit tile-column test compares with. A test that needs
// another SPS value must set it itself.
SPS_265 spsWithWidthInCtbs(int32_t widthInCtbs) {
  SPS_265 sps;
  sps.PicWidthInCtbsY = widthInCtbs;
  return sps;
}

// A parser that skips or adds a bit shifts all later reads, so the values are mixed to make such a
// slip show up in some later field. A null SPS is enough because tiles are off and no column count
// needs a picture width.
TEST(H265Pps, FieldsInSyntaxOrder) {
  PpsSpec spec;
  spec.ppsId = 3;
  spec.spsId = 1;
  spec.dependentSliceSegments = 1;
  spec.outputFlagPresent = 1;
  spec.numExtraSliceHeaderBits = 5;
  spec.cabacInitPresent = 1;
  spec.l0Default = 2;
  spec.l1Default = 1;
  // The signed values here avoid -1, because -1 is also what an unread field holds and a skipped
  // read would then pass unnoticed.
  spec.initQpMinus26 = -4;
  spec.transformSkip = 1;
  spec.diffCuQpDeltaDepth = 2;
  spec.cbQpOffset = -2;
  spec.crQpOffset = 3;
  spec.sliceChromaQpOffsetsPresent = 1;
  spec.weightedPred = 1;
  spec.entropyCodingSync = 1;
  spec.loopFilterAcrossSlices = 0;
  spec.deblockingControl = 1;
  spec.deblockingOverrideEnabled = 1;
  spec.betaOffsetDiv2 = -3;
  spec.tcOffsetDiv2 = 2;
  spec.listsModification = 1;
  spec.log2ParallelMergeLevelMinus2 = 2;
  spec.headerExtension = 1;
  auto pps = parse(spec.build(), nullptr);
  ASSERT_TRUE(pps);
  EXPECT_EQ(pps->NALType, 34u);
  EXPECT_EQ(pps->NTempID, 1u);
  EXPECT_EQ(pps->pic_parameter_set_id, 3);
  EXPECT_EQ(pps->seq_parameter_set_id, 1);
  EXPECT_EQ(pps->dependent_slice_segments_enabled_flag, 1);
  EXPECT_EQ(pps->output_flag_present_flag, 1);
  EXPECT_EQ(pps->num_extra_slice_header_bits, 5);
  // This test never sets sign data hiding, so the 1 comes from the defaults of PpsSpec. The same
  // goes for cu_qp_delta_enabled_flag, which must be 1 for diff_cu_qp_delta_depth to be in the
  // stream at all.
  EXPECT_EQ(pps->sign_data_hiding_enabled_flag, 1);
  EXPECT_EQ(pps->cabac_init_present_flag, 1);
  EXPECT_EQ(pps->num_ref_idx_l0_default_active_minus1, 2);
  EXPECT_EQ(pps->num_ref_idx_l1_default_active_minus1, 1);
  EXPECT_EQ(pps->init_qp_minus26, -4);
  EXPECT_EQ(pps->constrained_intra_pred_flag, 0);
  EXPECT_EQ(pps->transform_skip_enabled_flag, 1);
  EXPECT_EQ(pps->cu_qp_delta_enabled_flag, 1);
  EXPECT_EQ(pps->diff_cu_qp_delta_depth, 2);
  EXPECT_EQ(pps->cb_qp_offset, -2);
  EXPECT_EQ(pps->cr_qp_offset, 3);
  EXPECT_EQ(pps->slice_chroma_qp_offsets_present_flag, 1);
  EXPECT_EQ(pps->weighted_pred_flag, 1);
  EXPECT_EQ(pps->weighted_bipred_flag, 0);
  EXPECT_EQ(pps->transquant_bypass_enabled_flag, 0);
  EXPECT_EQ(pps->tiles_enabled_flag, 0);
  EXPECT_EQ(pps->entropy_coding_sync_enabled_flag, 1);
  EXPECT_EQ(pps->loop_filter_across_slices_enabled_flag, 0);
  EXPECT_EQ(pps->deblocking_filter_control_present_flag, 1);
  EXPECT_EQ(pps->deblocking_filter_override_enabled_flag, 1);
  EXPECT_EQ(pps->deblocking_filter_disabled_flag, 0);
  EXPECT_EQ(pps->beta_offset_div2, -3);
  EXPECT_EQ(pps->tc_offset_div2, 2);
  EXPECT_EQ(pps->scaling_list_data_present_flag, 0);
  EXPECT_EQ(pps->lists_modification_present_flag, 1);
  EXPECT_EQ(pps->log2_parallel_merge_level_minus2, 2);
  EXPECT_EQ(pps->slice_segment_header_extension_present_flag, 1);
  EXPECT_EQ(pps->extension_present_flag, 0);
  // No tiles: no tile field is read.
  EXPECT_EQ(pps->num_tile_columns_minus1, -1);
  EXPECT_EQ(pps->num_tile_rows_minus1, -1);
  EXPECT_EQ(pps->uniform_spacing_flag, -1);
  EXPECT_EQ(pps->loop_filter_across_tiles_enabled_flag, -1);
  // No extension: its flags stay unread.
  EXPECT_EQ(pps->range_extension_flag, -1);
  EXPECT_EQ(pps->multilayer_extension_flag, -1);
  EXPECT_EQ(pps->p3d_extension_flag, -1);
  EXPECT_EQ(pps->scc_extension_flag, -1);
  EXPECT_EQ(pps->extension_4bits, -1);
  EXPECT_EQ(pps->chroma_qp_offset_list_enabled_flag, -1);
  EXPECT_EQ(pps->slic_act_qp_offsets_present_flag, -1);
}

// Two nested conditions are covered: without the control flag none of the four deblocking fields
// is read, and with it the disabled flag still decides whether the two offsets follow.
TEST(H265Pps, DeblockingControlAbsent) {
  PpsSpec spec;
  auto pps = parse(spec.build(), nullptr);
  ASSERT_TRUE(pps);
  EXPECT_EQ(pps->deblocking_filter_control_present_flag, 0);
  EXPECT_EQ(pps->deblocking_filter_override_enabled_flag, -1);
  EXPECT_EQ(pps->deblocking_filter_disabled_flag, -1);
  EXPECT_EQ(pps->beta_offset_div2, -1);
  EXPECT_EQ(pps->tc_offset_div2, -1);
  // Deblocking disabled: no offsets.
  spec.deblockingControl = 1;
  spec.deblockingDisabled = 1;
  pps = parse(spec.build(), nullptr);
  ASSERT_TRUE(pps);
  EXPECT_EQ(pps->deblocking_filter_disabled_flag, 1);
  EXPECT_EQ(pps->beta_offset_div2, -1);
  // This field comes after the skipped offsets. Its 0 differs from the unread -1, so it shows that
  // parsing went on past them.
  EXPECT_EQ(pps->log2_parallel_merge_level_minus2, 0);
}

// With explicit spacing, columnsMinus1 must be below the picture width in CTBs: for width 30, 29
// (30 columns) passes and 30 (31 columns) is rejected. Uniform spacing is not tested, so even 1000
// passes. Without an SPS, explicit spacing passes only for a single column, since there is no
// width to compare with. Rows have no such limit here.
TEST(H265Pps, TileColumnsAgainstTheSps) {
  const SPS_265 sps30 = spsWithWidthInCtbs(30);
  const struct {
    const SPS_265* sps;
    uint32_t uniform;
    uint64_t columnsMinus1, rowsMinus1;
    // Whether parsing should return an object; false means a null result.
    bool object;
  } cases[] = {
      {&sps30, 0, 29, 0, true},   {&sps30, 0, 30, 0, false},  {&sps30, 0, 31, 2, false},
      {&sps30, 1, 30, 0, true},   {&sps30, 1, 1000, 5, true}, {&sps30, 0, 0, 3, true},
      {nullptr, 0, 1, 0, false},  {nullptr, 0, 0, 9, true},   {nullptr, 1, 7, 7, true},
      {&sps30, 0, 0, 0, true},
  };
  for (const auto& c : cases) {
    PpsSpec spec;
    spec.tiles = 1;
    // Explicit spacing puts one width in the stream for each column but the last, and likewise for
    // row heights. The case with columnsMinus1 0 and rowsMinus1 3 thus carries no widths and three
    // heights, while uniform spacing carries neither.
    spec.uniformSpacing = c.uniform;
    spec.tileColumnsMinus1 = c.columnsMinus1;
    spec.tileRowsMinus1 = c.rowsMinus1;
    // The two loop filter flags get opposite values, so a read that is one bit off cannot satisfy
    // both checks below.
    spec.loopFilterAcrossTiles = 0;
    spec.loopFilterAcrossSlices = 1;
    spec.deblockingControl = 1;
    spec.betaOffsetDiv2 = 5;
    auto pps = parse(spec.build(), c.sps);
    EXPECT_EQ(bool(pps), c.object) << c.uniform << " " << c.columnsMinus1 << " " << c.rowsMinus1;
    if (!pps) continue;
    EXPECT_EQ(pps->num_tile_columns_minus1, int32_t(c.columnsMinus1));
    EXPECT_EQ(pps->num_tile_rows_minus1, int32_t(c.rowsMinus1));
    EXPECT_EQ(pps->uniform_spacing_flag, int32_t(c.uniform));
    // The widths and heights were skipped one for one: the fields after them
    // are in step.
    EXPECT_EQ(pps->loop_filter_across_tiles_enabled_flag, 0);
    EXPECT_EQ(pps->loop_filter_across_slices_enabled_flag, 1);
    EXPECT_EQ(pps->beta_offset_div2, 5);
  }
}

// Transform skip adds a field at the start of the range extension, ahead of the chroma QP offset
// list flag. Both settings are paired with the list on and off, so a parser that ignores the
// condition reads the list flag from the wrong place. With the list on, lenMinus1 5 means six
// pairs of offsets to get through.
TEST(H265Pps, RangeExtension) {
  const struct {
    uint32_t transformSkip, list;
    uint64_t lenMinus1;
  } cases[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 5}};
  for (const auto& c : cases) {
    PpsSpec spec;
    spec.transformSkip = c.transformSkip;
    spec.extensionPresent = 1;
    spec.rangeExt = 1;
    spec.ext4bits = 0;
    spec.chromaQpOffsetList = c.list;
    spec.chromaQpOffsetListLenMinus1 = c.lenMinus1;
    auto pps = parse(spec.build(), nullptr);
    ASSERT_TRUE(pps);
    EXPECT_EQ(pps->range_extension_flag, 1);
    EXPECT_EQ(pps->multilayer_extension_flag, 0);
    EXPECT_EQ(pps->extension_4bits, 0);
    EXPECT_EQ(pps->chroma_qp_offset_list_enabled_flag, int32_t(c.list));
    EXPECT_EQ(pps->slic_act_qp_offsets_present_flag, -1);
  }
}

TEST(H265Pps, StreamCountsEndWithTheBytes) {
  // Counts of about 2^31 over a short unit: the row heights (tested against
  // nothing) and the chroma QP offset list must stop where the bytes stop.
  vr::test::H265BitWriter rows = vr::test::H265BitWriter::unit(34);
  // The units are written bit by bit so that the count can promise far more entries than follow
  // it. In order: both set ids, dependent slices, output flag, three extra header bits, sign
  // hiding, CABAC init, the two default reference counts and the initial QP.
  rows.ue(0).ue(0).u(0, 1).u(0, 1).u(0, 3).u(0, 1).u(0, 1).ue(0).ue(0).se(0);
  rows.u(0, 1).u(0, 1).u(0, 1).se(0).se(0);
  rows.u(0, 1).u(0, 1).u(0, 1).u(0, 1).u(1, 1).u(0, 1);  // tiles on
  // One column, so the null SPS does not cause a rejection, then 0x7FFFFFFE as rows minus 1 with
  // explicit spacing. Only two row heights follow before the trailing bits.
  rows.ue(0).ue(0x7FFFFFFE).u(0, 1).ue(0).ue(0).trailing();
  vr::test::H265BitWriter list = vr::test::H265BitWriter::unit(34);
  list.ue(0).ue(0).u(0, 1).u(0, 1).u(0, 3).u(0, 1).u(0, 1).ue(0).ue(0).se(0);
  list.u(0, 1).u(0, 1).u(0, 1).se(0).se(0);
  list.u(0, 1).u(0, 1).u(0, 1).u(0, 1).u(0, 1).u(0, 1);  // no tiles
  list.u(1, 1).u(0, 1).u(0, 1).u(0, 1).ue(0).u(0, 1).u(1, 1);  // extension present
  list.u(1, 1).u(0, 1).u(0, 1).u(0, 1).u(0, 4);                 // range extension
  // Transform skip is off, so the extension starts with the cross-component flag. Then come the
  // list flag, the depth, the length minus 1 and a single offset. The list length is one more than
  // the coded value, 0x7FFFFFFF, which still fits in a signed 32-bit integer.
  list.u(0, 1).u(1, 1).ue(0).ue(0x7FFFFFFE).se(1).trailing();
  for (const auto& unit : {rows.data(), list.data()}) {
    const auto t0 = std::chrono::steady_clock::now();
    auto pps = parse(unit, nullptr);
    // A loop that ran through the full count after the bytes were gone would be caught by this
    // time limit, even if its result were right.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    EXPECT_TRUE(pps);
  }
  auto pps = parse(rows.data(), nullptr);
  ASSERT_TRUE(pps);
  // The count is kept as coded and not cut down to the number of heights that were present.
  EXPECT_EQ(pps->num_tile_rows_minus1, 0x7FFFFFFE);
  EXPECT_EQ(pps->loop_filter_across_tiles_enabled_flag, -1);  // its read ran out
}

TEST(H265Pps, ShortAndTruncatedUnits) {
  // The length is nonzero, so it is the null pointer alone that must lead to a null result.
  EXPECT_FALSE(PPS_265::initPPS265WithBytes(nullptr, 10, nullptr));
  PpsSpec spec;
  spec.tiles = 1;
  spec.uniformSpacing = 0;
  spec.tileColumnsMinus1 = 3;
  spec.tileRowsMinus1 = 2;
  spec.deblockingControl = 1;
  spec.extensionPresent = 1;
  spec.rangeExt = 1;
  spec.chromaQpOffsetList = 1;
  spec.chromaQpOffsetListLenMinus1 = 2;
  const auto unit = spec.build();
  // The unit has four explicit columns, which a null SPS would reject. A width of 30 keeps the
  // column test out of the way, so only the length decides the outcome.
  const SPS_265 sps = spsWithWidthInCtbs(30);
  // Runs from the empty unit up to and including the full size, so cuts fall inside the tile sizes
  // and the range extension as well.
  for (size_t n = 0; n <= unit.size(); ++n) {
    auto pps = parse(unit, &sps, n);
    // Below 2 bytes there is no header; every longer prefix is an object
    // whose unread fields keep -1.
    EXPECT_EQ(bool(pps), n >= 2) << n;
    if (n == 2) {
      EXPECT_EQ(pps->pic_parameter_set_id, -1);
      EXPECT_EQ(pps->NALType, 34u);
    }
  }
  auto whole = parse(unit, &sps);
  ASSERT_TRUE(whole);
  // The list flag lies deep in the range extension, so its 1 shows that the uncut unit is read
  // past the tile sizes and deblocking fields.
  EXPECT_EQ(whole->chroma_qp_offset_list_enabled_flag, 1);
}

}  // namespace

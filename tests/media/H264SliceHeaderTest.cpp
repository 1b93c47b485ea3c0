/*
 * Parses slice headers against a reference SPS and PPS and checks the fields read, the values
 * inferred for absent fields and the picture sizes and numbers derived from them. The fixture
 * decodes the example parameter sets before each test, and several tests then overwrite single SPS
 * or PPS members to steer which fields are read and how wide they are. Results fall into three
 * groups: no object at all, an object whose later fields stay at -1, and a complete header.
 */
#include <gtest/gtest.h>

#include <vector>

#include "H264TestUnits.h"
#include "media/codec/NALU.h"
#include "media/codec/PPS.h"
#include "media/codec/SPS.h"
#include "media/codec/SliceHeader.h"

namespace {

using vr::test::H264BitWriter;

// Googletest builds a new fixture for each test, so changes a test makes to sps or pps do not
// reach the others. Derived members such as MaxFrameNum are already computed by then, so a test
// that changes their source field must set them too.
class H264SliceHeader : public ::testing::Test {
 protected:
  void SetUp() override {
    sps = SPS::initSPSWithBytes(vr::test::kExampleSPS.data(), 12);
    pps = PPS::initPPSWithBytes(vr::test::kExamplePPS.data(), 5);
    ASSERT_TRUE(sps && pps);
  }
  // Brings the bytes to exactly `count`, zero-filling or cutting as needed. With the default of
  // 45, short inputs are followed by a long run of zero bits, which matters to tests about reads
  // that run out.
  std::shared_ptr<SliceHeader> parse(std::vector<uint8_t> b, uint32_t type, uint32_t nri,
                                     uint32_t count = 45) {
    b.resize(count, 0);
    NALU n;
    n.NALType = type;
    n.NRI = nri;
    return SliceHeader::initIDRWithBytes(b.data(), count, &n, sps.get(), pps.get());
  }
  std::shared_ptr<SPS> sps;
  std::shared_ptr<PPS> pps;
};

// The bits are 1, 0001000, 1, 0000, 1, 000000, 0, 0, 1: first macroblock 0, slice type 7, PPS id
// 0, a 4-bit frame_num, idr_pic_id 0, a 6-bit POC LSB, two marking flags and slice_qp_delta 0.
TEST_F(H264SliceHeader, IdrExample) {
  auto h = parse({0x88, 0x84, 0x02}, 5, 3);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->first_mb_in_slice, 0);
  EXPECT_EQ(h->slice_type, 7);
  EXPECT_EQ(h->pic_parameter_set_id, 0);
  EXPECT_EQ(h->frame_num, 0);
  EXPECT_EQ(h->idr_pic_id, 0);
  EXPECT_EQ(h->pic_order_cnt_lsb, 0);
  // Not present because the example PPS has pic_order_present_flag 0.
  EXPECT_EQ(h->delta_pic_order_cnt_bottom, -1);
  EXPECT_EQ(h->dec_ref_pic_marking.no_output_of_prior_pics_flag, 0);
  EXPECT_EQ(h->dec_ref_pic_marking.long_term_reference_flag, 0);
  EXPECT_EQ(h->slice_qp_delta, 0);
  EXPECT_EQ(h->colour_plane_id, -1);
  // Inferred, as a frame-only SPS leaves the field flags out of the stream.
  EXPECT_EQ(h->field_pic_flag, 0);
  EXPECT_EQ(h->bottom_field_flag, 0);
  EXPECT_EQ(h->MbaffFrameFlag, 0);
  EXPECT_EQ(h->PicHeightInMbs, 68);
  // 68 macroblock rows * 16 luma lines; chroma has 8 lines per row, giving 544.
  EXPECT_EQ(h->PicHeightInSamplesL, 1088);
  EXPECT_EQ(h->PicHeightInSamplesC, 544);
  EXPECT_EQ(h->PicSizeInMbs, 8160);
  EXPECT_EQ(h->MaxPicNum, 16);
  EXPECT_EQ(h->CurrPicNum, 0);
  EXPECT_EQ(h->PrevRefFrameNum, 0);
  EXPECT_EQ(h->totalBytesGiven, 45u);
}

TEST_F(H264SliceHeader, NonIdrExample) {
  auto h = parse({0x9A, 0x21, 0x40}, 1, 2);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->first_mb_in_slice, 0);
  EXPECT_EQ(h->slice_type, 5);
  EXPECT_EQ(h->frame_num, 1);
  EXPECT_EQ(h->pic_order_cnt_lsb, 2);
  EXPECT_EQ(h->slice_qp_delta, 0);
  EXPECT_EQ(h->CurrPicNum, 1);
  EXPECT_EQ(h->idr_pic_id, -1);
  // A non-IDR slice has neither marking flag in its header, yet both are reported as 0 and not as
  // -1.
  EXPECT_EQ(h->dec_ref_pic_marking.no_output_of_prior_pics_flag, 0);
  EXPECT_EQ(h->dec_ref_pic_marking.long_term_reference_flag, 0);
}

// A slice whose bytes end inside slice_qp_delta: the read that runs out
// stores nothing and the object is still returned.
TEST_F(H264SliceHeader, SliceQpDeltaRunningOutStaysUnread) {
  // The POC LSB ends at the first bit of the zero filling, so the slice_qp_delta code finds no 1
  // bit in what is left of the 45 bytes.
  auto h = parse({0x9A, 0x20}, 1, 2);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->frame_num, 1);
  EXPECT_EQ(h->pic_order_cnt_lsb, 0);
  EXPECT_EQ(h->slice_qp_delta, -1);
  EXPECT_EQ(h->field_pic_flag, 0);
  EXPECT_EQ(h->PicSizeInMbs, 8160);
}

// An IDR slice accepts just the intra types 2, 4, 7 and 9, while a non-IDR slice takes 0 to 9.
// Anything outside that range yields no object.
TEST_F(H264SliceHeader, SliceTypeTests) {
  struct Case {
    uint32_t type;
    uint64_t sliceType;
    bool accepted;
  } cases[] = {
      {5, 0, false}, {5, 5, false}, {5, 1, false}, {5, 2, true}, {5, 4, true},
      {5, 7, true},  {5, 9, true},  {1, 0, true},  {1, 9, true}, {1, 10, false},
      {5, 10, false},
      // 31 leading zero bits: a code number above 2^31 is negative held in 32 bits.
      {1, 0xFFFFFFF0u, false},
  };
  for (const Case& c : cases) {
    H264BitWriter w;
    // The last code is idr_pic_id for type 5; for type 1 the same bit already belongs to the POC
    // LSB, which is not checked here.
    w.ue(0).ue(c.sliceType).ue(0).u(0, 4).ue(0).pad(0xFF, 2);
    auto h = parse(w.data(), c.type, 3);
    EXPECT_EQ(bool(h), c.accepted) << "type " << c.type << " slice_type " << c.sliceType;
    if (h) {
      EXPECT_EQ(h->slice_type, int32_t(c.sliceType));
    }
  }
}

TEST_F(H264SliceHeader, NoObjectWithoutASliceRecordOrParameterSets) {
  std::vector<uint8_t> b{0x88, 0x84, 0x02};
  b.resize(45);
  NALU n;
  n.NALType = 5;
  n.NRI = 3;
  // The unchanged inputs must succeed first, so that each failure below can be put down to the one
  // argument that differs.
  EXPECT_TRUE(SliceHeader::initIDRWithBytes(b.data(), 45, &n, sps.get(), pps.get()));
  EXPECT_FALSE(SliceHeader::initIDRWithBytes(b.data(), 45, nullptr, sps.get(), pps.get()));
  EXPECT_FALSE(SliceHeader::initIDRWithBytes(b.data(), 45, &n, nullptr, pps.get()));
  EXPECT_FALSE(SliceHeader::initIDRWithBytes(b.data(), 45, &n, sps.get(), nullptr));
  for (uint32_t t : {0u, 2u, 6u, 7u, 8u, 9u, 20u}) {
    n.NALType = t;
    EXPECT_FALSE(SliceHeader::initIDRWithBytes(b.data(), 45, &n, sps.get(), pps.get())) << t;
  }
}

// A first field that runs out gives no object, in contrast to slice_qp_delta above. The second
// call does the same with no bytes at all.
TEST_F(H264SliceHeader, AllZeroBytesRunOutInFirstMbInSlice) {
  EXPECT_FALSE(parse({}, 1, 0));
  EXPECT_FALSE(parse({}, 1, 0, 0));
}

// frame_num ends exactly at the byte count: step 9 returns the object with
// every later field unread and no derived value computed.
TEST_F(H264SliceHeader, FrameNumEndingAtTheCountReturnsAtOnce) {
  sps->log2_max_frame_num_minus4 = 1;  // 5-bit frame_num: 1 + 7 + 3 + 5 = 16 bits
  sps->MaxFrameNum = 32;
  H264BitWriter w;
  // The slice names PPS 1 although the fixture's PPS has id 0; the parse uses the PPS it is handed
  // and does not compare the ids.
  w.ue(0).ue(7).ue(1).u(9, 5);
  auto h = parse(w.data(), 5, 3, 2);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->frame_num, 9);
  EXPECT_EQ(h->pic_parameter_set_id, 1);
  EXPECT_EQ(h->field_pic_flag, -1);
  EXPECT_EQ(h->bottom_field_flag, -1);
  EXPECT_EQ(h->idr_pic_id, -1);
  EXPECT_EQ(h->pic_order_cnt_lsb, -1);
  EXPECT_EQ(h->slice_qp_delta, -1);
  EXPECT_EQ(h->PicHeightInMbs, 0);
  EXPECT_EQ(h->PicSizeInMbs, 0);
  EXPECT_EQ(h->MaxPicNum, 0);
  // Would be 9 for a frame if the derived values had been computed.
  EXPECT_EQ(h->CurrPicNum, 0);
}

TEST_F(H264SliceHeader, BottomFieldOfAnInterlacedStream) {
  sps->frame_mbs_only_flag = 0;
  sps->mb_adaptive_frame_field_flag = 1;
  sps->FrameHeightInMbs = 68;
  pps->pic_order_present_flag = 1;
  H264BitWriter w;
  // first_mb 0, P slice, pps 0, frame_num 3, field 1, bottom 1, poc lsb 5, then se -2
  w.ue(0).ue(5).ue(0).u(3, 4).u(1, 1).u(1, 1).u(5, 6).se(-2);
  auto h = parse(w.data(), 1, 2);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->field_pic_flag, 1);
  EXPECT_EQ(h->bottom_field_flag, 1);
  EXPECT_EQ(h->pic_order_cnt_lsb, 5);
  EXPECT_EQ(h->delta_pic_order_cnt_bottom, -1);  // not read in a field
  EXPECT_EQ(h->slice_qp_delta, -2);
  EXPECT_EQ(h->MbaffFrameFlag, 0);
  // A field holds half the frame's rows, 68 / 2. Picture numbers count fields: the limit is 2 * 16
  // = 32 and the current number 2 * 3 + 1 = 7.
  EXPECT_EQ(h->PicHeightInMbs, 34);
  EXPECT_EQ(h->MaxPicNum, 32);
  EXPECT_EQ(h->CurrPicNum, 7);

  // A frame of the same stream reads delta_pic_order_cnt_bottom and is MBAFF.
  H264BitWriter f;
  // With field_pic_flag 0 no bottom_field_flag is written, and the POC LSB is followed by the
  // signed bottom delta.
  f.ue(0).ue(5).ue(0).u(3, 4).u(0, 1).u(5, 6).se(3).se(1);
  auto g = parse(f.data(), 1, 2);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->field_pic_flag, 0);
  EXPECT_EQ(g->bottom_field_flag, 0);
  EXPECT_EQ(g->delta_pic_order_cnt_bottom, 3);
  EXPECT_EQ(g->slice_qp_delta, 1);
  EXPECT_EQ(g->MbaffFrameFlag, 1);
  EXPECT_EQ(g->PicHeightInMbs, 68);
}

// A reference SPS with garbage widths drives u(n) lengths of about 2^32 and
// products past 2^31: the parse stays bounded and free of overflow.
TEST_F(H264SliceHeader, GarbageReferenceValuesStayBounded) {
  sps->log2_max_frame_num_minus4 = 0x7FFFFFFF;
  sps->log2_max_pic_order_cnt_lsb_minus4 = -100;
  EXPECT_TRUE(parse({0x88, 0x84, 0x02}, 5, 3));
  // Only the frame_num length returns to normal, so that 15 can be read from 4 bits; the POC
  // length stays out of range for the second parse.
  sps->log2_max_frame_num_minus4 = 0;
  sps->FrameHeightInMbs = 0x7FFFFFFF;
  sps->PicWidthInMbs = 0x7FFFFFFF;
  sps->MbHeightC = 16;
  sps->MaxFrameNum = 0x7FFFFFFF;
  sps->frame_mbs_only_flag = 0;
  H264BitWriter w;
  w.ue(0).ue(5).ue(0).u(15, 4).u(1, 1).u(0, 1).u(5, 6).se(1);
  auto h = parse(w.data(), 1, 2);
  ASSERT_TRUE(h);
  // 0x7FFFFFFF / 2 rounded down, as field_pic_flag is 1; the number below is 2 * 15 + 1.
  EXPECT_EQ(h->PicHeightInMbs, 0x3FFFFFFF);
  EXPECT_EQ(h->CurrPicNum, 31);
}

}  // namespace

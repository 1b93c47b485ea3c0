// The picture order fields of a slice, read with the parameter sets in force
// for it and over the payload without its emulation-prevention bytes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "H264TestUnits.h"
#include "H265BitWriter.h"
#include "media/codec/NALU.h"
#include "media/codec/PPS.h"
#include "media/codec/PPS_265.h"
#include "media/codec/SPS.h"
#include "media/codec/SPS_265.h"
#include "media/codec/SliceHeader_265.h"
#include "media/codec/SliceOrder.h"
#include "media/codec/VPS_265.h"

namespace {

using vr::test::H264BitWriter;
using vr::test::H265BitWriter;

// Emulation prevention as an encoder adds it: 03 after two zero bytes that
// a byte of 0 to 3 follows.
std::vector<uint8_t> escaped(const std::vector<uint8_t>& rbsp) {
  std::vector<uint8_t> out;
  int zeros = 0;
  for (uint8_t b : rbsp) {
    if (zeros >= 2 && b <= 3) {
      out.push_back(0x03);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

::SPS avcSps(int frameNumBits, int pocType, int pocLsbBits, int frameMbsOnly = 1) {
  ::SPS s;
  s.seq_parameter_set_id = 0;
  s.separate_colour_plane_flag = 0;
  s.log2_max_frame_num_minus4 = frameNumBits - 4;
  s.pic_order_cnt_type = pocType;
  s.log2_max_pic_order_cnt_lsb_minus4 = pocLsbBits - 4;
  s.frame_mbs_only_flag = frameMbsOnly;
  return s;
}

}  // namespace

TEST(SliceOrder, EmulationPreventionBytesAreNoPayload) {
  const std::vector<uint8_t> unit{0x41, 0x00, 0x00, 0x03, 0x01, 0x00, 0x00, 0x03, 0x00, 0x07};
  EXPECT_EQ(vr::unescapedUnitStart(unit.data(), unit.size(), 64),
            (std::vector<uint8_t>{0x41, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x07}));
  EXPECT_EQ(vr::unescapedUnitStart(unit.data(), unit.size(), 4), (std::vector<uint8_t>{0x41, 0x00, 0x00, 0x01}));
  EXPECT_TRUE(vr::unescapedUnitStart(nullptr, 10, 64).empty());
}

TEST(SliceOrder, H264FieldsFollowTheSetsInForce) {
  ::PPS pps;
  pps.pic_parameter_set_id = 0;
  pps.pic_order_present_flag = 0;
  ::PPS bottomPps = pps;
  bottomPps.pic_order_present_flag = 1;
  struct Case {
    const char* name;
    std::vector<uint8_t> unit;
    ::SPS sps;
    const ::PPS* pps;
    bool ok;
    int32_t frameNum, pocLsb, deltaBottom;
    bool fieldPic;
  };
  // P slice, PPS 0, frame_num 3 in 4 bits, pic_order_cnt_lsb 10 in 6 bits:
  // the same bits read with other widths give other values.
  const auto pSlice = H264BitWriter().u(0x41, 8).ue(0).ue(5).ue(0).u(3, 4).u(10, 6).ue(0).pad(0x80, 1).data();
  // IDR: idr_pic_id comes before the count.
  const auto idr = H264BitWriter().u(0x65, 8).ue(0).ue(7).ue(0).u(0, 4).ue(3).u(0, 6).ue(0).pad(0x80, 1).data();
  // Interlaced: a bottom field of frame 2, count 9.
  const auto field = H264BitWriter().u(0x41, 8).ue(0).ue(5).ue(0).u(2, 4).u(1, 1).u(1, 1).u(9, 6).pad(0x80, 1).data();
  // With bottom_field_pic_order_in_frame_present_flag: the bottom delta, -2.
  const auto delta = H264BitWriter().u(0x41, 8).ue(0).ue(5).ue(0).u(3, 4).u(10, 6).se(-2).pad(0x80, 1).data();
  // Frame 0 and count 0 in 8 bits each: zero bytes that the stream escapes.
  const auto zeros = escaped(H264BitWriter().u(0x41, 8).ue(0).ue(5).ue(0).u(0, 8).u(0, 8).u(0, 8).u(0, 2).ue(0)
                                 .pad(0x80, 1).data());
  const Case cases[] = {
      {"p slice", pSlice, avcSps(4, 0, 6), &pps, true, 3, 10, 0, false},
      {"p slice, other widths", pSlice, avcSps(5, 0, 4), &pps, true, 6, 5, 0, false},
      {"idr", idr, avcSps(4, 0, 6), &pps, true, 0, 0, 0, false},
      {"field", field, avcSps(4, 0, 6, 0), &pps, true, 2, 9, 0, true},
      {"bottom delta", delta, avcSps(4, 0, 6), &bottomPps, true, 3, 10, -2, false},
      {"order type 2 carries no count", pSlice, avcSps(4, 2, 6), &pps, true, 3, -1, 0, false},
      {"escaped zeros", zeros, avcSps(8, 0, 8), &pps, true, 0, 0, 0, false},
      {"cut short", std::vector<uint8_t>(pSlice.begin(), pSlice.begin() + 2), avcSps(4, 0, 6), &pps, false, 0, 0, 0,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rbsp = vr::unescapedUnitStart(c.unit.data(), c.unit.size(), 64);
    EXPECT_EQ(vr::h264SlicePpsId(rbsp.data(), rbsp.size()), 0);
    vr::H264SliceOrder order;
    ASSERT_EQ(vr::readH264SliceOrder(rbsp.data(), rbsp.size(), c.sps, *c.pps, order), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(order.frameNum, c.frameNum);
    EXPECT_EQ(order.pocLsb, c.pocLsb);
    EXPECT_EQ(order.deltaPocBottom, c.deltaBottom);
    EXPECT_EQ(order.fieldPic, c.fieldPic);
  }
}

TEST(SliceOrder, H265CountOfAFirstSliceSegment) {
  SPS_265 sps;
  sps.seq_parameter_set_id = 0;
  sps.seperate_color_plane_flag = 0;
  sps.log2_max_pic_order_cnt_lsb_minus4 = 4;  // 8 bits
  sps.picSizeInCtbsY = 510;
  PPS_265 pps;
  pps.pic_parameter_set_id = 2;
  pps.dependent_slice_segments_enabled_flag = 0;
  pps.output_flag_present_flag = 0;
  pps.num_extra_slice_header_bits = 0;
  PPS_265 extraPps = pps;
  extraPps.output_flag_present_flag = 1;
  extraPps.num_extra_slice_header_bits = 2;
  struct Case {
    const char* name;
    std::vector<uint8_t> unit;
    const PPS_265* pps;
    int32_t lsb;
  };
  // TRAIL_R, first segment, PPS 2, B slice, count 77.
  const auto trail = H265BitWriter::unit(1).u(1, 1).ue(2).ue(0).u(77, 8).pad(0xA5, 8).data();
  // CRA: no_output_of_prior_pics_flag before the PPS id.
  const auto cra = H265BitWriter::unit(21).u(1, 1).u(0, 1).ue(2).ue(2).u(200, 8).pad(0xA5, 8).data();
  // Two slice_reserved_flags and pic_output_flag in front of the count.
  const auto extra = H265BitWriter::unit(1).u(1, 1).ue(2).u(3, 2).ue(1).u(1, 1).u(5, 8).pad(0xA5, 8).data();
  const auto idr = H265BitWriter::unit(19).u(1, 1).u(0, 1).ue(2).ue(2).pad(0xA5, 8).data();
  // A later segment of a picture: its count is its first segment's.
  const auto later = H265BitWriter::unit(1).u(0, 1).ue(2).u(7, 9).ue(0).u(77, 8).pad(0xA5, 8).data();
  const Case cases[] = {
      {"trail", trail, &pps, 77},   {"cra", cra, &pps, 200},    {"extra bits", extra, &extraPps, 5},
      {"idr", idr, &pps, 0},        {"later segment", later, &pps, -1},
      {"cut short", std::vector<uint8_t>(trail.begin(), trail.begin() + 3), &pps, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vr::h265SlicePpsId(c.unit.data(), c.unit.size()), 2);
    EXPECT_EQ(vr::readH265PocLsb(c.unit.data(), c.unit.size(), sps, *c.pps), c.lsb);
  }
  // The validator's parse of the same first segment leaves the count unread.
  NALU n;
  n.NALType = 1;
  VPS_265 vps;
  auto header = SliceHeader_265::initSLiceHeader265WithBytes(trail.data() + 2, uint32_t(trail.size() - 2), &n, &sps,
                                                             &pps, &vps);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->pic_order_cnt_lsb, -1);
}

// How many pictures a decoder holds, from the VUI of SPSs as encoders write
// them (escaped, as they lie in the file).
TEST(SliceOrder, H264SpsMaxNumReorderFrames) {
  auto bytes = [](const char* hex) {
    std::vector<uint8_t> b;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) b.push_back(uint8_t(std::stoi(std::string(hex + i, 2), nullptr, 16)));
    return b;
  };
  struct Case {
    const char* name;
    const char* sps;
    int32_t reorder;
  } cases[] = {
      // High profile, 2 B-frames in a pyramid; timing in the VUI (escaped).
      {"high, b-pyramid", "6764001eacd940a02ff970110000030001000003003c0f162d96", 2},
      // Baseline: no B-frames.
      {"baseline", "6742c01eda0280bfe5c044000003000400000300c83c58ba80", 0},
      // High 4:2:2 10-bit (chroma format and bit depths in front).
      {"high 4:2:2", "677a0028b6cd940780227e27011000000300100000030320f1831960", 2},
      // A VUI without a bitstream restriction: the SPS does not say.
      {"intra, no restriction", "676e1032a6cb80f0044fcb80880000030008000003019020", -1},
      // Cut inside the VUI.
      {"cut", "6764001eacd940a02ff9701100000300", -1},
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t> b = bytes(c.sps);
    EXPECT_EQ(vr::h264SpsMaxNumReorderFrames(b.data(), b.size()), c.reorder) << c.name;
    auto sps = SPS::initSPSWithBytes(b.data(), uint32_t(b.size()));
    ASSERT_TRUE(sps) << c.name;
    EXPECT_EQ(sps->max_num_reorder_frames, c.reorder) << c.name;
  }
}

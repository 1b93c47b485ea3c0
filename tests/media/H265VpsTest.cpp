// The H.265 video parameter set and its jump over
// profile_tier_level().
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "H265BitWriter.h"
#include "H265TestUnits.h"
#include "media/codec/VPS_265.h"

namespace {

using vr::test::ExactBytes;
using vr::test::H265BitWriter;

const std::vector<uint8_t> kExampleVps = {0x40, 0x01, 0x0C, 0x01, 0xFF, 0xFF, 0x01, 0x60,
                                          0x00, 0x00, 0x03, 0x00, 0x90, 0x00, 0x00, 0x03,
                                          0x00, 0x00, 0x03, 0x00, 0x5D, 0x95, 0x98, 0x09};

std::shared_ptr<VPS_265> parse(const std::vector<uint8_t>& unit, size_t n = SIZE_MAX) {
  ExactBytes b(unit, n);
  return VPS_265::initVPS265WithBytes(b.get(), b.size);
}

// A VPS with the given sub-layer count whose stand-in profile_tier_level()
// ends with 00 00 03 00 5D, followed by the syntax the writer codes.
std::vector<uint8_t> vpsWith(uint32_t maxSubLayersMinus1, uint32_t orderingFlag,
                             uint64_t numLayerSetsMinus1) {
  H265BitWriter w = H265BitWriter::unit(32);
  w.u(0, 4).u(1, 1).u(1, 1).u(0, 6).u(maxSubLayersMinus1, 3).u(0, 1).u(0xFFFF, 16);
  w.bytes({0x11, 0x00, 0x00, 0x03, 0x00, 0x5D});
  w.u(orderingFlag, 1);
  for (uint32_t i = orderingFlag ? 0 : maxSubLayersMinus1; i <= maxSubLayersMinus1; ++i)
    w.ue(10 + i).ue(20 + i).ue(300 + i);  // 300 keeps its low 8 bits: 44
  w.u(0, 6).ue(numLayerSetsMinus1);
  w.trailing();
  return w.data();
}

TEST(H265Vps, MainProfileUnitGivesEveryField) {
  auto vps = parse(kExampleVps);
  ASSERT_TRUE(vps);
  EXPECT_EQ(vps->forbiddenBit, 0u);
  EXPECT_EQ(vps->NALType, 32u);
  EXPECT_EQ(vps->NLayerId, 0u);
  EXPECT_EQ(vps->NTempID, 1u);
  EXPECT_EQ(vps->video_parameter_set_id, 0);
  EXPECT_EQ(vps->base_layer_internal_flag, 1);
  EXPECT_EQ(vps->base_layer_available_flag, 1);
  EXPECT_EQ(vps->max_layers_minus1, 0);
  EXPECT_EQ(vps->max_sub_layers_minus1, 0);
  EXPECT_EQ(vps->temporal_id_nesting_flag, 1);
  EXPECT_EQ(vps->reserved_0xffff_16bits, 65535);
  EXPECT_EQ(vps->sub_layer_ordering_info_present_flag, 1);
  EXPECT_EQ(vps->max_dec_pic_buffering_minus1, std::vector<uint8_t>{4});
  EXPECT_EQ(vps->max_num_reorder_pics, std::vector<uint8_t>{2});
  EXPECT_EQ(vps->max_latency_increase_plus1, std::vector<uint8_t>{5});
  EXPECT_EQ(vps->max_layer_id, 0);
  EXPECT_EQ(vps->num_layer_sets_minus1, 0);
  // Never read.
  EXPECT_EQ(vps->timing_info_present_flag, -1);
  EXPECT_EQ(vps->extension_flag, -1);
  EXPECT_TRUE(vps->hrd_layer_set_idx.empty());
}

TEST(H265Vps, WithoutTripleResumesAtTheHeader) {
  // No 00 03 00 from byte 6 on: the ordering flag is the top bit of byte 0.
  std::vector<uint8_t> unit = {0x40, 0x01, 0x0C, 0x01, 0xFF, 0xFF, 0x01, 0x60, 0x11, 0x22, 0x33};
  auto vps = parse(unit);
  ASSERT_TRUE(vps);
  EXPECT_EQ(vps->sub_layer_ordering_info_present_flag, 0);
  // 0 | 1 | 0000001 0000 0001 ...: ue "1" = 0, then 13 zeros and 13 bits.
  EXPECT_EQ(vps->max_dec_pic_buffering_minus1[0], 0);
  unit[0] = 0xC0;  // the forbidden bit is not tested here
  vps = parse(unit);
  ASSERT_TRUE(vps);
  EXPECT_EQ(vps->sub_layer_ordering_info_present_flag, 1);
  EXPECT_EQ(vps->forbiddenBit, 1u);
}

TEST(H265Vps, SubLayerOrderingArrays) {
  auto all = parse(vpsWith(2, 1, 0));
  ASSERT_TRUE(all);
  EXPECT_EQ(all->max_dec_pic_buffering_minus1, (std::vector<uint8_t>{10, 11, 12}));
  EXPECT_EQ(all->max_num_reorder_pics, (std::vector<uint8_t>{20, 21, 22}));
  EXPECT_EQ(all->max_latency_increase_plus1, (std::vector<uint8_t>{44, 45, 46}));
  EXPECT_EQ(all->num_layer_sets_minus1, 0);

  auto last = parse(vpsWith(2, 0, 5));
  ASSERT_TRUE(last);
  EXPECT_EQ(last->max_dec_pic_buffering_minus1, (std::vector<uint8_t>{0, 0, 12}));
  EXPECT_EQ(last->max_num_reorder_pics, (std::vector<uint8_t>{0, 0, 22}));
  EXPECT_EQ(last->max_latency_increase_plus1, (std::vector<uint8_t>{0, 0, 46}));
  EXPECT_EQ(last->num_layer_sets_minus1, 5);

  auto eight = parse(vpsWith(7, 1, 0));
  ASSERT_TRUE(eight);
  EXPECT_EQ(eight->max_dec_pic_buffering_minus1.size(), 8u);
  EXPECT_EQ(eight->max_dec_pic_buffering_minus1[7], 17);
}

TEST(H265Vps, LayerSetLimit) {
  const struct {
    uint64_t count;
    bool object;
  } cases[] = {{0, true}, {1023, true}, {1024, false}, {0x80000000u, false}, {0xFFFFFFFEu, false}};
  for (const auto& c : cases) {
    auto vps = parse(vpsWith(0, 1, c.count));
    EXPECT_EQ(bool(vps), c.object) << c.count;
    if (vps) {
      EXPECT_EQ(vps->num_layer_sets_minus1, int32_t(c.count));
    }
  }
}

TEST(H265Vps, TripleMustLieInsideTheBytes) {
  // A unit that ends in 00 03: that 03 has no byte after it and is no triple,
  // so reading resumes after the stand-in profile_tier_level().
  auto unit = vpsWith(2, 1, 0);
  unit.push_back(0x00);
  unit.push_back(0x03);
  auto vps = parse(unit);
  ASSERT_TRUE(vps);
  EXPECT_EQ(vps->max_dec_pic_buffering_minus1, (std::vector<uint8_t>{10, 11, 12}));
  // One more zero byte completes the triple; resuming past it leaves nothing
  // to read, so vps_num_layer_sets_minus1 stays unread.
  unit.push_back(0x00);
  EXPECT_FALSE(parse(unit));
}

TEST(H265Vps, ShortUnitsGiveNoObjectAndStayInBounds) {
  EXPECT_FALSE(VPS_265::initVPS265WithBytes(nullptr, 0));
  EXPECT_FALSE(VPS_265::initVPS265WithBytes(nullptr, 24));
  // Every prefix of the example, each in an allocation of exactly its size:
  // below 2 bytes there is no header; below 4, no vps_max_sub_layers_minus1.
  // From 6 to 11 bytes no triple lies inside, so the parse reads the unit
  // again from its header and completes; from 12 on it resumes after a triple
  // and runs out before vps_num_layer_sets_minus1 until the last byte.
  for (size_t n = 0; n <= kExampleVps.size(); ++n) {
    auto vps = parse(kExampleVps, n);
    EXPECT_EQ(bool(vps), n == kExampleVps.size() || (n >= 6 && n <= 11)) << n;
    if (n == 2 || n == 3) {
      auto partial = std::make_shared<VPS_265>();
      ExactBytes b(kExampleVps, n);
      EXPECT_FALSE(partial->readbytes(b.get(), b.size));
      EXPECT_EQ(partial->NALType, 32u);
      EXPECT_EQ(partial->max_sub_layers_minus1, -1);
      EXPECT_TRUE(partial->max_dec_pic_buffering_minus1.empty());
    }
  }
}

}  // namespace

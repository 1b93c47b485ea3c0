#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "H265TestUnits.h"
#include "HvccTestRecord.h"
#include "media/ByteOrder.h"
#include "media/codec/HVCDecoderConfigurationRecord.h"
#include "media/codec/PPS_265.h"
#include "media/codec/SPS_265.h"
#include "media/codec/VPS_265.h"
#include "support/MediaCheck.h"

namespace {

using namespace vr::test;

std::shared_ptr<HVCDecoderConfigurationRecord> parse(const std::vector<uint8_t>& b,
                                                     size_t n = SIZE_MAX, uint32_t w = 320,
                                                     uint32_t h = 240) {
  ExactBytes e(b, n);
  return HVCDecoderConfigurationRecord::initHVCDecoderWithBytes(e.get(), e.size, w, h);
}

TEST(HvccRecord, ThreeArraysGiveAllThreeSets) {
  const auto box = hvccThreeArrays();
  auto r = parse(box);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size, uint32_t(box.size()));
  EXPECT_EQ(r->type, vr::be::fourcc("hvcC"));
  EXPECT_EQ(r->width, 320u);
  EXPECT_EQ(r->height, 240u);
  EXPECT_EQ(r->numOfVPS, 1);
  EXPECT_EQ(r->numOfSPS, 1);
  EXPECT_EQ(r->numOfPPS, 1);
  EXPECT_EQ(r->vpsSize, kHevcVPS.size());
  EXPECT_EQ(r->spsSize, kHevcSPS.size());
  EXPECT_EQ(r->ppsSize, kHevcPPS.size());
  ASSERT_TRUE(r->vps && r->sps && r->pps);
  EXPECT_EQ(r->sps->seq_parameter_set_id, 0);
  EXPECT_EQ(r->sps->pic_width_in_luma_samples, 320);
  EXPECT_EQ(r->sps->pic_height_luma_samples, 240);
  EXPECT_EQ(r->pps->pic_parameter_set_id, 0);
}

TEST(HvccRecord, TooShortOrTooFewArrays) {
  const auto box = hvccThreeArrays();
  EXPECT_FALSE(parse(box, 30));
  EXPECT_FALSE(HVCDecoderConfigurationRecord::initHVCDecoderWithBytes(nullptr, 200, 320, 240));
  auto two = box;
  two[30] = 2;
  EXPECT_FALSE(parse(two));
  auto many = box;
  many[30] = 200;
  EXPECT_TRUE(parse(many));
  // 31 bytes: the head only, nothing to scan.
  auto r = parse(box, 31);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->vps || r->sps || r->pps);
}

TEST(HvccRecord, SecondUnitOfAnArrayReplacesTheFirst) {
  PpsSpec second;
  second.ppsId = 3;
  auto box = hvccHead(3);
  hvccArray(box, 32, {kHevcVPS});
  hvccArray(box, 33, {kHevcSPS});
  hvccArray(box, 34, {kHevcPPS, second.build()});
  hvccFinish(box);
  auto r = parse(box);
  ASSERT_TRUE(r && r->pps);
  EXPECT_EQ(r->numOfPPS, 2);
  EXPECT_EQ(r->ppsSize, second.build().size());
  EXPECT_EQ(r->pps->pic_parameter_set_id, 3);
}

// The scan does not follow the arrays: a 0x42 byte inside a unit that was not
// parsed is an SPS header with its count and length in the three bytes in
// front of it.
TEST(HvccRecord, StrayHeaderByteIsTakenForAnSps) {
  auto box = hvccHead(3);
  // An SEI array whose count byte is 0: its unit is not parsed, so the scan
  // walks into it and meets count 1, length 42 and then the SPS.
  std::vector<uint8_t> hidden{0x4E, 0x01, 0x00, 0x01, 0x00, 0x2A};
  hidden.insert(hidden.end(), kHevcSPS.begin(), kHevcSPS.end());
  box.push_back(0x80 | 39);
  vr::be::put16(box, 0);
  vr::be::put16(box, uint16_t(hidden.size()));
  box.insert(box.end(), hidden.begin(), hidden.end());
  hvccFinish(box);
  auto r = parse(box);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->numOfSPS, 1);
  EXPECT_EQ(r->spsSize, 42);
  ASSERT_TRUE(r->sps);
  EXPECT_EQ(r->sps->pic_width_in_luma_samples, 320);
  EXPECT_FALSE(r->vps);
}

// Every unit that fits is parsed and its field takes the result: a unit of
// 0 or 1 bytes (shorter than its NAL header) gives none, also in place of a
// set found before it, while the arrays after it still count. An array whose
// next length field would lie past the record ends there.
TEST(HvccRecord, ShortUnitsAndLengthsPastTheEnd) {
  for (uint16_t len : {0, 1}) {
    auto box = hvccHead(3);
    hvccArray(box, 32, {kHevcVPS});
    hvccArray(box, 33, {kHevcSPS});
    // A PPS array that claims two units: a normal one, then one of `len` bytes.
    box.insert(box.end(), {0x80 | 34, 0x00, 0x02});
    vr::be::put16(box, uint16_t(kHevcPPS.size()));
    box.insert(box.end(), kHevcPPS.begin(), kHevcPPS.end());
    vr::be::put16(box, len);
    if (len) box.push_back(0x44);
    hvccFinish(box);
    auto r = parse(box);
    ASSERT_TRUE(r) << len;
    EXPECT_TRUE(r->vps && r->sps) << len;
    EXPECT_FALSE(r->pps) << len;
    EXPECT_EQ(r->ppsSize, len);
    EXPECT_EQ(r->numOfPPS, 2);

    // A one-byte unit in front (a unit of 0 bytes has no header for the
    // scan to find): the VPS array's first unit gives none, its second and
    // the arrays after it are parsed.
    if (len == 0) continue;
    auto front = hvccHead(3);
    front.insert(front.end(), {0x80 | 32, 0x00, 0x02});
    vr::be::put16(front, len);
    front.push_back(0x40);
    vr::be::put16(front, uint16_t(kHevcVPS.size()));
    front.insert(front.end(), kHevcVPS.begin(), kHevcVPS.end());
    hvccArray(front, 33, {kHevcSPS});
    hvccArray(front, 34, {kHevcPPS});
    hvccFinish(front);
    auto f = parse(front);
    ASSERT_TRUE(f) << len;
    EXPECT_TRUE(f->vps && f->sps && f->pps) << len;
    EXPECT_EQ(f->vpsSize, kHevcVPS.size());
  }
  // Counts of 255 units whose lengths run past the record.
  auto box = hvccHead(3);
  hvccArray(box, 32, {kHevcVPS});
  hvccArray(box, 33, {kHevcSPS});
  box.insert(box.end(), {0x80 | 34, 0x00, 0xFF});
  vr::be::put16(box, uint16_t(kHevcPPS.size()));
  box.insert(box.end(), kHevcPPS.begin(), kHevcPPS.end());
  hvccFinish(box);
  for (size_t n = 31; n <= box.size(); ++n) EXPECT_TRUE(parse(box, n)) << n;
}

TEST(HvccRecord, EveryTruncationStaysInsideTheBytes) {
  const auto box = hvccThreeArrays();
  for (size_t n = 0; n <= box.size(); ++n) {
    auto r = parse(box, n);
    EXPECT_EQ(bool(r), n >= 31) << n;
    if (r && n < box.size()) {
      EXPECT_FALSE(r->pps) << n;
    }
  }
}

// Inputs that the fuzzer once found too slow (the H.265 SPS search over many
// stray SPS headers); each parse must stay far below a millisecond.
TEST(HvccRecord, FuzzRegressionInputs) {
  const std::filesystem::path dir = std::filesystem::path(VR_SOURCE_DIR) / "tests/fuzz/regressions/hvcc";
  int inputs = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::ifstream f(e.path(), std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
    const auto start = std::chrono::steady_clock::now();
    parse(bytes);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50))
        << e.path();
    ++inputs;
  }
  EXPECT_GE(inputs, 1);
}

TEST(HvccRecordMedia, FixtureRecordYieldsTheReferenceSets) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  std::ifstream f(fixture("h265_aac_ref.mp4"), std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(f)), {});
  const uint8_t tag[] = {'h', 'v', 'c', 'C'};
  auto it = std::search(file.begin(), file.end(), std::begin(tag), std::end(tag));
  ASSERT_NE(it, file.end());
  const size_t at = size_t(it - file.begin()) - 4;
  const uint32_t size = vr::be::read32(file.data() + at);
  ASSERT_LE(at + size, file.size());
  auto r = HVCDecoderConfigurationRecord::initHVCDecoderWithBytes(file.data() + at, size, 320,
                                                                  240);
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->vps && r->sps && r->pps);
  EXPECT_EQ(r->sps->pic_width_in_luma_samples, 320);
  EXPECT_EQ(r->sps->pic_height_luma_samples, 240);
  EXPECT_EQ(r->sps->seq_parameter_set_id, r->pps->seq_parameter_set_id);
  // The expected size decides the SPS search: a far smaller picture finds none.
  auto wrong = HVCDecoderConfigurationRecord::initHVCDecoderWithBytes(file.data() + at, size, 64,
                                                                      48);
  ASSERT_TRUE(wrong);
  EXPECT_FALSE(wrong->sps);
}

}  // namespace

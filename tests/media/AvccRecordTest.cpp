#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "H264TestUnits.h"
#include "media/ByteOrder.h"
#include "media/codec/AVCDecoderConfigurationRecord.h"
#include "media/codec/PPS.h"
#include "media/codec/SPS.h"
#include "support/MediaCheck.h"

namespace {

using vr::test::kExamplePPS;
using vr::test::kExampleSPS;

// A box of one SPS of 12 bytes (High profile, 1920x1080) and one PPS of 5
// bytes.
std::vector<uint8_t> exampleBox() {
  // Size 0x24 (36), the type, then version 1, profile 0x64 (100), compatibility 0 and level 0x28
  // (40). 0xFF holds the length size in its low two bits, 0xE1 the SPS count in its low five bits,
  // and 00 0C is the SPS length.
  std::vector<uint8_t> b{0x00, 0x00, 0x00, 0x24, 'a', 'v', 'c', 'C', 0x01, 0x64, 0x00, 0x28,
                         0xFF, 0xE1, 0x00, 0x0C};
  b.insert(b.end(), kExampleSPS.begin(), kExampleSPS.end());
  // One PPS with a 16-bit length of 5. The total is 16 + 12 + 3 + 5 = 36, the size in the header.
  b.insert(b.end(), {0x01, 0x00, 0x05});
  b.insert(b.end(), kExamplePPS.begin(), kExamplePPS.end());
  return b;
}

// Parses from a heap copy of exactly `n` bytes, so the address sanitizer sees
// any read past the count.
std::shared_ptr<AVCDecoderConfigurationRecord> parseExact(const std::vector<uint8_t>& b,
                                                          size_t n) {
  // The block is freed on return, so whatever the tests read afterwards must belong to the record
  // itself. For n = 0 the parser gets a null pointer, not the one-byte block.
  auto copy = std::make_unique<uint8_t[]>(n ? n : 1);
  if (n) std::memcpy(copy.get(), b.data(), n);
  return AVCDecoderConfigurationRecord::initAVCCWithBytes(n ? copy.get() : nullptr, uint32_t(n));
}

TEST(AvccRecord, ExampleBox) {
  const auto b = exampleBox();
  ASSERT_EQ(b.size(), 36u);
  auto r = parseExact(b, b.size());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size, 36u);
  EXPECT_EQ(r->type, vr::be::fourcc("avcC"));
  EXPECT_EQ(r->configurationVersion, 1);
  EXPECT_EQ(r->AVCProfileIndication, 100);
  EXPECT_EQ(r->profile_compatibility, 0);
  EXPECT_EQ(r->AVCLevelIndication, 40);
  // The field is the length size less one, so 3 stands for four-byte lengths before each unit.
  EXPECT_EQ(r->lengthSizeMinusOne, 3);
  EXPECT_EQ(r->numOfSequenceParameterSets, 1u);
  EXPECT_EQ(r->sequenceParameterSetLength, 12);
  EXPECT_EQ(r->numOfPictureParameterSets, 1);
  EXPECT_EQ(r->pictureParameterSetLength, 5);
  EXPECT_EQ(r->sequenceParameterSetNALUnit, kExampleSPS);
  EXPECT_EQ(r->pictureParameterSetNALUnit, kExamplePPS);
  ASSERT_TRUE(r->sps && r->pps);
  EXPECT_EQ(r->sps->PicWidthInSamplesL, 1920);
  EXPECT_EQ(r->sps->frame_crop_bottom_offset, 4);
  EXPECT_EQ(r->sps->MaxPicOrderCntLsb, 64);
  EXPECT_EQ(r->pps->chroma_qp_index_offset, -2);
  EXPECT_EQ(r->pps->weighted_bipred_idc, 2);
}

// The SPS length is raised to 0x0100 = 256 bytes, far more than the 20 that follow. The length
// stays in the record, but nothing is copied or parsed, and reading goes on directly behind the
// length field.
TEST(AvccRecord, SpsLongerThanTheBoxIsPassedOver) {
  auto b = exampleBox();
  b[14] = 0x01;
  b[15] = 0x00;
  auto r = parseExact(b, b.size());
  EXPECT_FALSE(r->sps);
  EXPECT_EQ(r->sequenceParameterSetLength, 0x100);
  EXPECT_TRUE(r->sequenceParameterSetNALUnit.empty());
  // The byte after the length field (the SPS header 0x67) is taken as the count.
  EXPECT_EQ(r->numOfPictureParameterSets, 0x67);
}

TEST(AvccRecord, LengthSizeAndCountMasks) {
  auto b = exampleBox();
  // 0xFD & 3 = 1 and 0xE2 & 0x1F = 2: the upper bits of both bytes are set here and must not reach
  // the fields.
  b[12] = 0xFD;
  b[13] = 0xE2;
  auto r = parseExact(b, b.size());
  EXPECT_EQ(r->lengthSizeMinusOne, 1);
  EXPECT_EQ(r->numOfSequenceParameterSets, 2u);
  // The second entry's length is read from 01 00 (the PPS count and the PPS
  // length's high byte): 256 bytes do not fit and are passed over.
  EXPECT_TRUE(r->sps);
  EXPECT_EQ(r->sequenceParameterSetLength, 0x100);
}

// Every entry that fits is parsed; one too short for its parser gives no
// parameter set and is stepped over whole, so the entries after it are read
// from their own bytes. The last entry of a list decides.
TEST(AvccRecord, ShortEntriesAreNotParameterSets) {
  for (uint8_t len = 0; len < 4; ++len) {
    // Short entries first: the full ones after them are found and parsed.
    std::vector<uint8_t> b{0, 0, 0, 0, 'a', 'v', 'c', 'C', 1, 0x64, 0, 0x28, 0xFF, 0xE2, 0, len};
    for (uint8_t i = 0; i < len; ++i) b.push_back(kExampleSPS[i]);
    b.insert(b.end(), {0x00, 0x0C});
    b.insert(b.end(), kExampleSPS.begin(), kExampleSPS.end());
    b.insert(b.end(), {0x02, 0x00, uint8_t(len % 2)});
    for (uint8_t i = 0; i < len % 2; ++i) b.push_back(kExamplePPS[i]);
    b.insert(b.end(), {0x00, 0x05});
    b.insert(b.end(), kExamplePPS.begin(), kExamplePPS.end());
    auto r = parseExact(b, b.size());
    ASSERT_TRUE(r->sps) << int(len);
    ASSERT_TRUE(r->pps) << int(len);
    EXPECT_EQ(r->sps->PicWidthInMbs, 120) << int(len);
    EXPECT_EQ(r->pps->num_ref_idx_l0_active_minus1, 2) << int(len);
    EXPECT_EQ(r->sequenceParameterSetNALUnit, kExampleSPS);
    EXPECT_EQ(r->pictureParameterSetNALUnit, kExamplePPS);

    // The short entry alone gives no parameter set.
    std::vector<uint8_t> only{0, 0, 0, 0, 'a', 'v', 'c', 'C', 1, 0x64, 0, 0x28, 0xFF, 0xE1, 0, len};
    for (uint8_t i = 0; i < len; ++i) only.push_back(kExampleSPS[i]);
    only.insert(only.end(), {0x01, 0x00, uint8_t(len % 2)});
    for (uint8_t i = 0; i < len % 2; ++i) only.push_back(kExamplePPS[i]);
    auto s = parseExact(only, only.size());
    EXPECT_FALSE(s->sps) << int(len);
    EXPECT_FALSE(s->pps) << int(len);
    EXPECT_EQ(s->numOfPictureParameterSets, 1) << int(len);

    // A short entry last: it is parsed too, gives none, and the list after it
    // (the picture parameter sets) is still read.
    std::vector<uint8_t> last{0, 0, 0, 0, 'a', 'v', 'c', 'C', 1, 0x64, 0, 0x28, 0xFF, 0xE2, 0x00, 0x0C};
    last.insert(last.end(), kExampleSPS.begin(), kExampleSPS.end());
    last.insert(last.end(), {0x00, len});
    for (uint8_t i = 0; i < len; ++i) last.push_back(kExampleSPS[i]);
    last.insert(last.end(), {0x01, 0x00, 0x05});
    last.insert(last.end(), kExamplePPS.begin(), kExamplePPS.end());
    auto t = parseExact(last, last.size());
    EXPECT_FALSE(t->sps) << int(len);
    EXPECT_EQ(t->sequenceParameterSetLength, len);
    EXPECT_EQ(t->sequenceParameterSetNALUnit, std::vector<uint8_t>(kExampleSPS.begin(), kExampleSPS.begin() + len));
    ASSERT_TRUE(t->pps) << int(len);
    EXPECT_EQ(t->numOfPictureParameterSets, 1) << int(len);
    EXPECT_EQ(t->pps->num_ref_idx_l0_active_minus1, 2) << int(len);
  }
}

TEST(AvccRecord, EveryTruncationStaysInsideTheBytes) {
  const auto b = exampleBox();
  for (size_t n = 0; n <= b.size(); ++n) {
    auto r = parseExact(b, n);
    ASSERT_TRUE(r) << n;
    // The SPS count is the byte at index 13, so it takes at least 14 bytes to read it.
    if (n < 14) {
      EXPECT_EQ(r->numOfSequenceParameterSets, 0u) << n;
      EXPECT_FALSE(r->sps) << n;
    }
    // The SPS occupies bytes 16 to 27 and is there from 28 bytes on; the PPS ends with the box, so
    // only the full 36 bytes give it.
    EXPECT_EQ(bool(r->sps), n >= 28) << n;
    EXPECT_EQ(bool(r->pps), n == 36) << n;
  }
}

// A null pointer gives a record with nothing in it, even when the count says 100.
TEST(AvccRecord, NoBytesGiveAnEmptyRecord) {
  auto r = AVCDecoderConfigurationRecord::initAVCCWithBytes(nullptr, 100);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size, 0u);
  EXPECT_FALSE(r->sps);
}

// A file that cannot be opened gives no bytes, and the search for the tag then fails the test.
std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), {});
}

TEST(AvccRecordMedia, FixtureRecordYieldsTheReferenceSets) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  // A failed ASSERT in this loop ends the test, so the names after it are not looked at.
  for (const char* name : {"h264_aac_ref.mp4", "h264_sowt_ref.mov", "h264_only_ref.m4v"}) {
    const auto file = readFile(vr::test::fixture(name));
    const uint8_t tag[] = {'a', 'v', 'c', 'C'};
    // Finds the first place where the four letters occur, without walking the atoms above it.
    auto it = std::search(file.begin(), file.end(), std::begin(tag), std::end(tag));
    ASSERT_NE(it, file.end()) << name;
    // The box starts with its size field, four bytes before the type that was found.
    const size_t at = size_t(it - file.begin()) - 4;
    const uint32_t size = vr::be::read32(file.data() + at);
    // Must hold before the parse: the size comes from the file and is passed on as the number of
    // readable bytes.
    ASSERT_LE(at + size, file.size());
    auto r = AVCDecoderConfigurationRecord::initAVCCWithBytes(file.data() + at, size);
    ASSERT_TRUE(r->sps && r->pps) << name;
    EXPECT_EQ(r->lengthSizeMinusOne, 3) << name;
    // The profile is stated twice, in the record's header and inside the SPS, and both must agree.
    EXPECT_EQ(r->sps->profile_idc, r->AVCProfileIndication) << name;
    EXPECT_EQ(r->sps->seq_parameter_set_id, 0) << name;
    EXPECT_EQ(r->sps->PicWidthInSamplesL, 320) << name;
    // The height is counted in macroblocks of 16 lines: 15 of them make 240.
    EXPECT_EQ(16 * r->sps->FrameHeightInMbs, 240) << name;
    EXPECT_EQ(r->pps->seq_parameter_set_id, 0) << name;
  }
}

}  // namespace

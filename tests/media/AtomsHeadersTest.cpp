// Movie, track and media headers, both versions.
#include <gtest/gtest.h>

#include <vector>

#include "AtomsTestBytes.h"
#include "media/atoms/Mdhd.h"
#include "media/atoms/Mvhd.h"
#include "media/atoms/Tkhd.h"

namespace {

using vr::be::fourcc;
using vr::test::Bytes;

// A version-0 'mvhd' whose every field has its own value.
Bytes mvhdV0() {
  // 108 bytes in all. The times start at offset 12, the timescale is at 20, the duration at 24 and
  // the rate at 28; the tests below patch fields by these offsets.
  Bytes b;
  b.u32(108).tag("mvhd").u32(0x00000000).u32(0x11111111).u32(0x22222222).u32(600).u32(6006)
      .u32(0x00010000).u16(0x0100).u16(0xAAAA).u64(0x0102030405060708ull);
  // Nine consecutive values, so a matrix element read from a neighbour's place is noticed.
  for (uint32_t i = 0; i < 9; ++i) b.u32(0x40000000u + i);  // matrix
  b.u32(0x50).u32(0x51).u32(0x52).u32(0x53).u32(0x54).u32(0x55).u32(3);
  return b;
}

// The same header in the version-1 layout (64-bit times), flags 0x000001.
Bytes mvhdV1(uint64_t duration) {
  // Creation time, modification time and duration each grow by 4 bytes, giving 120. That moves the
  // timescale to 28, the duration to 32 and everything from the rate on by 12.
  Bytes b;
  b.u32(120).tag("mvhd").u32(0x01000001).u64(0x11111111).u64(0x22222222).u32(600).u64(duration)
      .u32(0x00010000).u16(0x0100).u16(0xAAAA).u64(0x0102030405060708ull);
  for (uint32_t i = 0; i < 9; ++i) b.u32(0x40000000u + i);
  b.u32(0x50).u32(0x51).u32(0x52).u32(0x53).u32(0x54).u32(0x55).u32(3);
  return b;
}

// Checks the fields from the rate onwards, which have the same widths in both versions and differ
// only in where they start: 28 in version 0, 40 in version 1.
void expectMvhdTail(const Mvhd& m) {
  EXPECT_EQ(m.prefferedRate, 0x00010000u);
  EXPECT_EQ(m.preferredVolume, 0x0100u);
  EXPECT_EQ(m.reserved1, 0xAAAAu);
  EXPECT_EQ(m.reserved2, 0x0102030405060708ull);
  EXPECT_EQ(m.matrix_A, 0x40000000u);
  EXPECT_EQ(m.matrix_B, 0x40000001u);
  EXPECT_EQ(m.matrix_U, 0x40000002u);
  EXPECT_EQ(m.matrix_C, 0x40000003u);
  EXPECT_EQ(m.matrix_D, 0x40000004u);
  EXPECT_EQ(m.matrix_V, 0x40000005u);
  EXPECT_EQ(m.matrix_X, 0x40000006u);
  EXPECT_EQ(m.matrix_Y, 0x40000007u);
  EXPECT_EQ(m.matrix_W, 0x40000008u);
  EXPECT_EQ(m.previewTime, 0x50u);
  EXPECT_EQ(m.previewDuration, 0x51u);
  EXPECT_EQ(m.posterTime, 0x52u);
  EXPECT_EQ(m.selectionTime, 0x53u);
  EXPECT_EQ(m.selectionDuration, 0x54u);
  EXPECT_EQ(m.currentTime, 0x55u);
  EXPECT_EQ(m.nextTrackID, 3u);
}

TEST(AtomsHeaders, MvhdVersion0Fields) {
  const auto b = mvhdV0();
  auto m = Mvhd::initMVHDWithBytes(b.v().data(), b.v().size());
  EXPECT_EQ(m->size, 108u);
  EXPECT_EQ(m->type, fourcc("mvhd"));
  EXPECT_EQ(m->creationTime, 0x11111111u);
  EXPECT_EQ(m->modificationTime, 0x22222222u);
  EXPECT_EQ(m->timescale, 600u);
  EXPECT_EQ(m->duration(), 6006u);
  expectMvhdTail(*m);
  EXPECT_TRUE(m->writeableData.empty());  // the parse makes no bytes
}

// Read with version-0 offsets, the timescale at 20 would be the upper half of the modification
// time, which is 0 here, so the values below show that the version byte picked the layout.
TEST(AtomsHeaders, MvhdVersion1ReadAtItsOwnOffsets) {
  const auto b = mvhdV1(6006);
  auto m = Mvhd::initMVHDWithBytes(b.v().data(), b.v().size());
  EXPECT_EQ(m->size, 120u);
  EXPECT_EQ(m->creationTime, 0x11111111u);
  EXPECT_EQ(m->modificationTime, 0x22222222u);
  EXPECT_EQ(m->timescale, 600u);
  EXPECT_EQ(m->duration(), 6006u);
  expectMvhdTail(*m);
}

TEST(AtomsHeaders, MvhdVersion1WrittenAsVersion0WhenItFits) {
  const auto b = mvhdV1(6006);
  auto m = Mvhd::initMVHDWithBytes(b.v().data(), b.v().size());
  // The setter also rebuilds writeableData and size; parsing alone left no bytes.
  m->setDuration(7000);
  // The version-0 layout: version byte 0, flags kept, size matching.
  auto expected = mvhdV0();
  // Offset 8 holds the version byte and the flags, so the value 1 means version 0 with the parsed
  // flags, and offset 24 is the version-0 duration.
  expected.patch32(8, 0x00000001).patch32(24, 7000);
  EXPECT_EQ(m->writeableData, expected.v());
  EXPECT_EQ(m->size, 108u);
}

// 0x100000000 is one more than 32 bits can hold, the smallest duration that forces the long
// layout.
TEST(AtomsHeaders, MvhdKeepsVersion1WhenATimeNeeds64Bits) {
  const auto b = mvhdV1(0x100000000ull);
  auto m = Mvhd::initMVHDWithBytes(b.v().data(), b.v().size());
  EXPECT_EQ(m->duration(), 0x100000000ull);
  // Setting the present value is enough to serialise, and the result must equal the input byte for
  // byte.
  m->setDuration(m->duration());
  EXPECT_EQ(m->writeableData, b.v());
  EXPECT_EQ(m->size, 120u);
}

TEST(AtomsHeaders, MvhdDurationSettingReserialises) {
  const auto b = mvhdV0();
  auto m = Mvhd::initMVHDWithBytes(b.v().data(), b.v().size());
  m->setDuration(6006);  // the value it already holds
  EXPECT_EQ(m->writeableData, b.v());
  // The timescale is a plain field, so the bytes are stale after this assignment until setDuration
  // rebuilds them from all fields, which then brings in both 1000 and 10000.
  m->timescale = 1000;  // no refresh by itself
  EXPECT_EQ(m->writeableData, b.v());
  m->setDuration(10000);
  auto expected = mvhdV0();
  expected.patch32(20, 1000).patch32(24, 10000);
  EXPECT_EQ(m->writeableData, expected.v());
}

TEST(AtomsHeaders, MvhdTruncatedKeepsZero) {
  const auto b = mvhdV0();
  // Cut inside the duration: the earlier fields are read, the rest keep 0.
  auto m = Mvhd::initMVHDWithBytes(b.v().data(), 26);
  EXPECT_EQ(m->timescale, 600u);
  EXPECT_EQ(m->duration(), 0u);
  EXPECT_EQ(m->nextTrackID, 0u);
  // One byte short: the next track ID at 104 to 107 is lost, and the current time at 100 to 103
  // survives.
  auto cut = Mvhd::initMVHDWithBytes(b.v().data(), 107);
  EXPECT_EQ(cut->currentTime, 0x55u);
  EXPECT_EQ(cut->nextTrackID, 0u);
  // With a null pointer the length of 108 is ignored, so even the size field stays 0.
  auto none = Mvhd::initMVHDWithBytes(nullptr, 108);
  EXPECT_EQ(none->size, 0u);
  EXPECT_EQ(none->timescale, 0u);
  // A short header is written whole: the layout's length, size matching.
  cut->setDuration(1);
  EXPECT_EQ(cut->writeableData.size(), 108u);
  EXPECT_EQ(cut->size, 108u);
}

// 92 bytes: the duration is at 28, the matrix at 48, and the width and height at 84 and 88 as
// 16.16 values. The reserved words are filled with non-zero patterns, so losing them on rewriting
// would be seen.
Bytes tkhdV0() {
  Bytes b;
  b.u32(92).tag("tkhd").u32(0x00000003).u32(0x11).u32(0x22).u32(1).u32(0xEEEEEEEE).u32(6006)
      .u64(0x0A0B0C0D0E0F1011ull).u16(0xFFFF).u16(2).u16(0x0100).u16(0x7777);
  for (uint32_t i = 0; i < 9; ++i) b.u32(0x40000000u + i);
  b.u32(320u << 16).u32(240u << 16);
  return b;
}

// The three widened times add 12 bytes to the version-0 layout, which makes 104.
Bytes tkhdV1(uint64_t duration) {
  Bytes b;
  b.u32(104).tag("tkhd").u32(0x01000003).u64(0x11).u64(0x22).u32(1).u32(0xEEEEEEEE).u64(duration)
      .u64(0x0A0B0C0D0E0F1011ull).u16(0xFFFF).u16(2).u16(0x0100).u16(0x7777);
  for (uint32_t i = 0; i < 9; ++i) b.u32(0x40000000u + i);
  b.u32(320u << 16).u32(240u << 16);
  return b;
}

// The duration is a parameter because it is the one field that differs between the callers. Of the
// matrix, the first and last elements are compared, which fixes where it starts and ends.
void expectTkhd(const Tkhd& t, uint64_t duration) {
  EXPECT_EQ(t.type, fourcc("tkhd"));
  EXPECT_EQ(t.creationTime, 0x11u);
  EXPECT_EQ(t.modificationTime, 0x22u);
  EXPECT_EQ(t.trackID, 1u);
  EXPECT_EQ(t.reserved1, 0xEEEEEEEEu);
  EXPECT_EQ(t.duration(), duration);
  EXPECT_EQ(t.reserved2, 0x0A0B0C0D0E0F1011ull);
  EXPECT_EQ(t.layer, 0xFFFFu);
  EXPECT_EQ(t.alternateGroup, 2u);
  EXPECT_EQ(t.volume, 0x0100u);
  EXPECT_EQ(t.resreved3, 0x7777u);
  EXPECT_EQ(t.matrix_A, 0x40000000u);
  EXPECT_EQ(t.matrix_W, 0x40000008u);
  EXPECT_EQ(t.trackWidth, 320u << 16);
  EXPECT_EQ(t.trackHeight, 240u << 16);
}

TEST(AtomsHeaders, TkhdBothVersions) {
  const auto v0 = tkhdV0();
  auto t0 = Tkhd::initTKHDWithBytes(v0.v().data(), v0.v().size());
  expectTkhd(*t0, 6006);
  EXPECT_TRUE(t0->writeableData.empty());
  t0->setDuration(6006);
  EXPECT_EQ(t0->writeableData, v0.v());

  const auto v1 = tkhdV1(6006);
  auto t1 = Tkhd::initTKHDWithBytes(v1.v().data(), v1.v().size());
  expectTkhd(*t1, 6006);
  // The values fit in 32 bits, so the 104-byte input is rewritten in the 92-byte layout with its
  // flags unchanged.
  t1->setDuration(6006);
  auto expected = tkhdV0();
  expected.patch32(8, 0x00000003);
  EXPECT_EQ(t1->writeableData, expected.v());
  EXPECT_EQ(t1->size, 92u);

  // 0x123456789 needs 33 bits, so this header has to keep version 1.
  const auto wide = tkhdV1(0x123456789ull);
  auto t2 = Tkhd::initTKHDWithBytes(wide.v().data(), wide.v().size());
  expectTkhd(*t2, 0x123456789ull);
  t2->setDuration(t2->duration());
  EXPECT_EQ(t2->writeableData, wide.v());
  EXPECT_EQ(t2->size, 104u);

  // The width ends at byte 87 and the height needs bytes 88 to 91, of which two are present.
  auto cut = Tkhd::initTKHDWithBytes(v0.v().data(), 90);  // cut inside the height
  EXPECT_EQ(cut->trackWidth, 320u << 16);
  EXPECT_EQ(cut->trackHeight, 0u);
}

TEST(AtomsHeaders, MdhdBuilderExample) {
  // The arguments are duration, timescale, language and quality, but the timescale is written
  // first: 90000 is 0x15F90 and 4660 is 0x1234. The builder fills writeableData itself, so no
  // conversion is called.
  auto m = Mdhd::initMDHDWithDuration(4660, 90000, 0x55C4, 0);
  const std::vector<uint8_t> expected =
      Bytes().u32(32).tag("mdhd").u32(0).u32(0).u32(0).raw({0x00, 0x01, 0x5F, 0x90}).raw({0x00, 0x00, 0x12, 0x34})
          .raw({0x55, 0xC4}).raw({0, 0});
  EXPECT_EQ(m->writeableData, expected);
  EXPECT_EQ(m->size, 32u);
  EXPECT_EQ(m->timescale, 90000u);
  EXPECT_EQ(m->duration, 4660u);
}

TEST(AtomsHeaders, MdhdBothVersionsParse) {
  const std::vector<uint8_t> v0 = Bytes().u32(32).tag("mdhd").u32(0).u32(5).u32(6).u32(44100).u32(88200)
                                      .u16(0x15C7).u16(0);
  const std::vector<uint8_t> v1 = Bytes().u32(44).tag("mdhd").u32(0x01000000).u64(5).u64(6).u32(44100)
                                      .u64(88200).u16(0x15C7).u16(0);
  // The 32-byte and the 44-byte form hold the same values, so one set of checks serves both, and
  // both must serialise to the shorter form.
  for (const auto* b : {&v0, &v1}) {
    auto m = Mdhd::initMDHDWithBytes(b->data(), b->size());
    EXPECT_EQ(m->creationTime, 5u);
    EXPECT_EQ(m->modificationTime, 6u);
    EXPECT_EQ(m->timescale, 44100u);
    EXPECT_EQ(m->duration, 88200u);
    EXPECT_EQ(m->language, 0x15C7u);
    EXPECT_TRUE(m->writeableData.empty());
    EXPECT_EQ(m->convertSelfToData(), v0);  // version 0 whenever the values fit
  }
  // The language ends at byte 29, just inside the cut, and the quality at 30 and 31 is gone.
  auto cut = Mdhd::initMDHDWithBytes(v0.data(), 30);
  EXPECT_EQ(cut->language, 0x15C7u);
  EXPECT_EQ(cut->quality, 0u);
  // In version 1 the duration spans bytes 32 to 39, so the loss of its last byte zeroes it, while
  // the timescale at 28 to 31 is whole.
  auto tooShort = Mdhd::initMDHDWithBytes(v1.data(), 39);  // version 1, cut inside the duration
  EXPECT_EQ(tooShort->timescale, 44100u);
  EXPECT_EQ(tooShort->duration, 0u);
}

// Every serialisation re-parses to the same fields with size == bytes.
TEST(AtomsHeaders, SerialisedHeadersReparseWithExactSize) {
  // The first two inputs come out as version 0; 1 << 40 does not fit in 32 bits, so the third
  // covers the version-1 writer.
  for (const auto& b : {mvhdV0().v(), mvhdV1(6006).v(), mvhdV1(1ull << 40).v()}) {
    auto m = Mvhd::initMVHDWithBytes(b.data(), b.size());
    m->setDuration(m->duration());
    auto again = Mvhd::initMVHDWithBytes(m->writeableData.data(), m->writeableData.size());
    // The size parsed from the output must equal the number of bytes written, in whichever version
    // was chosen.
    EXPECT_EQ(again->size, m->writeableData.size());
    EXPECT_EQ(again->duration(), m->duration());
    EXPECT_EQ(again->timescale, m->timescale);
    expectMvhdTail(*again);
  }
  // Same plan for the track header, where 1 << 33 is the value that keeps version 1.
  for (const auto& b : {tkhdV0().v(), tkhdV1(5).v(), tkhdV1(1ull << 33).v()}) {
    auto t = Tkhd::initTKHDWithBytes(b.data(), b.size());
    t->setDuration(t->duration());
    auto again = Tkhd::initTKHDWithBytes(t->writeableData.data(), t->writeableData.size());
    EXPECT_EQ(again->size, t->writeableData.size());
    expectTkhd(*again, t->duration());
  }
  auto m = Mdhd::initMDHDWithDuration(1, 2, 3, 4);
  // Here the duration is a plain field without a setter, so the bytes made by the builder are
  // stale until convertSelfToData runs. 1 << 35 then turns the 32-byte layout into the 44-byte
  // one.
  m->duration = 1ull << 35;
  auto bytes = m->convertSelfToData();
  auto again = Mdhd::initMDHDWithBytes(bytes.data(), bytes.size());
  EXPECT_EQ(again->size, 44u);
  EXPECT_EQ(bytes.size(), 44u);
  EXPECT_EQ(again->duration, 1ull << 35);
  EXPECT_EQ(again->language, 3u);
  EXPECT_EQ(again->quality, 4u);
}

}  // namespace

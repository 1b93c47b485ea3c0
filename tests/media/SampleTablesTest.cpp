// Sample-to-chunk, size, chunk-offset, sync-sample and dependency tables:
// byte-exact builders, bounded reads, and the sync
// table builder's validity over a grid of sample counts and spacings.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "media/ByteOrder.h"
#include "media/atoms/SampleToChunkEntery.h"
#include "media/atoms/Sdtp.h"
#include "media/atoms/Stco.h"
#include "media/atoms/Stsc.h"
#include "media/atoms/Stss.h"
#include "media/atoms/Stsz.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A box whose size field is `declared` (0: the real length) around the
// given 32-bit words.
Bytes box(const char (&type)[5], std::initializer_list<uint32_t> words, uint32_t declared = 0) {
  Bytes b;
  vr::be::put32(b, 0);
  vr::be::put32(b, vr::be::fourcc(type));
  for (uint32_t w : words) vr::be::put32(b, w);
  vr::be::write32(b.data(), declared ? declared : static_cast<uint32_t>(b.size()));
  return b;
}

TEST(SampleTables, SampleToChunkEnteryBytes) {
  auto e = SampleToChunkEntery::initWithFirstChunk(1, 30, 1);
  EXPECT_EQ(e.writeableData, (Bytes{0, 0, 0, 1, 0, 0, 0, 0x1E, 0, 0, 0, 1}));
  const Bytes raw = {0, 0, 0, 7, 0, 0, 1, 0, 0, 0, 0, 2};
  auto r = SampleToChunkEntery::initSTCEnteryWithBytes(raw.data(), raw.size());
  EXPECT_EQ(r.firstChunk, 7u);
  EXPECT_EQ(r.samplesPerChunk, 256u);
  EXPECT_EQ(r.sampleDescID, 2u);
  EXPECT_TRUE(r.writeableData.empty());
}

TEST(SampleTables, StscBuilderIsByteExact) {
  auto s = Stsc::initSTSCWithSampleToChunkTable(
      {SampleToChunkEntery::initWithFirstChunk(1, 30, 1), SampleToChunkEntery::initWithFirstChunk(5, 2, 1)});
  EXPECT_EQ(s->writeableData, box("stsc", {0, 2, 1, 30, 1, 5, 2, 1}));
  EXPECT_EQ(s->size, 40u);
  auto empty = Stsc::initSTSCWithSampleToChunkTable({});
  EXPECT_EQ(empty->writeableData, box("stsc", {0, 0}));
  EXPECT_EQ(empty->size, 16u);
}

TEST(SampleTables, StscReadsOnlyWholeEntries) {
  struct Case {
    uint32_t declared;
    Bytes bytes;
    size_t expectEntries;
  };
  const Case cases[] = {
      {5, box("stsc", {0, 5, 1, 30, 1, 5, 2, 1}), 2},              // 40 bytes hold 2 of 5
      {0xFFFFFFFFu, box("stsc", {0, 0xFFFFFFFFu, 1, 30, 1}), 1},   // a huge count sizes nothing
      {3, box("stsc", {0, 3, 1, 30, 1, 5, 2}), 1},                 // second entry cut short
      {1, box("stsc", {0, 1, 1, 30, 1}, 4000), 1},                 // size field larger than the bytes
      {0, box("stsc", {0, 0, 1, 30, 1}), 0},
  };
  for (const auto& c : cases) {
    auto s = Stsc::initSTSCWithBytes(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(s->numberOfEntries, c.declared);
    ASSERT_EQ(s->SampleToChunkTable.size(), c.expectEntries);
    if (c.expectEntries) {
      EXPECT_EQ(s->SampleToChunkTable[0].samplesPerChunk, 30u);
    }
    EXPECT_TRUE(s->writeableData.empty());
  }
  auto none = Stsc::initSTSCWithBytes(nullptr, 64);
  EXPECT_EQ(none->size, 0u);
  EXPECT_TRUE(none->SampleToChunkTable.empty());
}

// A reused reference table whose declared count exceeds its entries is
// written with the count and size of the entries it holds.
TEST(SampleTables, ReusedStscWritesWhatItHolds) {
  const Bytes damaged = box("stsc", {0, 5, 1, 30, 1, 5, 2, 1});
  auto s = Stsc::initSTSCWithBytes(damaged.data(), damaged.size());
  s->asignWritableData();
  EXPECT_EQ(s->writeableData, box("stsc", {0, 2, 1, 30, 1, 5, 2, 1}));
  EXPECT_EQ(s->size, s->writeableData.size());
  EXPECT_EQ(s->numberOfEntries, 2u);
  auto again = Stsc::initSTSCWithBytes(s->writeableData.data(), s->writeableData.size());
  EXPECT_EQ(again->SampleToChunkTable.size(), again->numberOfEntries);
  // A well-formed table is written back exactly as read.
  const Bytes good = box("stsc", {0, 1, 1, 1024, 1});
  auto g = Stsc::initSTSCWithBytes(good.data(), good.size());
  g->asignWritableData();
  EXPECT_EQ(g->writeableData, good);
}

TEST(SampleTables, StszBuildersAreByteExact) {
  auto t = Stsz::initSTSZWithSampleSizeTable({10, 300});
  EXPECT_EQ(t->writeableData, (Bytes{0, 0, 0, 0x1C, 's', 't', 's', 'z', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2,
                                     0, 0, 0, 0x0A, 0, 0, 1, 0x2C}));
  EXPECT_EQ(t->size, 28u);
  for (uint32_t n : {0u, 1u, 500u, 0xFFFFFFFFu}) {
    auto c = Stsz::initSTSZWithSampleCount(n, 1);
    EXPECT_EQ(c->writeableData, box("stsz", {0, 1, n}));
    EXPECT_EQ(c->size, 20u);
    EXPECT_TRUE(c->SampleSizeTable.empty());
  }
  EXPECT_EQ(Stsz::initSTSZWithSampleSizeTable({})->writeableData, box("stsz", {0, 0, 0}));
}

TEST(SampleTables, StszReads) {
  const Bytes constant = box("stsz", {0, 1024, 500});
  auto c = Stsz::initSTSZWithBytes(constant.data(), constant.size());
  EXPECT_EQ(c->sampleSize, 1024u);
  EXPECT_EQ(c->numberOfEntries, 500u);
  EXPECT_TRUE(c->SampleSizeTable.empty());

  const Bytes table = box("stsz", {0, 0, 4, 10, 20, 30});  // 4 declared, 3 present
  auto t = Stsz::initSTSZWithBytes(table.data(), table.size() + 0);
  EXPECT_EQ(t->numberOfEntries, 4u);
  EXPECT_EQ(t->SampleSizeTable, (std::vector<uint32_t>{10, 20, 30}));
  // Fewer bytes than the header: the fields past them stay 0.
  auto shortBox = Stsz::initSTSZWithBytes(table.data(), 14);
  EXPECT_EQ(shortBox->sampleSize, 0u);
  EXPECT_EQ(shortBox->numberOfEntries, 0u);
  EXPECT_EQ(shortBox->type, vr::be::fourcc("stsz"));
}

TEST(SampleTables, ChunkOffsetsReadBothWidths) {
  const Bytes stco = box("stco", {0, 3, 0x10, 0xFFFFFFF0u});  // 3 declared, 2 present
  auto a = Stco::initSTCOWithBytes(stco.data(), stco.size(), false);
  EXPECT_EQ(a->numberOfEntries, 3u);
  EXPECT_EQ(a->chunkOffsetTable, (std::vector<uint64_t>{0x10, 0xFFFFFFF0u}));

  const Bytes co64 = box("co64", {0, 2, 1, 0x10, 0});  // second offset cut short
  auto b = Stco::initSTCOWithBytes(co64.data(), co64.size(), true);
  EXPECT_EQ(b->numberOfEntries, 2u);
  EXPECT_EQ(b->chunkOffsetTable, (std::vector<uint64_t>{0x100000010ull}));
  EXPECT_TRUE(Stco::initSTCOWithBytes(nullptr, 40, true)->chunkOffsetTable.empty());
}

TEST(SampleTables, ChunkOffsetsAlwaysWrittenAsCo64) {
  auto built = Stco::initWithChunkOffsetTable({(1ull << 32) + 16, 48});
  EXPECT_EQ(built->writeableData,
            (Bytes{0, 0, 0, 32, 'c', 'o', '6', '4', 0, 0, 0, 0, 0, 0, 0, 2,
                   0, 0, 0, 1, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 48}));
  EXPECT_EQ(built->size, 32u);
  EXPECT_EQ(built->type, vr::be::fourcc("co64"));
  EXPECT_EQ(Stco::initWithChunkOffsetTable({})->writeableData, box("co64", {0, 0}));
  // A table read as 'stco' serialises in the 'co64' form, under that type.
  const Bytes stco = box("stco", {0, 2, 0x10, 0x20});
  auto read = Stco::initSTCOWithBytes(stco.data(), stco.size(), false);
  const Bytes out = read->convertSelfToData();
  EXPECT_EQ(out, box("co64", {0, 2, 0, 0x10, 0, 0x20}));
}

TEST(SampleTables, StssReadsOnlyWholeEntries) {
  const Bytes b = box("stss", {0, 0xFFFFFFFFu, 1, 31, 61});
  auto s = Stss::initSTSSWithBytes(b.data(), b.size() - 2);
  EXPECT_EQ(s->numberOfEntries, 0xFFFFFFFFu);
  EXPECT_EQ(s->syncSampleTable, (std::vector<uint32_t>{1, 31}));
  EXPECT_TRUE(s->writeableData.empty());
}

TEST(SampleTables, StssBuilderKeepsTheReferenceSpacingWhereValid) {
  auto s = Stss::initSTSSWithSampleCount(300, 31);
  EXPECT_EQ(s->syncSampleTable, (std::vector<uint32_t>{1, 31, 61, 91, 121, 151, 181, 211}));
  EXPECT_EQ(s->size, 48u);
  EXPECT_EQ(s->writeableData, box("stss", {0, 8, 1, 31, 61, 91, 121, 151, 181, 211}));

  auto single = Stss::initSTSSWithSampleCount(300, 2);  // reference with one sync sample
  ASSERT_EQ(single->syncSampleTable.size(), 149u);
  EXPECT_EQ(single->syncSampleTable.front(), 1u);
  EXPECT_EQ(single->syncSampleTable.back(), 149u);
  EXPECT_EQ(single->size, 612u);

  EXPECT_EQ(Stss::initSTSSWithSampleCount(1, 1)->writeableData, box("stss", {0, 1, 1}));
}

// The plain spacing rule (n / d - 1 numbers from 1, d - 1 apart) gives no
// table, numbers past n, or repeats for these; the builder then takes the
// numbers at the same spacing that lie within n.
TEST(SampleTables, StssBuilderMendsInvalidTables) {
  struct Case {
    uint32_t n, d;
    std::vector<uint32_t> expect;
  };
  const Case cases[] = {
      {10, 31, {1}},       // plain rule: 1, 31, 61, 91, 121
      {40, 31, {1, 31}},   // plain rule: empty
      {31, 31, {1, 31}},   // plain rule: 15 numbers up to 421
      {5, 1, {1}},         // plain rule: 1, 1, 1, 1 (no spacing)
      {5, 0, {1}},         // plain rule: division by zero
      {1, 2, {1}},         // plain rule: empty
      {2, 3, {1}},         // plain rule: 1
      {0, 31, {}},         // no samples: no number lies within 1..0
  };
  for (const auto& c : cases) {
    auto s = Stss::initSTSSWithSampleCount(c.n, c.d);
    EXPECT_EQ(s->syncSampleTable, c.expect) << "n=" << c.n << " d=" << c.d;
    EXPECT_EQ(s->numberOfEntries, c.expect.size());
    EXPECT_EQ(s->size, 16 + 4 * c.expect.size());
    EXPECT_EQ(s->writeableData.size(), s->size);
  }
}

TEST(SampleTables, StssBuilderAlwaysValidOverGrid) {
  std::vector<uint32_t> spacings;
  for (uint32_t d = 0; d <= 70; ++d) spacings.push_back(d);
  for (uint32_t d : {100u, 250u, 1000u, 4096u, 65535u, 0x7FFFFFFFu, 0xFFFFFFFFu}) spacings.push_back(d);
  std::vector<uint32_t> counts;
  for (uint32_t n = 1; n <= 300; ++n) counts.push_back(n);
  for (uint32_t n : {999u, 1000u, 1001u, 4097u, 65536u}) counts.push_back(n);
  for (uint32_t n : counts) {
    for (uint32_t d : spacings) {
      const auto t = Stss::syncSamplesFor(n, d);
      ASSERT_FALSE(t.empty()) << "n=" << n << " d=" << d;
      ASSERT_EQ(t.front(), 1u) << "n=" << n << " d=" << d;
      for (size_t i = 0; i < t.size(); ++i) {
        ASSERT_LE(t[i], n) << "n=" << n << " d=" << d;
        if (i) {
          ASSERT_LT(t[i - 1], t[i]) << "n=" << n << " d=" << d;
        }
      }
      // Where the plain spacing rule's own table is valid it is the one produced.
      if (d >= 2 && n > d && n / d >= 2) {
        ASSERT_EQ(t.size(), n / d - 1) << "n=" << n << " d=" << d;
      }
      if (d >= 2 && t.size() > 1) {
        ASSERT_EQ(t[1], d) << "n=" << n << " d=" << d;
      }
    }
  }
}

TEST(SampleTables, SdtpReadIsBoundedByBytesAndSize) {
  struct Case {
    Bytes bytes;
    uint64_t given;
    size_t expect;
  };
  Bytes twenty = box("sdtp", {0, 0x20101818u, 0x20101818u});
  Bytes lying = twenty;
  vr::be::write32(lying.data(), 5000);  // size field far beyond the bytes
  const Case cases[] = {
      {twenty, 20, 8},
      {lying, 20, 8},
      {twenty, 15, 3},
      {box("sdtp", {0}), 12, 0},
      {box("sdtp", {0, 0x20101818u}, 10), 16, 0},  // size 12 or less: nothing
  };
  for (const auto& c : cases) {
    auto s = Sdtp::initSDTPWithBytes(c.bytes.data(), c.given);
    EXPECT_EQ(s->Data.size(), c.expect);
  }
  auto s = Sdtp::initSDTPWithBytes(twenty.data(), twenty.size());
  EXPECT_EQ(s->Data, (Bytes{0x20, 0x10, 0x18, 0x18, 0x20, 0x10, 0x18, 0x18}));
  EXPECT_TRUE(Sdtp::initSDTPWithBytes(nullptr, 20)->Data.empty());
}

TEST(SampleTables, SdtpBuilderRepeatsThePattern) {
  auto s = Sdtp::initSDTPWithSampleCount(5, {0x20, 0x10, 0x18});
  EXPECT_EQ(s->writeableData, (Bytes{0, 0, 0, 17, 's', 'd', 't', 'p', 0, 0, 0, 0, 0x20, 0x10, 0x18, 0x20, 0x10}));
  EXPECT_EQ(s->size, 17u);
  EXPECT_TRUE(s->Data.empty());
  EXPECT_EQ(Sdtp::initSDTPWithSampleCount(0, {0x20})->writeableData, box("sdtp", {0}));
  EXPECT_EQ(Sdtp::initSDTPWithSampleCount(2, {0x20, 0x10, 0x18})->size, 14u);
  // No reference bytes: dependencies unknown (0) rather than a division by zero.
  EXPECT_EQ(Sdtp::initSDTPWithSampleCount(3, {})->writeableData,
            (Bytes{0, 0, 0, 15, 's', 'd', 't', 'p', 0, 0, 0, 0, 0, 0, 0}));
}

}  // namespace

// Time-to-sample and composition offset tables.
#include <gtest/gtest.h>

#include <vector>

#include "AtomsTestBytes.h"
#include "media/atoms/Ctts.h"
#include "media/atoms/Stts.h"

namespace {

using vr::be::fourcc;
using vr::test::Bytes;

// Runs damaged and odd tables through the parser. An entry takes 8 bytes after a 16-byte header,
// so a 32-byte box can hold (32 - 16) / 8 = 2 entries even when it declares 3. A 20-byte box
// leaves 4 bytes, too few for one.
TEST(AtomsTimeTables, SttsReadsOnlyWholeEntries) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    // The count field as stored, which numberOfEntries keeps even when fewer entries fit. Cutting
    // the box at 14 bytes splits this field (bytes 12 to 15), so 0 is expected there.
    uint32_t declared;
    std::vector<std::pair<uint32_t, uint32_t>> entries;
    // Duration of the first entry that was read, or 0 when the table came out empty.
    uint32_t oneSampleDuration;
  };
  const Case cases[] = {
      {"3 declared in 32 bytes", Bytes().u32(32).tag("stts").u32(0).u32(3).u32(5).u32(512).u32(1).u32(1024), 3,
       {{5, 512}, {1, 1024}}, 512},
      {"count but no entry inside", Bytes().u32(20).tag("stts").u32(0).u32(2).u32(7), 2, {}, 0},
      {"count 0", Bytes().u32(24).tag("stts").u32(0).u32(0).u32(5).u32(512), 0, {}, 0},
      {"huge count", Bytes().u32(24).tag("stts").u32(0).u32(0xFFFFFFFF).u32(5).u32(512), 0xFFFFFFFF, {{5, 512}}, 512},
      {"other type read all the same", Bytes().u32(24).tag("xxxx").u32(0).u32(1).u32(9).u32(3), 1, {{9, 3}}, 3},
      {"cut in the header", Bytes().u32(24).tag("stts").u32(0).u32(1).first(14), 0, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = Stts::initSTTSWithBytes(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(s->numberOfEntries, c.declared);
    std::vector<std::pair<uint32_t, uint32_t>> got;
    for (const auto& e : s->entries) got.emplace_back(e.sampleCount, e.sampleDuration);
    EXPECT_EQ(got, c.entries);
    EXPECT_EQ(s->getOneSampleDuration(), c.oneSampleDuration);
    // Parsing an stts leaves writeableData empty; only the builders fill it. A ctts differs: its
    // bytes are ready as soon as it is read.
    EXPECT_TRUE(s->writeableData.empty());
  }
  // A null pointer wins over the length of 100 passed with it: the result is still an object, but
  // with size 0 and no entries.
  auto none = Stts::initSTTSWithBytes(nullptr, 100);
  EXPECT_EQ(none->size, 0u);
  EXPECT_TRUE(none->entries.empty());
  EXPECT_EQ(none->getOneSampleDuration(), 0u);
}

TEST(AtomsTimeTables, SttsBuilderBytes) {
  // A sample count of 0 still writes one entry, so both boxes are 16 + 8 = 24 bytes and both
  // report the duration 1001.
  for (uint32_t count : {300u, 0u}) {
    auto s = Stts::initSTTSWithSampleCount(count, 1001);
    // v() hands the macro a real vector. EXPECT_EQ compares through templates, which would not
    // apply the conversion operator of Bytes.
    EXPECT_EQ(s->writeableData, Bytes().u32(24).tag("stts").u32(0).u32(1).u32(count).u32(1001).v());
    EXPECT_EQ(s->size, 24u);
    EXPECT_EQ(s->getOneSampleDuration(), 1001u);
  }
}

TEST(AtomsTimeTables, ParsedSttsSerialisesAsRead) {
  // The spelled-out vector type makes a copy that outlives the temporary builder; with auto, b
  // would be a Bytes object.
  const std::vector<uint8_t> b = Bytes().u32(32).tag("stts").u32(0).u32(2).u32(5).u32(512).u32(1).u32(1024);
  auto s = Stts::initSTTSWithBytes(b.data(), b.size());
  EXPECT_EQ(s->convertSelfToData(), b);
  // A damaged count is not carried into the bytes: they hold what was read.
  const std::vector<uint8_t> damaged = Bytes().u32(32).tag("stts").u32(0).u32(9).u32(5).u32(512).u32(1).u32(1024);
  // The count says 9 but only 2 entries fit, so the output must equal b, whose count field is 2.
  auto d = Stts::initSTTSWithBytes(damaged.data(), damaged.size());
  EXPECT_EQ(d->convertSelfToData(), b);
}

TEST(AtomsTimeTables, CttsSerialisedWhenRead) {
  // Version 1 with a negative offset: the bits pass through unchanged.
  const std::vector<uint8_t> b = Bytes().u32(40).tag("ctts").u32(0x01000000).u32(3)
                                     .u32(1).u32(1024).u32(2).u32(0xFFFFFC00).u32(1).u32(0);
  auto c = Ctts::initCTTSWithBytes(b.data(), b.size());
  EXPECT_EQ(c->writeableData, b);
  EXPECT_EQ(c->size, 40u);
  EXPECT_EQ(c->numberOfEntries, 3u);
  ASSERT_EQ(c->compositionOffsetTable.size(), 3u);
  // 0xFFFFFC00 is -1024 when taken as a signed 32-bit number; the field holds the raw unsigned
  // bits.
  EXPECT_EQ(c->compositionOffsetTable[1].compositionOffset, 0xFFFFFC00u);
  EXPECT_EQ(c->compositionOffsetTable[1].writeableData, Bytes().u32(2).u32(0xFFFFFC00).v());
}

TEST(AtomsTimeTables, DamagedCttsWritesAWellFormedBoxOfWhatWasRead) {
  // Declares 4 entries, holds 2 and a half.
  const std::vector<uint8_t> b = Bytes().u32(36).tag("ctts").u32(0).u32(4)
                                     .u32(1).u32(1024).u32(2).u32(2048).u32(7);
  // After the header 20 bytes remain: two entries of 8 and 4 bytes left over. The rewritten box
  // drops those 4, giving 16 + 2 * 8 = 32 bytes with a count of 2, while numberOfEntries keeps the
  // declared 4.
  auto c = Ctts::initCTTSWithBytes(b.data(), b.size());
  EXPECT_EQ(c->numberOfEntries, 4u);
  EXPECT_EQ(c->compositionOffsetTable.size(), 2u);
  const std::vector<uint8_t> expected = Bytes().u32(32).tag("ctts").u32(0).u32(2)
                                            .u32(1).u32(1024).u32(2).u32(2048);
  EXPECT_EQ(c->writeableData, expected);
  EXPECT_EQ(c->size, 32u);
  // A huge count never sizes the table.
  const std::vector<uint8_t> huge = Bytes().u32(24).tag("ctts").u32(0).u32(0xFFFFFFFF).u32(1).u32(5);
  auto h = Ctts::initCTTSWithBytes(huge.data(), huge.size());
  EXPECT_EQ(h->compositionOffsetTable.size(), 1u);
  EXPECT_EQ(h->writeableData, Bytes().u32(24).tag("ctts").u32(0).u32(1).u32(1).u32(5).v());
}

// The table builders: what they write reads back as the same table.
TEST(AtomsTimeTables, SttsFromEntriesWritesThemInOrder) {
  // Mixes both ways to make an entry, from two numbers and from 8 big-endian bytes. The temporary
  // Bytes lives until the call has returned, so the pointer into it stays valid.
  std::vector<TimeToSampleEntery> entries{TimeToSampleEntery::initTTSEnteryWithSampleCount(5, 512),
                                          TimeToSampleEntery::initTTSEnteryWithBytes(
                                              Bytes().u32(1).u32(1024).v().data(), 8)};
  auto s = Stts::initSTTSWithTimeToSampleEntries(entries);
  const std::vector<uint8_t> expected = Bytes().u32(32).tag("stts").u32(0).u32(2).u32(5).u32(512).u32(1).u32(1024);
  EXPECT_EQ(s->writeableData, expected);
  EXPECT_EQ(s->size, 32u);
  EXPECT_EQ(s->numberOfEntries, 2u);
  EXPECT_EQ(s->getOneSampleDuration(), 512u);
  auto back = Stts::initSTTSWithBytes(s->writeableData.data(), s->writeableData.size());
  // Stops the test on a wrong size, because the next line indexes the second entry.
  ASSERT_EQ(back->entries.size(), 2u);
  EXPECT_EQ(back->entries[1].sampleDuration, 1024u);

  // With no entries the box is just its 16-byte header and a count of 0.
  auto empty = Stts::initSTTSWithTimeToSampleEntries({});
  EXPECT_EQ(empty->writeableData, Bytes().u32(16).tag("stts").u32(0).u32(0).v());
  EXPECT_EQ(empty->getOneSampleDuration(), 0u);
}

TEST(AtomsTimeTables, CttsBuilderAndFirstOffset) {
  struct Case {
    uint32_t count, delta;
  } cases[] = {{300, 1001}, {0, 0}, {1, 0xFFFFFC00u}};
  for (const auto& c : cases) {
    auto t = Ctts::initCTTSWithSampleCount(c.count, c.delta);
    const std::vector<uint8_t> expected = Bytes().u32(24).tag("ctts").u32(0).u32(1).u32(c.count).u32(c.delta);
    EXPECT_EQ(t->writeableData, expected) << c.count;
    EXPECT_EQ(t->size, 24u);
    EXPECT_EQ(t->numberOfEntries, 1u);
    EXPECT_EQ(t->getCompositionOffset(), c.delta);
    // Reading the built box back must reproduce the same bytes, also for a sample count of 0 and
    // for an offset with its top bit set.
    auto back = Ctts::initCTTSWithBytes(t->writeableData.data(), t->writeableData.size());
    EXPECT_EQ(back->writeableData, expected);
    EXPECT_EQ(back->getCompositionOffset(), c.delta);
  }
  const auto e = CompositionOffsetEntery::initWithSampleCount(2, 2002);
  EXPECT_EQ(e.sampleCount, 2u);
  EXPECT_EQ(e.compositionOffset, 2002u);
  EXPECT_EQ(e.writeableData, Bytes().u32(2).u32(2002).v());
  // The first entry answers, also of a table read from a file.
  const std::vector<uint8_t> b = Bytes().u32(32).tag("ctts").u32(0).u32(2).u32(1).u32(2002).u32(1).u32(0);
  EXPECT_EQ(Ctts::initCTTSWithBytes(b.data(), b.size())->getCompositionOffset(), 2002u);
  // Declares 3 entries but ends right after the count, so the table is empty and the offset falls
  // back to 0.
  const std::vector<uint8_t> none = Bytes().u32(16).tag("ctts").u32(0).u32(3);
  EXPECT_EQ(Ctts::initCTTSWithBytes(none.data(), none.size())->getCompositionOffset(), 0u);
}

}  // namespace

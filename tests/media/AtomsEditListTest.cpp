// Edit atom, edit list and its entries.
#include <gtest/gtest.h>

#include <vector>

#include "AtomsTestBytes.h"
#include "media/atoms/Edts.h"

namespace {

using vr::be::fourcc;
using vr::test::Bytes;

TEST(AtomsEditList, BuiltEdtsBytes) {
  // The sizes nest: the list takes 16 bytes up to and including its count plus 12 for its single
  // entry, so 28, and the enclosing atom adds its own 8-byte header for 36.
  auto e = Edts::initWDTSWithDuration(6006, 1001);
  const std::vector<uint8_t> expected = Bytes().u32(36).tag("edts").u32(28).tag("elst").u32(0).u32(1)
                                            .u32(6006).u32(1001).raw({0x00, 0x01, 0x00, 0x00});
  EXPECT_EQ(e->writeableData, expected);
  EXPECT_EQ(e->size, 36u);
  // ASSERT rather than EXPECT, because the lines below dereference the pointer, and later index
  // the table, which must not run if either is missing.
  ASSERT_TRUE(e->elst);
  EXPECT_EQ(e->elst->size, 28u);
  EXPECT_EQ(e->elst->numberOfEntries, 1u);
  ASSERT_EQ(e->elst->editListTable.size(), 1u);
  // A built entry holds the rate as the 16.16 word it writes, so 1.0 is 65536 here, while a parsed
  // entry holds 1 for the same rate. Code that handles both kinds must not compare the two fields
  // directly.
  EXPECT_EQ(e->elst->editListTable[0].mediaRate, 65536u);
}

TEST(AtomsEditList, EntryRate) {
  // Built: the argument shifted into 16.16, only its low 16 bits counting.
  for (uint32_t rate : {1u, 65537u}) {
    // 65537 is 0x10001; shifted left by 16 its upper 1 falls out of the 32 bits, leaving
    // 0x00010000, the same as for 1.
    auto b = EditListEntery::initWithTrackDuration(10, 20, rate);
    EXPECT_EQ(b.mediaRate, 65536u);
    EXPECT_EQ(b.writeableData, Bytes().u32(10).u32(20).raw({0x00, 0x01, 0x00, 0x00}).v());
  }
  // Parsed: the integer part of the rate; an empty edit's media time as its bits.
  struct Case {
    uint32_t rateWord, mediaRate;
  };
  // The fraction is cut off, not rounded: 0x00008000 is 0.5 and gives 0, 0x00028000 is 2.5 and
  // gives 2.
  for (const auto& c : {Case{0x00010000, 1}, Case{0x00008000, 0}, Case{0x00028000, 2}}) {
    const std::vector<uint8_t> b = Bytes().u32(5).u32(0xFFFFFFFF).u32(c.rateWord);
    auto p = EditListEntery::initELEnteryWithBytes(b.data(), b.size());
    EXPECT_EQ(p.trackDuration, 5u);
    EXPECT_EQ(p.mediaTime, 0xFFFFFFFFu);
    EXPECT_EQ(p.mediaRate, c.mediaRate);
    EXPECT_TRUE(p.writeableData.empty());
  }
}

TEST(AtomsEditList, ElstReadsOnlyWholeEntries) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    // The count as the header states it, kept even when fewer entries could be read.
    uint32_t declared;
    size_t taken;
  };
  const Bytes three = Bytes().u32(52).tag("elst").u32(0).u32(3)
                          .u32(100).u32(0).u32(0x10000).u32(200).u32(100).u32(0x10000).u32(300).u32(200).u32(0x10000);
  // Entries start at byte 16 and take 12 bytes each, so 40 bytes hold (40 - 16) / 12 = 2 of the
  // declared 3. A count of 0 takes none although 12 bytes follow, and the huge count stops at the
  // one entry present. The 14-byte cut ends inside the count field, which then reads as 0.
  const Case cases[] = {
      {"40 bytes declaring 3", three.first(40), 3, 2},
      {"all three", three.v(), 3, 3},
      {"count 0", Bytes().u32(28).tag("elst").u32(0).u32(0).u32(1).u32(2).u32(3), 0, 0},
      {"huge count", Bytes().u32(28).tag("elst").u32(0).u32(0xFFFFFFFF).u32(1).u32(2).u32(3), 0xFFFFFFFF, 1},
      {"header only, cut", three.first(14), 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto e = Elst::initELSTWithBytes(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(e->numberOfEntries, c.declared);
    // The table's size, not numberOfEntries, is the bound for walking the entries; with the huge
    // count the two differ by billions.
    EXPECT_EQ(e->editListTable.size(), c.taken);
    EXPECT_TRUE(e->writeableData.empty());
  }
  auto e = Elst::initELSTWithBytes(three.v().data(), three.v().size());
  EXPECT_EQ(e->editListTable[2].trackDuration, 300u);
  EXPECT_EQ(e->editListTable[2].mediaTime, 200u);
  EXPECT_EQ(e->editListTable[2].mediaRate, 1u);
}

TEST(AtomsEditList, BuiltElstWritesEveryEntry) {
  std::vector<EditListEntery> table = {EditListEntery::initWithTrackDuration(1, 2, 1),
                                       EditListEntery::initWithTrackDuration(3, 0xFFFFFFFF, 1)};
  // Count and size both come from the table: 16 + 2 * 12 = 40. The media time 0xFFFFFFFF of the
  // empty edit goes out unchanged.
  auto e = Elst::initELSTWithEditListTable(table);
  const std::vector<uint8_t> expected = Bytes().u32(40).tag("elst").u32(0).u32(2)
                                            .u32(1).u32(2).u32(0x10000).u32(3).u32(0xFFFFFFFF).u32(0x10000);
  EXPECT_EQ(e->writeableData, expected);
  EXPECT_EQ(e->size, 40u);
}

TEST(AtomsEditList, EdtsChildMustLieInside) {
  const Bytes whole = Bytes().u32(36).tag("edts").u32(28).tag("elst").u32(0).u32(1).u32(6006).u32(0).u32(0x10000);
  auto e = Edts::initEDTSWithBytes(whole.v().data(), whole.v().size());
  EXPECT_EQ(e->size, 36u);
  EXPECT_EQ(e->type, fourcc("edts"));
  ASSERT_TRUE(e->elst);
  ASSERT_EQ(e->elst->editListTable.size(), 1u);
  EXPECT_EQ(e->elst->editListTable[0].trackDuration, 6006u);
  EXPECT_TRUE(e->writeableData.empty());

  // The child starts at byte 8 and declares 28 bytes, so it ends at 36, one past the 35 given. It
  // is dropped whole, with no attempt to keep the entries that would fit.
  auto cut = Edts::initEDTSWithBytes(whole.v().data(), 35);
  EXPECT_FALSE(cut->elst);
  cut->createWriteableData();  // header only, size matching
  EXPECT_EQ(cut->writeableData, Bytes().u32(8).tag("edts").v());
  EXPECT_EQ(cut->size, 8u);

  auto header = Edts::initEDTSWithBytes(whole.v().data(), 8);
  EXPECT_FALSE(header->elst);
}

TEST(AtomsEditList, VersionOneEntriesAreReadWhileTheyFit) {
  // A delay of 456 ms, then the media from 1,024 on; a third entry too long
  // for 32 bits ends the reading.
  const Bytes list = Bytes().u32(76).tag("elst").u32(0x01000000).u32(3)
                         .u64(456).u64(~uint64_t{0}).u32(0x10000)
                         .u64(5000).u64(1024).u32(0x10000)
                         .u64(uint64_t{1} << 33).u64(0).u32(0x10000);
  // Version 1 entries take 20 bytes (two 64-bit fields and the rate), hence 16 + 3 * 20 = 76. The
  // 64-bit media time of all ones becomes the 32-bit empty-edit mark, and 1 << 33 is the duration
  // that does not fit. The declared count stays 3 beside a table of 2.
  auto e = Elst::initELSTWithBytes(list.v().data(), list.v().size());
  EXPECT_EQ(e->numberOfEntries, 3u);
  ASSERT_EQ(e->editListTable.size(), 2u);
  EXPECT_EQ(e->editListTable[0].trackDuration, 456u);
  EXPECT_EQ(e->editListTable[0].mediaTime, 0xFFFFFFFFu);
  EXPECT_EQ(e->editListTable[1].trackDuration, 5000u);
  EXPECT_EQ(e->editListTable[1].mediaTime, 1024u);
  EXPECT_EQ(e->editListTable[1].mediaRate, 1u);
}

// A rebuilt track starts its media as the reference's edits do: the delay
// of its empty edits and the media time of its first edit, which now runs
// to the end of the new media (movie time scale 1,000, media 48,000).
TEST(AtomsEditList, TheReferencesStartIsCarriedOver) {
  // Wraps raw entries in both atoms; 24 is the 8-byte outer header plus the 16 bytes before the
  // first entry.
  auto edts = [](const Bytes& entries, uint32_t count) {
    const Bytes whole = Bytes().u32(static_cast<uint32_t>(24 + entries.v().size())).tag("edts")
                            .u32(static_cast<uint32_t>(16 + entries.v().size())).tag("elst").u32(0).u32(count)
                            .raw(entries.v());
    return Edts::initEDTSWithBytes(whole.v().data(), whole.v().size());
  };
  const uint32_t empty = 0xFFFFFFFF;
  struct Case {
    const char* what;
    std::shared_ptr<Edts> reference;
    std::vector<std::pair<uint32_t, uint32_t>> expected;  // duration, media time; none: nothing carried
  };
  // The new media lasts 480000 / 48000 * 1000 = 10000 movie units. A start inside it shortens the
  // edit, rounded to nearest: (480000 - 1024) / 48 = 9978.67 gives 9979, and (480000 - 2048) / 48
  // = 9957.33 gives 9957. The delay is copied as it stands and the reference's own edit lengths,
  // such as 5022, are not used. The last four cases yield no atom at all.
  const Case cases[] = {
      {"a delay", edts(Bytes().u32(456).u32(empty).u32(0x10000).u32(5022).u32(0).u32(0x10000), 2),
       {{456, empty}, {10000, 0}}},
      {"the priming left out", edts(Bytes().u32(5000).u32(1024).u32(0x10000), 1), {{9979, 1024}}},
      {"a delay and the priming, a second cut dropped",
       edts(Bytes().u32(100).u32(empty).u32(0x10000).u32(300).u32(2048).u32(0x10000).u32(50).u32(96000).u32(0x10000),
            3),
       {{100, empty}, {9957, 2048}}},
      {"media from 0 at once", edts(Bytes().u32(5000).u32(0).u32(0x10000), 1), {}},
      {"another rate", edts(Bytes().u32(456).u32(empty).u32(0x10000).u32(5000).u32(0).u32(0x20000), 2), {}},
      {"only an empty edit", edts(Bytes().u32(456).u32(empty).u32(0x10000), 1), {}},
      {"no edit list", edts(Bytes(), 0), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The arguments after the reference are the new media's duration, its time scale and the
    // movie's time scale; swapping the scales would distort each computed length.
    auto e = Edts::initWithStartOf(c.reference.get(), 480000, 48000, 1000);
    if (c.expected.empty()) {
      EXPECT_FALSE(e);
      continue;
    }
    ASSERT_TRUE(e);
    ASSERT_TRUE(e->elst);
    ASSERT_EQ(e->elst->editListTable.size(), c.expected.size());
    uint64_t total = 0;
    Bytes bytes = Bytes().u32(static_cast<uint32_t>(24 + 12 * c.expected.size())).tag("edts")
                      .u32(static_cast<uint32_t>(16 + 12 * c.expected.size())).tag("elst").u32(0)
                      .u32(static_cast<uint32_t>(c.expected.size()));
    for (const auto& [duration, mediaTime] : c.expected) {
      bytes.u32(duration).u32(mediaTime).u32(0x10000);
      total += duration;
    }
    EXPECT_EQ(e->writeableData, bytes.v());
    // Delays count towards the presentation: the first case gives 456 + 10000 = 10456.
    EXPECT_EQ(e->presentationDuration(), total);
  }
  // A missing reference is accepted and gives no atom, like a reference with nothing to carry
  // over.
  EXPECT_FALSE(Edts::initWithStartOf(nullptr, 480000, 48000, 1000));
}

}  // namespace

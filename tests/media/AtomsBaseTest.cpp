// The shared atom pattern: bounded reads, the child rule, the writer's size
// word and null-safe paths.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "media/atoms/Atom.h"

namespace {

using vr::AtomReader;
using vr::AtomWriter;

// A field counts only if its whole width is inside: u32(4) needs bytes 4 to 7, the buffer stops
// after byte 5, so the result is 0 and not a partial 0x5566.
TEST(AtomsBase, FieldsPastTheEndReadZero) {
  const std::vector<uint8_t> b = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  AtomReader r(b.data(), b.size());
  EXPECT_EQ(r.u32(0), 0x11223344u);
  EXPECT_EQ(r.u16(4), 0x5566u);
  EXPECT_EQ(r.u32(4), 0u);  // straddles the end
  EXPECT_EQ(r.u8(6), 0u);
  EXPECT_EQ(r.u64(0), 0u);
  // In 64 bits this offset plus 4 wraps to 2, which a plain end <= length test would accept.
  EXPECT_EQ(r.u32(UINT64_MAX - 1), 0u);  // offset arithmetic cannot wrap
  // A null pointer overrides the stated length of 100, so the reads that follow are bounded by 0.
  AtomReader none(nullptr, 100);
  EXPECT_EQ(none.length(), 0u);
  EXPECT_EQ(none.u32(0), 0u);
}

TEST(AtomsBase, ChildOnlyWhenWhollyInside) {
  // parent of 24 bytes: header, a child of 8 at 8, then a child claiming 12 at 16.
  const std::vector<uint8_t> b = {0, 0, 0, 24, 'p', 'a', 'r', 't', 0, 0, 0, 8, 'a', 'b', 'c', 'd',
                                  0, 0, 0, 12, 'e', 'f', 'g', 'h'};
  AtomReader r(b.data(), b.size());
  auto first = r.childAt(8);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 8u);
  // The child would end at 16 + 12 = 28, past the parent's 24 bytes.
  EXPECT_FALSE(r.childAt(16));
  EXPECT_FALSE(r.childAt(22));  // size word itself not inside
  const std::vector<uint8_t> huge = {0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b', 'c', 'd'};
  EXPECT_FALSE(AtomReader(huge.data(), huge.size()).childAt(0));
}

TEST(AtomsBase, WholeEntriesBoundsTheDeclaredCount) {
  std::vector<uint8_t> b(40, 0);
  AtomReader r(b.data(), b.size());
  // 24 bytes follow offset 16, so two 12-byte entries fit and the declared 3 is cut down; with
  // 8-byte entries, three fit.
  EXPECT_EQ(r.wholeEntries(16, 12, 3), 2u);
  EXPECT_EQ(r.wholeEntries(16, 8, 0xFFFFFFFFu), 3u);
  EXPECT_EQ(r.wholeEntries(16, 8, 1), 1u);
  // A start past the end must give 0, since 40 - 41 would wrap to a huge remainder.
  EXPECT_EQ(r.wholeEntries(41, 8, 5), 0u);
  // An entry size of 0 has to be caught before the division.
  EXPECT_EQ(r.wholeEntries(16, 0, 5), 0u);
}

TEST(AtomsBase, WriterSizeWordIsBytesWritten) {
  const std::vector<uint8_t> child = {0, 0, 0, 8, 'c', 'h', 'l', 'd'};
  // 8 header bytes plus 4 + 2 + 1 + 8 gives the 23 in the size word, known only at finish().
  auto bytes = AtomWriter(vr::be::fourcc("test")).u32(0x01020304).u16(0xABCD).u8(7).bytes(child).finish();
  const std::vector<uint8_t> expected = {0, 0, 0, 23, 't', 'e', 's', 't', 1, 2, 3, 4, 0xAB, 0xCD, 7,
                                         0, 0, 0, 8, 'c', 'h', 'l', 'd'};
  EXPECT_EQ(bytes, expected);
  // An entry has no size word or type, so its 4 + 8 bytes stand alone.
  auto entry = AtomWriter::entry().u32(5).u64(0x0102030405060708ull).finish();
  EXPECT_EQ(entry, (std::vector<uint8_t>{0, 0, 0, 5, 1, 2, 3, 4, 5, 6, 7, 8}));
}

struct Leaf {
  uint32_t timescale = 0;
  uint32_t twice() const { return timescale * 2; }
};
struct Mid {
  std::shared_ptr<Leaf> leaf;
};
struct Root {
  std::shared_ptr<Mid> mid;
};

TEST(AtomsBase, PathIsNullSafe) {
  auto root = std::make_shared<Root>();
  EXPECT_EQ(vr::path(root, &Root::mid, &Mid::leaf, &Leaf::timescale), 0u);
  // When the last step is itself a pointer, a broken path gives a null pointer instead of a zero
  // value.
  EXPECT_EQ(vr::path(root, &Root::mid, &Mid::leaf), nullptr);
  root->mid = std::make_shared<Mid>();
  // Here the break is one step deeper: mid exists, leaf is still null, and the member function
  // must not be called.
  EXPECT_EQ(vr::path(root, &Root::mid, &Mid::leaf, &Leaf::twice), 0u);
  root->mid->leaf = std::make_shared<Leaf>();
  root->mid->leaf->timescale = 90000;
  EXPECT_EQ(vr::path(root, &Root::mid, &Mid::leaf, &Leaf::timescale), 90000u);
  EXPECT_EQ(vr::path(root, &Root::mid, &Mid::leaf, &Leaf::twice), 180000u);
  std::shared_ptr<Root> absent;
  EXPECT_EQ(vr::path(absent, &Root::mid, &Mid::leaf, &Leaf::twice), 0u);
  const Root* raw = root.get();
  EXPECT_EQ(vr::path(raw, &Root::mid, &Mid::leaf, &Leaf::timescale), 90000u);
}

}  // namespace

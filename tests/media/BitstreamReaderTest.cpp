#include <gtest/gtest.h>

#include <vector>

#include "media/codec/UeSeNumCode.h"

namespace {

// Bits written as a string of '0'/'1' (spaces ignored), padded with zero bits
// to whole bytes.
std::vector<uint8_t> bits(const char* s) {
  std::vector<uint8_t> out;
  int n = 0;
  for (; *s; ++s) {
    if (*s == ' ') continue;
    if (n % 8 == 0) out.push_back(0);
    if (*s == '1') out.back() = uint8_t(out.back() | (0x80 >> (n % 8)));
    ++n;
  }
  return out;
}

uint64_t bitIndex(const vr::BitPosition& p) { return uint64_t(p.bytePosition) * 8 + p.bitPosition; }

TEST(BitstreamReader, SingleBitsWrapIntoNextByte) {
  const std::vector<uint8_t> b{0x01, 0x80};
  vr::BitPosition p(2, 0, 7);
  EXPECT_EQ(UeSeNumCode::getBitInBytes(b.data(), p), 1u);
  EXPECT_EQ(p.bytePosition, 1u);
  EXPECT_EQ(p.bitPosition, 0u);
  EXPECT_EQ(UeSeNumCode::getBitInBytes(b.data(), p), 1u);
  EXPECT_EQ(UeSeNumCode::getBitInBytes(b.data(), p), 0u);
  EXPECT_FALSE(p.ranOut);
}

TEST(BitstreamReader, FixedLengthReads) {
  const std::vector<uint8_t> b{0x00, 0x00, 0xAB, 0xCD, 0xFF, 0xFF, 0xFF, 0xFF};
  vr::BitPosition p(8, 2, 4);
  // u(8) across a byte boundary: low half of byte 2, high half of byte 3.
  EXPECT_EQ(UeSeNumCode::getUnitCodeNumFromBytes(b.data(), p, 8), 0xBCu);
  EXPECT_EQ(p.bytePosition, 3u);
  EXPECT_EQ(p.bitPosition, 4u);
  // u(0) reads nothing.
  EXPECT_EQ(UeSeNumCode::getUnitCodeNumFromBytes(b.data(), p, 0), 0u);
  EXPECT_EQ(p.bytePosition, 3u);
  EXPECT_EQ(p.bitPosition, 4u);
  EXPECT_EQ(UeSeNumCode::getUnitCodeNumFromBytes(b.data(), p, 4), 0xDu);
  // u(32) of four 0xFF bytes.
  EXPECT_EQ(UeSeNumCode::getUnitCodeNumFromBytes(b.data(), p, 32), 0xFFFFFFFFu);
  EXPECT_FALSE(p.ranOut);
  EXPECT_EQ(p.bitsLeft(), 0u);
}

TEST(BitstreamReader, LongSkipAdvancesWithoutValue) {
  const std::vector<uint8_t> b(10, 0xFF);
  vr::BitPosition p(10, 0, 3);
  UeSeNumCode::getUnitCodeNumFromBytes(b.data(), p, 44);
  EXPECT_FALSE(p.ranOut);
  EXPECT_EQ(bitIndex(p), 47u);
}

TEST(BitstreamReader, ExpGolombCodes) {
  struct Case {
    const char* code;
    uint32_t ue;
    int32_t se;
    uint64_t advance;
  } cases[] = {
      {"1", 0, 0, 1},        {"010", 1, 1, 3},     {"011", 2, -1, 3},
      {"00100", 3, 2, 5},    {"00101", 4, -2, 5},  {"00111", 6, -3, 5},
      {"0001000", 7, 4, 7},
      // 31 leading zero bits still have a 32-bit value: 2^32 - 2 at most.
      {"0000000000000000000000000000000 1 1111111111111111111111111111111", 0xFFFFFFFEu,
       int32_t(0x80000001u), 63},
  };
  for (const Case& c : cases) {
    const auto b = bits(c.code);
    vr::BitPosition p(uint32_t(b.size()));
    EXPECT_EQ(UeSeNumCode::getUEVCodeNumFromBytes(b.data(), p), c.ue) << c.code;
    EXPECT_EQ(bitIndex(p), c.advance) << c.code;
    EXPECT_FALSE(p.ranOut) << c.code;
    vr::BitPosition q(uint32_t(b.size()));
    EXPECT_EQ(int32_t(UeSeNumCode::getSEVCodeNumFromBytes(b.data(), q)), c.se) << c.code;
  }
}

TEST(BitstreamReader, MoreThan31LeadingZerosRunsOut) {
  const auto b = bits("00000000 00000000 00000000 00000000 1 0000000 00000000 00000000 00000000 00000000");
  vr::BitPosition p(uint32_t(b.size()));
  EXPECT_EQ(UeSeNumCode::getUEVCodeNumFromBytes(b.data(), p), 0u);
  EXPECT_TRUE(p.ranOut);
  // The run-out sticks: nothing more is read.
  EXPECT_EQ(UeSeNumCode::getBitInBytes(b.data(), p), 0u);
  EXPECT_TRUE(p.ranOut);
}

TEST(BitstreamReader, ReadsNeverPassTheByteCount) {
  // The byte after the count is a 1 that a careless reader would find.
  const std::vector<uint8_t> b{0x00, 0xFF};
  {
    vr::BitPosition p(1);
    EXPECT_EQ(UeSeNumCode::getUEVCodeNumFromBytes(b.data(), p), 0u);
    EXPECT_TRUE(p.ranOut);
    EXPECT_EQ(p.bytePosition, 1u);
  }
  {
    // ue(v) whose suffix runs out.
    const std::vector<uint8_t> c{0x01};
    vr::BitPosition p(1);
    UeSeNumCode::getUEVCodeNumFromBytes(c.data(), p);
    EXPECT_TRUE(p.ranOut);
  }
  {
    vr::BitPosition p(1, 0, 4);
    EXPECT_EQ(UeSeNumCode::getUnitCodeNumFromBytes(b.data(), p, 5), 0u);
    EXPECT_TRUE(p.ranOut);
  }
  {
    // A u(n) with a length from garbage costs nothing and runs out.
    vr::BitPosition p(1);
    EXPECT_EQ(UeSeNumCode::getUnitCodeNumFromBytes(b.data(), p, 0xFFFFFFF0u), 0u);
    EXPECT_TRUE(p.ranOut);
  }
  {
    vr::BitPosition p(0);
    EXPECT_EQ(UeSeNumCode::getBitInBytes(nullptr, p), 0u);
    EXPECT_TRUE(p.ranOut);
  }
}

TEST(BitstreamReader, StoreHelpersKeepFieldOnRunOut) {
  const auto b = bits("010 0000");  // ue 1, then zeros to the end
  vr::BitPosition p(uint32_t(b.size()));
  int32_t first = -1, second = -1;
  EXPECT_TRUE(vr::readUE(b.data(), p, first));
  EXPECT_FALSE(vr::readSE(b.data(), p, second));
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, -1);
}

TEST(BitstreamReader, ProfileTierLevelSkip) {
  // General part (88 bits) + level (8) with no sub-layers: 96 bits.
  std::vector<uint8_t> b(20, 0);
  vr::BitPosition p(20);
  UeSeNumCode::profile_tier_level(1, 0, b.data(), p);
  EXPECT_EQ(bitIndex(p), 96u);
  // One sub-layer with both flags: 96 + 2 + 7 * 2 + 88 + 8 bits.
  std::vector<uint8_t> c(40, 0);
  c[12] = 0xC0;
  vr::BitPosition q(40);
  UeSeNumCode::profile_tier_level(1, 1, c.data(), q);
  EXPECT_FALSE(q.ranOut);
  EXPECT_EQ(bitIndex(q), 96u + 16 + 88 + 8);
  // Bytes that run out end the skip at the end.
  vr::BitPosition r(5);
  UeSeNumCode::profile_tier_level(1, 7, c.data(), r);
  EXPECT_TRUE(r.ranOut);
}

}  // namespace

namespace {

// A plain bit-at-a-time reader of the same rules, to check the byte-wise
// reads against on random bytes and random read sequences.
struct ReferenceReader {
  const std::vector<uint8_t>& b;
  uint64_t bit = 0;
  bool ranOut = false;
  bool take(uint32_t& v) {
    if (ranOut || bit >= b.size() * 8) {
      ranOut = true;
      bit = b.size() * 8;
      return false;
    }
    v = (b[bit / 8] >> (7 - bit % 8)) & 1;
    ++bit;
    return true;
  }
  uint32_t u(uint32_t n) {
    if (ranOut || n > b.size() * 8 - bit) {
      ranOut = true;
      bit = b.size() * 8;
      return 0;
    }
    uint64_t v = 0;
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t x = 0;
      take(x);
      v = (v << 1) | x;
    }
    return n > 32 ? 0 : uint32_t(v);
  }
  uint32_t ue() {
    uint32_t zeros = 0, x = 0;
    for (;;) {
      if (!take(x)) return 0;
      if (x) break;
      if (++zeros > 31) {
        ranOut = true;
        bit = b.size() * 8;
        return 0;
      }
    }
    const uint32_t suffix = u(zeros);
    if (ranOut) return 0;
    return ((uint32_t(1) << zeros) - 1) + suffix;
  }
};

TEST(BitstreamReader, ByteWiseReadsMatchABitAtATimeReader) {
  uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int round = 0; round < 2000; ++round) {
    std::vector<uint8_t> b(next() % 12);
    // Mostly sparse bytes, so that long zero runs and long codes occur.
    for (auto& x : b) x = (next() % 3 == 0) ? uint8_t(next()) : uint8_t(next() % 4 == 0 ? 1 : 0);
    ReferenceReader ref{b};
    vr::BitPosition p(uint32_t(b.size()));
    for (int op = 0; op < 12; ++op) {
      const uint32_t kind = uint32_t(next() % 4);
      uint32_t got = 0, want = 0;
      if (kind == 0) {
        got = UeSeNumCode::getUEVCodeNumFromBytes(b.data(), p);
        want = ref.ue();
      } else if (kind == 1) {
        const uint32_t n = uint32_t(next() % 40);
        got = UeSeNumCode::getUnitCodeNumFromBytes(b.data(), p, n);
        want = ref.u(n);
      } else if (kind == 2) {
        got = UeSeNumCode::getBitInBytes(b.data(), p);
        ref.take(want);
        if (ref.ranOut) want = 0;
      } else {
        got = UeSeNumCode::getSEVCodeNumFromBytes(b.data(), p);
        const uint32_t k = ref.ue();
        want = ref.ranOut ? 0 : (k & 1) ? k / 2 + 1 : 0u - k / 2;
      }
      ASSERT_EQ(got, want) << "round " << round << " op " << op;
      ASSERT_EQ(p.ranOut, ref.ranOut) << "round " << round << " op " << op;
      ASSERT_EQ(uint64_t(p.bytePosition) * 8 + p.bitPosition, ref.bit)
          << "round " << round << " op " << op;
    }
  }
}

}  // namespace

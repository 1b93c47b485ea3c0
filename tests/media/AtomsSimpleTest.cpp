// Simple atoms: ftyp, mdat header, udta, gmhd, gmin.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "AtomsTestBytes.h"
#include "media/atoms/Ftyp.h"
#include "media/atoms/Gmhd.h"
#include "media/atoms/Gmin.h"
#include "media/atoms/Mdat.h"
#include "media/atoms/Udta.h"

namespace {

using vr::be::fourcc;
using vr::test::Bytes;

// Eight 32-bit fields, 32 bytes in all. The tests cut it at different lengths; the fourth brand,
// "mp41", has no field in the checks and shows up only in the kept bytes.
const Bytes kFtyp = Bytes()
                        .u32(32).tag("ftyp").tag("isom").u32(512)
                        .tag("isom").tag("iso2").tag("avc1").tag("mp41");

// A field is filled only when all four of its bytes are present, while writeData keeps whatever
// was given, however short.
TEST(AtomsSimple, FtypKeepsEveryByteAndReadsOnlyWhatIsThere) {
  struct Case {
    size_t length;
    uint32_t size, type, major, minor, c1, c2, c3;
  };
  // For example, 27 bytes hold compatible2 (bytes 20 to 23) but only three of the four bytes of
  // compatible3 (24 to 27), which therefore stays 0.
  const Case cases[] = {
      {0, 0, 0, 0, 0, 0, 0, 0},
      {7, 0, 0, 0, 0, 0, 0, 0},  // below 8: size and type 0 as well
      {8, 32, fourcc("ftyp"), 0, 0, 0, 0, 0},
      {20, 32, fourcc("ftyp"), fourcc("isom"), 512, fourcc("isom"), 0, 0},
      {27, 32, fourcc("ftyp"), fourcc("isom"), 512, fourcc("isom"), fourcc("iso2"), 0},
      {32, 32, fourcc("ftyp"), fourcc("isom"), 512, fourcc("isom"), fourcc("iso2"), fourcc("avc1")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    auto bytes = kFtyp.first(c.length);
    auto f = Ftyp::initFtypWithBytes(bytes.data(), bytes.size());
    ASSERT_TRUE(f);
    EXPECT_EQ(f->writeData, bytes);
    EXPECT_EQ(f->size, c.size);
    EXPECT_EQ(f->type, c.type);
    EXPECT_EQ(f->majorBrand, c.major);
    EXPECT_EQ(f->minorVer, c.minor);
    EXPECT_EQ(f->compatible1, c.c1);
    EXPECT_EQ(f->compatible2, c.c2);
    EXPECT_EQ(f->compatible3, c.c3);
    EXPECT_EQ(f->offsetInFile, 0u);
  }
  // Null bytes with a nonzero count still give an object, unlike Mdat, which gives none.
  EXPECT_TRUE(Ftyp::initFtypWithBytes(nullptr, 40));
}

// The built atom differs from kFtyp in one field: the minor version is 1, not 512.
TEST(AtomsSimple, FtypBuilderBytesAreFixed) {
  auto f = Ftyp::initFTYP();
  const std::vector<uint8_t> expected =
      Bytes().u32(32).tag("ftyp").tag("isom").u32(1).tag("isom").tag("iso2").tag("avc1").tag("mp41");
  // createWritableData both returns the bytes and leaves them in writeData; the next line is
  // checked only after this call.
  EXPECT_EQ(f->createWritableData(), expected);
  EXPECT_EQ(f->writeData, expected);
  EXPECT_EQ(f->size, 32u);
}

// Mdat reads a 16-byte probe, enough for the long header, and gives no object when the size cannot
// be used.
TEST(AtomsSimple, MdatProbe) {
  struct Case {
    const char* what;
    std::vector<uint8_t> probe;
    bool taken;
    uint64_t size;
  };
  // The high word 1 and the low word 0x40000000 make 4294967296 + 1073741824 = 5368709120, a size
  // that does not fit in 32 bits.
  const std::vector<uint8_t> large = Bytes().u32(1).tag("mdat").raw({0, 0, 0, 1, 0x40, 0, 0, 0});
  const Case cases[] = {
      {"64-bit form", large, true, 5368709120ull},
      {"32-bit form ignores bytes 8-15", Bytes().u32(0x1000).tag("mdat").u64(0xFFFFFFFFFFFFFFFFull), true, 0x1000},
      {"size 0 (to end of file) unsupported", Bytes().u32(0).tag("mdat").u64(77), false, 0},
      {"large size 0", Bytes().u32(1).tag("mdat").u64(0), false, 0},
      {"15-byte probe", std::vector<uint8_t>(large.begin(), large.end() - 1), false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto m = Mdat::initMdatWithBytes(c.probe.data(), c.probe.size(), 4096);
    ASSERT_EQ(bool(m), c.taken);
    // A refused probe has no fields to look at.
    if (!m) continue;
    EXPECT_EQ(m->size, c.size);
    EXPECT_EQ(m->type, fourcc("mdat"));
    // The third argument comes back as the offset; it does not depend on the probe.
    EXPECT_EQ(m->offsetInFile, 4096u);
  }
  EXPECT_FALSE(Mdat::initMdatWithBytes(nullptr, 16, 0));
}

// The child inside 'udta' is well formed (8 + 16 = 24 bytes), and still udlst stays empty.
TEST(AtomsSimple, UdtaAndGmhdReadOnlyTheirHeader) {
  const std::vector<uint8_t> b = Bytes().u32(24).tag("udta").u32(16).tag("name").u32(0xDEADBEEF).u32(1);
  auto u = Udta::initUDTAWithBytes(b.data(), b.size());
  EXPECT_EQ(u->size, 24u);
  EXPECT_EQ(u->type, fourcc("udta"));
  EXPECT_FALSE(u->udlst);
  const std::vector<uint8_t> g = Bytes().u32(20).tag("gmhd").u32(12).tag("gmin").u32(0);
  auto h = Gmhd::initGMHDWithBytes(g.data(), g.size());
  EXPECT_EQ(h->size, 20u);
  EXPECT_EQ(h->type, fourcc("gmhd"));
  // Six bytes hold the whole size field but only half of the type, so size is read and type stays
  // 0.
  auto shortHeader = Gmhd::initGMHDWithBytes(g.data(), 6);
  EXPECT_EQ(shortHeader->size, 20u);
  EXPECT_EQ(shortHeader->type, 0u);
}

// Cuts a 24-byte atom at each length from 0 to 24 and expects every field to be either whole or 0,
// never a part of its value.
TEST(AtomsSimple, GminFieldsAndTruncation) {
  const Bytes b = Bytes().u32(24).tag("gmin").u32(0x00000001).u16(0x40).u16(0x8000).u16(0x8001).u16(0x8002)
                      .u16(0xFF00).u16(0x1234);
  for (size_t n = 0; n <= b.v().size(); ++n) {
    SCOPED_TRACE(n);
    auto bytes = b.first(n);
    auto g = Gmin::initGMINWithBytes(bytes.data(), n);
    // The value expected at this cut: at n = 13, graphicsMode would need bytes 12 and 13 (12 + 2 >
    // 13), so 0 is wanted.
    auto want = [&](size_t off, size_t width, uint32_t v) { return off + width <= n ? v : 0u; };
    EXPECT_EQ(g->size, want(0, 4, 24));
    EXPECT_EQ(g->type, want(4, 4, fourcc("gmin")));
    EXPECT_EQ(g->version_Flag, want(8, 4, 1));
    EXPECT_EQ(g->graphicsMode, want(12, 2, 0x40));
    EXPECT_EQ(g->opColor_R, want(14, 2, 0x8000));
    EXPECT_EQ(g->opColor_G, want(16, 2, 0x8001));
    EXPECT_EQ(g->opColor_B, want(18, 2, 0x8002));
    EXPECT_EQ(g->balance, want(20, 2, 0xFF00));
    EXPECT_EQ(g->reserved, want(22, 2, 0x1234));
  }
}

}  // namespace

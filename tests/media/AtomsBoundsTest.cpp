// No parser of the simple, header, media-information, edit and time-table
// atoms reads past the bytes it is given: every
// parser gets every prefix of a set of atoms, and random bytes, each in a
// heap buffer of exactly that length (the sanitizer build reports any read
// beyond it), and its serialisation re-parses with size == bytes.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "AtomsTestBytes.h"
#include "media/atoms/Ctts.h"
#include "media/atoms/Dinf.h"
#include "media/atoms/Edts.h"
#include "media/atoms/Ftyp.h"
#include "media/atoms/Gmhd.h"
#include "media/atoms/Gmin.h"
#include "media/atoms/Hdlr.h"
#include "media/atoms/Mdat.h"
#include "media/atoms/Mdhd.h"
#include "media/atoms/Mvhd.h"
#include "media/atoms/Smhd.h"
#include "media/atoms/Stts.h"
#include "media/atoms/Tkhd.h"
#include "media/atoms/Udta.h"
#include "media/atoms/Vmhd.h"

namespace {

using vr::test::Bytes;
using Parse = std::function<void(const uint8_t*, uint64_t)>;

// Big-endian size from the first four bytes. Under four bytes it gives 0, so an empty buffer
// matches its own length while one of one to three bytes does not.
uint32_t sizeWord(const std::vector<uint8_t>& b) {
  return b.size() < 4 ? 0 : (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

// Every parser; each serialisable result must carry its true size.
const std::vector<Parse>& parsers() {
  // Built once and shared by both tests. Lambdas that drop the result check the reads alone; the
  // others also serialise what was parsed, since an atom filled from cut input must still write a
  // size word equal to its byte count.
  static const std::vector<Parse> all = {
      [](const uint8_t* p, uint64_t n) { Ftyp::initFtypWithBytes(p, n); },
      [](const uint8_t* p, uint64_t n) { Mdat::initMdatWithBytes(p, n, 0); },
      [](const uint8_t* p, uint64_t n) { Udta::initUDTAWithBytes(p, n); },
      [](const uint8_t* p, uint64_t n) { Gmhd::initGMHDWithBytes(p, n); },
      [](const uint8_t* p, uint64_t n) { Gmin::initGMINWithBytes(p, n); },
      [](const uint8_t* p, uint64_t n) {
        auto m = Mvhd::initMVHDWithBytes(p, n);
        // Parsing leaves writeableData empty, and setting the duration to its present value is
        // what makes the bytes to be checked.
        m->setDuration(m->duration());
        EXPECT_EQ(sizeWord(m->writeableData), m->writeableData.size());
        EXPECT_EQ(m->size, m->writeableData.size());
      },
      [](const uint8_t* p, uint64_t n) {
        auto t = Tkhd::initTKHDWithBytes(p, n);
        t->setDuration(t->duration());
        EXPECT_EQ(sizeWord(t->writeableData), t->writeableData.size());
      },
      [](const uint8_t* p, uint64_t n) {
        // This conversion returns its bytes, so the returned vector is measured and not a member.
        auto b = Mdhd::initMDHDWithBytes(p, n)->convertSelfToData();
        EXPECT_EQ(sizeWord(b), b.size());
      },
      [](const uint8_t* p, uint64_t n) {
        auto b = Hdlr::initHDLRWithBytes(p, n)->convertSelfToData();
        EXPECT_EQ(sizeWord(b), b.size());
      },
      [](const uint8_t* p, uint64_t n) { Vmhd::initVMHDWithBytes(p, n)->convertSelfToData(); },
      [](const uint8_t* p, uint64_t n) { Smhd::initSMHDWithBytes(p, n)->convertSelfToData(); },
      [](const uint8_t* p, uint64_t n) {
        auto d = Dinf::initDINFWithBytes(p, n);
        // The dref is null when the child does not lie wholly inside the bytes given, which
        // happens for many prefixes.
        if (d->dref) {
          auto b = d->dref->convertSelfToData();
          EXPECT_EQ(sizeWord(b), b.size());
        }
      },
      [](const uint8_t* p, uint64_t n) { Dref::initDREFWithBytes(p, n); },
      [](const uint8_t* p, uint64_t n) { DrefEntry::initDrefEnteryWithBytes(p, n); },
      [](const uint8_t* p, uint64_t n) {
        auto e = Edts::initEDTSWithBytes(p, n);
        // A parsed list has no bytes of its own yet, so they are made before the enclosing atom is
        // serialised.
        if (e->elst) e->elst->creteWriteableData();
        e->createWriteableData();
        EXPECT_EQ(sizeWord(e->writeableData), e->writeableData.size());
      },
      [](const uint8_t* p, uint64_t n) { Elst::initELSTWithBytes(p, n); },
      [](const uint8_t* p, uint64_t n) { EditListEntery::initELEnteryWithBytes(p, n); },
      [](const uint8_t* p, uint64_t n) {
        auto b = Stts::initSTTSWithBytes(p, n)->convertSelfToData();
        EXPECT_EQ(sizeWord(b), b.size());
        // The input may declare 0xFFFFFFFF entries and hold two. What is written must declare the
        // number really held, so on the second parse the table and the count agree.
        auto again = Stts::initSTTSWithBytes(b.data(), b.size());
        EXPECT_EQ(again->entries.size(), again->numberOfEntries);
      },
      [](const uint8_t* p, uint64_t n) { TimeToSampleEntery::initTTSEnteryWithBytes(p, n); },
      [](const uint8_t* p, uint64_t n) {
        // The bytes are used straight after the parse, with no call to serialise in between,
        // unlike the stts case above.
        auto c = Ctts::initCTTSWithBytes(p, n);
        EXPECT_EQ(sizeWord(c->writeableData), c->writeableData.size());
        auto again = Ctts::initCTTSWithBytes(c->writeableData.data(), c->writeableData.size());
        EXPECT_EQ(again->compositionOffsetTable.size(), again->numberOfEntries);
        // Parsing its own output must reproduce it byte for byte, so a second round changes
        // nothing.
        EXPECT_EQ(again->writeableData, c->writeableData);
      },
      [](const uint8_t* p, uint64_t n) { CompositionOffsetEntery::initCOEnteryWithBytes(p, n); },
  };
  return all;
}

// n must not exceed source.size(), as the end iterator is computed from it without a check; both
// callers keep to that.
void parseExactCopy(const std::vector<uint8_t>& source, size_t n) {
  // A fresh allocation of exactly n bytes: nothing lies behind it.
  std::vector<uint8_t> exact(source.begin(), source.begin() + long(n));
  // Spare capacity would be allocated memory behind the last byte, where an overrun could go
  // unnoticed.
  exact.shrink_to_fit();
  // An empty vector may return either a null or a non-null data(), so null is passed explicitly
  // and each parser has to accept null with length 0.
  for (const auto& parse : parsers()) parse(exact.empty() ? nullptr : exact.data(), exact.size());
}

TEST(AtomsBounds, EveryPrefixOfEveryAtom) {
  Bytes mvhd;
  // 8 header bytes, 4 of version and flags and 108 zeros make the 120 bytes of the version-1
  // layout, the longer of the two.
  mvhd.u32(120).tag("mvhd").u32(0x01000000).zeros(108);
  Bytes tkhd;
  // Likewise 8 + 4 + 92 = 104, the version-1 length of a track header.
  tkhd.u32(104).tag("tkhd").u32(0x01000000).zeros(92);
  // The samples are chosen to tempt a parser past the end. The dinf, edts, stts and ctts declare
  // 0xFFFFFFFF entries while holding two at most, the ctts stops one byte into a third entry, and
  // the mdat claims 0x140000000 bytes in a buffer of 16.
  const std::vector<std::vector<uint8_t>> samples = {
      mvhd, tkhd,
      Bytes().u32(44).tag("mdhd").u32(0x01000000).u64(1).u64(2).u32(3).u64(4).u16(5).u16(6),
      Bytes().u32(45).tag("hdlr").u32(0).tag("mhlr").tag("vide").zeros(12).u8(12).str("VideoHandler"),
      Bytes().u32(44).tag("dinf").u32(36).tag("dref").u32(0).u32(0xFFFFFFFF).u32(12).tag("url ").u32(1)
          .u32(8).tag("alis"),
      Bytes().u32(36).tag("edts").u32(28).tag("elst").u32(0).u32(0xFFFFFFFF).u32(1).u32(2).u32(0x10000),
      Bytes().u32(32).tag("stts").u32(0).u32(0xFFFFFFFF).u32(5).u32(512).u32(1).u32(1024),
      Bytes().u32(36).tag("ctts").u32(0x01000000).u32(0xFFFFFFFF).u32(1).u32(0xFFFFFC00).u32(2).u32(0).u8(1),
      Bytes().u32(1).tag("mdat").u64(0x140000000ull),
      Bytes().u32(32).tag("ftyp").tag("isom").u32(1).tag("isom").tag("iso2").tag("avc1").tag("mp41"),
  };
  for (const auto& s : samples) {
    // The bounds are inclusive, so both the empty prefix and the complete sample are parsed, and
    // every field gets cut at each of its bytes.
    for (size_t n = 0; n <= s.size(); ++n) parseExactCopy(s, n);
  }
}

TEST(AtomsBounds, RandomBytes) {
  // The seed is fixed and the engine's sequence is set by the standard, so a failing round comes
  // back on the next run.
  std::mt19937 rng(20261219);
  for (int round = 0; round < 3000; ++round) {
    // Lengths run from 0 to 95, which is shorter than a complete version-0 mvhd of 108 bytes but
    // enough for several table entries.
    std::vector<uint8_t> b(rng() % 96);
    for (auto& x : b) x = uint8_t(rng());
    // Often a plausible header: a small size, a version byte of 0 or 1, a
    // count, so that the layouts and walks are reached.
    if (b.size() >= 16 && rng() % 2) {
      // With the top two bytes clear the size word stays below 65536, though it may still exceed
      // the buffer.
      b[0] = b[1] = 0;
      b[8] = uint8_t(rng() % 2);
      b[12] = b[13] = 0;
      // With bytes 12 and 13 clear, a count at offset 12 is either below 256 or from 65280 to
      // 65535, so both modest and far too large counts occur.
      b[14] = uint8_t(rng() % 2 ? 0 : 0xFF);
    }
    parseExactCopy(b, b.size());
  }
}

}  // namespace

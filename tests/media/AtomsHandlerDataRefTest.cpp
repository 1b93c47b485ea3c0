// Handler, vmhd/smhd and data references.
#include <gtest/gtest.h>

#include <vector>

#include "AtomsTestBytes.h"
#include "media/atoms/Dinf.h"
#include "media/atoms/Dref.h"
#include "media/atoms/Hdlr.h"
#include "media/atoms/Smhd.h"
#include "media/atoms/Vmhd.h"

namespace {

using vr::be::fourcc;
using vr::test::Bytes;

// The eight fixed words, 32 bytes, to which a test appends its name bytes. The size argument is
// written as given, so the caller has to count those bytes in.
Bytes hdlrWords(uint32_t size) {
  return Bytes().u32(size).tag("hdlr").u32(0).tag("mhlr").tag("vide").tag("appl").u32(0x10).u32(0x20);
}

// The fixed words must read the same whatever follows them, so each name form is checked against
// this one list.
void expectHdlrWords(const Hdlr& h) {
  EXPECT_EQ(h.type, fourcc("hdlr"));
  EXPECT_EQ(h.componentType, fourcc("mhlr"));
  EXPECT_EQ(h.componentSubtype, fourcc("vide"));
  EXPECT_EQ(h.componentManufacturer, fourcc("appl"));
  EXPECT_EQ(h.componentFlags, 0x10u);
  EXPECT_EQ(h.componentFlagsMask, 0x20u);
}

TEST(AtomsHandlerDataRef, HdlrNameForms) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    uint8_t nameStringSize;
    // Unset means that no name could be read, which is distinct from an empty string.
    std::optional<std::string> name;
    // The byte after a count of 0, as in the 34-byte case; it stays 0 when there is a counted
    // name.
    uint8_t cString;
  };
  // 32 fixed bytes, one count byte and twelve letters make 45.
  const std::vector<uint8_t> counted = hdlrWords(45).u8(12).str("VideoHandler");
  // The count is kept even when the name is rejected. With the last byte gone, 12 letters are
  // declared and 11 present, so nameStringSize is 12 and the name unset. In the ISO case 'V' is
  // taken as a count of 86 while 12 bytes follow it. The invalid UTF-8 case fails because 0x28
  // cannot continue the sequence begun by 0xC3.
  const Case cases[] = {
      {"32 bytes: no count", hdlrWords(32), 0, std::nullopt, 0},
      {"33 bytes, count 0", hdlrWords(33).u8(0), 0, std::nullopt, 0},
      {"34 bytes, count 0, name byte", hdlrWords(34).u8(0).u8('x'), 0, std::nullopt, 'x'},
      {"counted name, 45 bytes", counted, 12, "VideoHandler", 0},
      {"counted name, one byte short", std::vector<uint8_t>(counted.begin(), counted.end() - 1), 12, std::nullopt, 0},
      {"name ends at a zero byte", hdlrWords(38).u8(5).str("ab").u8(0).str("cd"), 5, "ab", 0},
      {"name not UTF-8", hdlrWords(36).u8(3).raw({'a', 0xC3, 0x28}), 3, std::nullopt, 0},
      {"UTF-8 name", hdlrWords(36).u8(3).raw({'a', 0xC3, 0xA9}), 3, "a\xC3\xA9", 0},
      // ISO style: a zero-terminated name from byte 32; its first letter is the count.
      {"ISO style, too short for its count", hdlrWords(45).str("VideoHandler").u8(0), 'V', std::nullopt, 0},
      {"ISO style, empty name", hdlrWords(33).u8(0), 0, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto h = Hdlr::initHDLRWithBytes(c.bytes.data(), c.bytes.size());
    expectHdlrWords(*h);
    EXPECT_EQ(h->nameStringSize, c.nameStringSize);
    EXPECT_EQ(h->handlerName, c.name);
    EXPECT_EQ(h->name_CString, c.cString);
    EXPECT_TRUE(h->writeableData.empty());
  }
  // The mask takes bytes 28 to 31. Two of them are present, and the field reads 0 instead of a
  // partial value.
  auto cut = Hdlr::initHDLRWithBytes(counted.data(), 30);  // inside the flags mask
  EXPECT_EQ(cut->componentFlags, 0x10u);
  EXPECT_EQ(cut->componentFlagsMask, 0u);
}

// Without a name the builder still writes two bytes after the fixed words, a count of 0 and one
// zero byte, which makes 32 + 2 = 34.
TEST(AtomsHandlerDataRef, HdlrBuilderBytes) {
  struct Case {
    uint32_t componentType, subtype;
    std::vector<uint8_t> expected;
  };
  const Case cases[] = {
      {fourcc("mhlr"), fourcc("vide"), Bytes().u32(34).tag("hdlr").u32(0).tag("mhlr").tag("vide").zeros(12).u8(0).u8(0)},
      {fourcc("mhlr"), fourcc("soun"), Bytes().u32(34).tag("hdlr").u32(0).tag("mhlr").tag("soun").zeros(12).u8(0).u8(0)},
      {0, fourcc("dhlr"), Bytes().u32(34).tag("hdlr").u32(0).u32(0).tag("dhlr").zeros(12).u8(0).u8(0)},
  };
  for (const auto& c : cases) {
    auto h = Hdlr::initHDLRWithComponentType(c.componentType, c.subtype, 0, std::nullopt);
    EXPECT_EQ(h->writeableData, c.expected);
    EXPECT_EQ(h->size, 34u);
  }
  // A counted name is written with its bytes and the size follows.
  auto named = Hdlr::initHDLRWithComponentType(fourcc("mhlr"), fourcc("vide"), 4, std::string("Core"));
  EXPECT_EQ(named->size, 37u);
  auto again = Hdlr::initHDLRWithBytes(named->writeableData.data(), named->writeableData.size());
  EXPECT_EQ(again->size, 37u);
  EXPECT_EQ(again->handlerName, std::optional<std::string>("Core"));
}

// Default objects come with their bytes ready, while parsed ones leave writeableData empty until
// convertSelfToData is called. The vmhd default sets its version and flags word to 1, the smhd
// default to 0.
TEST(AtomsHandlerDataRef, VmhdSmhdDefaultsAndParse) {
  auto v = Vmhd::init();
  EXPECT_EQ(v->writeableData, Bytes().u32(20).tag("vmhd").u32(1).zeros(8).v());
  EXPECT_EQ(v->size, 20u);
  auto s = Smhd::init();
  EXPECT_EQ(s->writeableData, Bytes().u32(16).tag("smhd").u32(0).zeros(4).v());
  EXPECT_EQ(s->size, 16u);

  const std::vector<uint8_t> vb = Bytes().u32(20).tag("vmhd").u32(1).u16(0x40).u16(1).u16(2).u16(3);
  auto vp = Vmhd::initVMHDWithBytes(vb.data(), vb.size());
  EXPECT_EQ(vp->graphicsMode, 0x40u);
  EXPECT_EQ(vp->opColor_R, 1u);
  EXPECT_EQ(vp->opColor_G, 2u);
  EXPECT_EQ(vp->opColor_B, 3u);
  EXPECT_TRUE(vp->writeableData.empty());
  EXPECT_EQ(vp->convertSelfToData(), vb);
  // Blue is at bytes 18 and 19, so 19 bytes cut it in half; green at 16 and 17 is still whole.
  auto vcut = Vmhd::initVMHDWithBytes(vb.data(), 19);
  EXPECT_EQ(vcut->opColor_G, 2u);
  EXPECT_EQ(vcut->opColor_B, 0u);

  const std::vector<uint8_t> sb = Bytes().u32(16).tag("smhd").u32(0).u16(0xFF80).u16(0);
  auto sp = Smhd::initSMHDWithBytes(sb.data(), sb.size());
  // As signed 8.8 this is -0.5, but the field holds the raw unsigned bits, and a caller who wants
  // the sign must convert it.
  EXPECT_EQ(sp->balance, 0xFF80u);
  EXPECT_EQ(sp->convertSelfToData(), sb);
  // The version word ends at byte 11 and the balance needs bytes 12 and 13, of which one is there.
  auto scut = Smhd::initSMHDWithBytes(sb.data(), 13);
  EXPECT_EQ(scut->version_Flag, 0u);
  EXPECT_EQ(scut->balance, 0u);
}

TEST(AtomsHandlerDataRef, DinfBuilderBytes) {
  // One call builds three nested levels: an entry of 12 bytes, a dref of 16 + 12 = 28 and a dinf
  // of 8 + 28 = 36, each size word covering its own contents.
  auto d = Dinf::initDINFWithDrefEnteryType(fourcc("alis"));
  const std::vector<uint8_t> expected = Bytes().u32(36).tag("dinf").u32(28).tag("dref").u32(0).u32(1)
                                            .u32(12).tag("alis").u32(1);
  EXPECT_EQ(d->writeableData, expected);
  EXPECT_EQ(d->size, 36u);
  ASSERT_TRUE(d->dref);
  EXPECT_EQ(d->dref->size, 28u);
  ASSERT_EQ(d->dref->entries.size(), 1u);
  // The entry keeps its own serialised bytes, the same twelve that end the expected dinf.
  EXPECT_EQ(d->dref->entries[0].writeableData, Bytes().u32(12).tag("alis").u32(1).v());
  // The built atom parses back to the same structure.
  auto p = Dinf::initDINFWithBytes(expected.data(), expected.size());
  ASSERT_TRUE(p->dref);
  EXPECT_EQ(p->dref->numberOfEntries, 1u);
  ASSERT_EQ(p->dref->entries.size(), 1u);
  EXPECT_EQ(p->dref->entries[0].type, fourcc("alis"));
  EXPECT_EQ(p->dref->entries[0].version_Flags, 1u);
}

// Entries differ in size, so the table cannot be bounded by dividing the remaining bytes. The walk
// steps by each entry's size word and ends at the declared count or at the first entry that does
// not fit, keeping those already taken.
TEST(AtomsHandlerDataRef, DrefEntryWalk) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    uint32_t declared;
    std::vector<uint32_t> types;  // of the entries taken
  };
  // In the first case entries at 16 and 28 have sizes 12 and 16 and end exactly at 44. In the
  // second, 16 + 13 = 29 exceeds 28. In the wrapping case 16 + 0xFFFFFFF8 would be 8 in 32 bits
  // and look as if it fitted. An entry size of 0 would hold the walk in place for the whole
  // declared count.
  const Case cases[] = {
      {"two entries of their own sizes",
       Bytes().u32(44).tag("dref").u32(0).u32(2).u32(12).tag("url ").u32(1).u32(16).tag("alis").u32(0).u32(0xAB),
       2, {fourcc("url "), fourcc("alis")}},
      {"first entry larger than what remains",
       Bytes().u32(28).tag("dref").u32(0).u32(1).u32(13).tag("url ").u32(1), 1, {}},
      {"count above the entries present",
       Bytes().u32(28).tag("dref").u32(0).u32(0xFFFFFFFF).u32(12).tag("url ").u32(1), 0xFFFFFFFF, {fourcc("url ")}},
      {"entry of size 0 ends the walk",
       Bytes().u32(40).tag("dref").u32(0).u32(0xFFFFFFFF).u32(12).tag("url ").u32(1).u32(0).u32(0).u32(0),
       0xFFFFFFFF, {fourcc("url ")}},
      {"entry below 12 bytes ends the walk",
       Bytes().u32(36).tag("dref").u32(0).u32(3).u32(8).tag("url ").u32(12).tag("alis").u32(1), 3, {}},
      {"entry size that would wrap 32 bits",
       Bytes().u32(28).tag("dref").u32(0).u32(2).u32(0xFFFFFFF8).tag("url ").u32(1), 2, {}},
      {"count 0", Bytes().u32(28).tag("dref").u32(0).u32(0).u32(12).tag("url ").u32(1), 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto d = Dref::initDREFWithBytes(c.bytes.data(), c.bytes.size());
    // The declared count is kept as read, so loops over the references must use entries.size().
    EXPECT_EQ(d->numberOfEntries, c.declared);
    std::vector<uint32_t> types;
    // The types are gathered and compared as a list, which checks number and order together.
    for (const auto& e : d->entries) types.push_back(e.type);
    EXPECT_EQ(types, c.types);
    EXPECT_TRUE(d->writeableData.empty());
  }
}

TEST(AtomsHandlerDataRef, DinfChildMustLieInside) {
  const std::vector<uint8_t> whole = Bytes().u32(36).tag("dinf").u32(28).tag("dref").u32(0).u32(1)
                                         .u32(12).tag("url ").u32(1);
  // The dref at offset 8 needs 28 bytes and would end at 36. The size field still reports the 36
  // found in the header.
  auto cut = Dinf::initDINFWithBytes(whole.data(), 35);
  EXPECT_EQ(cut->size, 36u);
  EXPECT_FALSE(cut->dref);
  // Without a dref the data information serialises to its header alone.
  EXPECT_EQ(cut->convertSelfToData(), Bytes().u32(8).tag("dinf").v());
  // The child is taken as a data reference whatever its type.
  auto other = whole;
  // Byte 12 is the first letter of the child's type, after 8 bytes of parent header and the
  // child's 4-byte size word.
  other[12] = 'x';
  auto d = Dinf::initDINFWithBytes(other.data(), other.size());
  ASSERT_TRUE(d->dref);
  EXPECT_EQ(d->dref->type, fourcc("xref"));
  EXPECT_EQ(d->dref->entries.size(), 1u);
}

}  // namespace

// The leaf atoms on real files: every one of them inside the moov
// of each generated fixture parses, and those written as read reproduce
// their bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/support/MediaCheck.h"
#include "media/atoms/Atom.h"
#include "media/atoms/Ctts.h"
#include "media/atoms/Dinf.h"
#include "media/atoms/Edts.h"
#include "media/atoms/Gmhd.h"
#include "media/atoms/Gmin.h"
#include "media/atoms/Hdlr.h"
#include "media/atoms/Mdhd.h"
#include "media/atoms/Mvhd.h"
#include "media/atoms/Smhd.h"
#include "media/atoms/Stts.h"
#include "media/atoms/Tkhd.h"
#include "media/atoms/Udta.h"
#include "media/atoms/Vmhd.h"

namespace {

using vr::be::fourcc;
using Bytes = std::vector<uint8_t>;

// The most significant byte comes first, so the text shows the type as it stands in the file:
// 0x6D6F6F76 gives "moov".
std::string fourccText(uint32_t t) {
  return {char(t >> 24), char(t >> 16), char(t >> 8), char(t)};
}

// A file that cannot be opened reads as empty, in which findMoov finds nothing.
Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The whole top-level 'moov' of a file, or nothing.
bool findMoov(const Bytes& file, Bytes* moov) {
  vr::AtomReader r(file.data(), file.size());
  uint64_t pos = 0;
  // An atom header takes 8 bytes; fewer than that left over end the search without a result.
  while (r.contains(pos, 8)) {
    uint64_t size = r.u32(pos);
    // A 32-bit size of 1 marks the long form, whose real size is the 64-bit number behind the
    // type.
    if (size == 1) size = r.u64(pos + 8);
    // A size below 8 could not cover its own header, and 0 would keep pos where it is forever.
    // This also refuses the form where size 0 means "up to the end of the file", so a moov behind
    // such an atom is not found.
    if (size < 8 || !r.contains(pos, size)) return false;
    if (r.u32(pos + 4) == fourcc("moov")) {
      // The copy keeps the atom's own header, which is why the walk over it starts at 8.
      moov->assign(file.begin() + long(pos), file.begin() + long(pos + size));
      return true;
    }
    pos += size;
  }
  return false;
}

// Counts the atoms of one movie tree while checking them. One object serves one file: walk
// recurses through the containers and all levels add to the same seen.
class Checker {
 public:
  // Number of atoms met per type, containers included. Looking up a type that never occurred
  // inserts it with 0, so an expectation on it compares against 0.
  std::map<std::string, int> seen;

  // Walks the children of a container by their sizes, descending into the
  // containers of the movie tree and checking each leaf atom.
  void walk(const Bytes& atom, uint64_t first, const std::string& where) {
    vr::AtomReader r(atom.data(), atom.size());
    // Positions count from the start of this atom's bytes, header included. With first at 8 and a
    // first child of 108 bytes, the second child is looked for at 116.
    for (uint64_t pos = first; r.contains(pos, 8);) {
      auto child = r.childAt(pos);
      // The minimum of 8 guarantees that pos moves on. A failed ASSERT leaves only this call of
      // walk; the calling level goes on with its next child.
      ASSERT_TRUE(child && child->size() >= 8) << where << " at " << pos;
      Bytes bytes(child->begin(), child->end());  // exactly the child's bytes
      const uint32_t type = r.u32(pos + 4);
      const std::string path = where + "." + fourccText(type);
      // Counted before the switch, so that 'trak' is in seen as well; the test compares the header
      // atoms with that number.
      ++seen[fourccText(type)];
      switch (type) {
        case fourcc("trak"): case fourcc("mdia"): case fourcc("minf"): case fourcc("stbl"):
          // The copy begins with the container's own header, so its children start at 8 again.
          walk(bytes, 8, path);
          break;
        default:
          check(type, bytes, path);
      }
      pos += bytes.size();
    }
  }

 private:
  void check(uint32_t type, const Bytes& b, const std::string& path) {
    // Adds the path, such as moov.trak.mdia.hdlr, to each failure reported below.
    SCOPED_TRACE(path);
    const uint8_t* p = b.data();
    const uint64_t n = b.size();
    switch (type) {
      case fourcc("mvhd"): {
        auto m = Mvhd::initMVHDWithBytes(p, n);
        EXPECT_NE(m->timescale, 0u);
        EXPECT_NE(m->duration(), 0u);
        EXPECT_NE(m->nextTrackID, 0u);
        // Setting the duration to the value it already has must change nothing: the bytes compared
        // below are those after this call.
        m->setDuration(m->duration());
        // The version is the top byte of version_Flag. Only version 0 is compared byte for byte;
        // for other versions just the size must agree with the bytes written.
        if (m->version_Flag >> 24 == 0) {
          EXPECT_EQ(m->writeableData, b);
        }
        EXPECT_EQ(m->size, m->writeableData.size());
        break;
      }
      case fourcc("tkhd"): {
        auto t = Tkhd::initTKHDWithBytes(p, n);
        EXPECT_NE(t->trackID, 0u);
        // As for 'mvhd', the same duration is set again before the bytes are compared.
        t->setDuration(t->duration());
        if (t->version_Flag >> 24 == 0) {
          EXPECT_EQ(t->writeableData, b);
        }
        EXPECT_EQ(t->size, t->writeableData.size());
        break;
      }
      case fourcc("mdhd"): {
        auto m = Mdhd::initMDHDWithBytes(p, n);
        EXPECT_NE(m->timescale, 0u);
        EXPECT_NE(m->duration, 0u);
        // Byte equality is asked of version 0 only, as for the other two headers that carry a
        // duration.
        if (m->version_Flag >> 24 == 0) {
          EXPECT_EQ(m->convertSelfToData(), b);
        }
        break;
      }
      case fourcc("hdlr"): {
        auto h = Hdlr::initHDLRWithBytes(p, n);
        EXPECT_EQ(h->size, n);
        // A 'hdlr' may also sit outside 'mdia', where its subtype is not a media type. Only the
        // one directly in 'mdia' must say video or sound.
        if (path.ends_with("mdia.hdlr")) {
          EXPECT_TRUE(h->componentSubtype == fourcc("vide") || h->componentSubtype == fourcc("soun"))
              << fourccText(h->componentSubtype);
        }
        break;
      }
      case fourcc("vmhd"): {
        auto v = Vmhd::initVMHDWithBytes(p, n);
        EXPECT_EQ(v->convertSelfToData(), b);
        // The whole word is compared, so this asks for version 0 together with flags 1.
        EXPECT_EQ(v->version_Flag, 1u);
        break;
      }
      case fourcc("smhd"):
        EXPECT_EQ(Smhd::initSMHDWithBytes(p, n)->convertSelfToData(), b);
        break;
      case fourcc("dinf"): {
        auto d = Dinf::initDINFWithBytes(p, n);
        // The ASSERT leaves check before the lines below would go through an empty pointer.
        ASSERT_TRUE(d->dref);
        EXPECT_GE(d->dref->numberOfEntries, 1u);
        // The declared count must match the entries really read; a table cut short would hold
        // fewer.
        EXPECT_EQ(d->dref->entries.size(), d->dref->numberOfEntries);
        break;
      }
      case fourcc("edts"): {
        auto e = Edts::initEDTSWithBytes(p, n);
        ASSERT_TRUE(e->elst);
        EXPECT_GE(e->elst->numberOfEntries, 1u);
        // The table length is compared with the count for version 0 edit lists only.
        if (e->elst->version_Flag >> 24 == 0) {
          EXPECT_EQ(e->elst->editListTable.size(), e->elst->numberOfEntries);
        }
        break;
      }
      case fourcc("stts"): {
        auto s = Stts::initSTTSWithBytes(p, n);
        EXPECT_EQ(s->entries.size(), s->numberOfEntries);
        // A zero here would mean no entry was read or the first one has no duration.
        EXPECT_NE(s->getOneSampleDuration(), 0u);
        EXPECT_EQ(s->convertSelfToData(), b);
        break;
      }
      case fourcc("ctts"): {
        auto c = Ctts::initCTTSWithBytes(p, n);
        EXPECT_EQ(c->compositionOffsetTable.size(), c->numberOfEntries);
        EXPECT_EQ(c->writeableData, b);  // written out again as read
        EXPECT_EQ(c->size, n);
        break;
      }
      case fourcc("udta"): {
        auto u = Udta::initUDTAWithBytes(p, n);
        EXPECT_EQ(u->size, n);
        break;
      }
      case fourcc("gmhd"):
        EXPECT_EQ(Gmhd::initGMHDWithBytes(p, n)->size, n);
        break;
      case fourcc("gmin"):
        EXPECT_EQ(Gmin::initGMINWithBytes(p, n)->size, n);
        break;
      default:
        // Unlisted types are still counted in seen, but nothing of their content is checked.
        break;  // a sample table or description atom, tested elsewhere
    }
  }
};

TEST(AtomsRealFilesMedia, EveryAtomInEachMoovParsesAndRoundTrips) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  int withMoov = 0;
  std::map<std::string, int> total;
  for (const auto& entry : std::filesystem::directory_iterator(vr::test::fixture(""))) {
    const auto ext = entry.path().extension().string();
    // The comparison is case-sensitive, so a name ending in ".MP4" would be passed over.
    if (ext != ".mp4" && ext != ".mov" && ext != ".m4v") continue;
    SCOPED_TRACE(entry.path().filename().string());
    Bytes moov;
    // A file without a usable moov is no failure by itself; the lower bound on withMoov below
    // keeps the test from passing when too many are skipped.
    if (!findMoov(readFile(entry.path().string()), &moov)) continue;  // truncated or movie atom zeroed
    ++withMoov;
    Checker c;
    c.walk(moov, 8, "moov");
    EXPECT_EQ(c.seen["mvhd"], 1);
    // The three checks compare totals of the file: with two tracks there must be two each of
    // 'tkhd', 'mdhd' and 'stts'.
    EXPECT_EQ(c.seen["tkhd"], c.seen["trak"]);
    EXPECT_EQ(c.seen["mdhd"], c.seen["trak"]);
    EXPECT_EQ(c.seen["stts"], c.seen["trak"]);
    EXPECT_GE(c.seen["trak"], 1);
    // Summed over the files, since the types checked at the end need to occur in some file, not in
    // each one.
    for (const auto& [k, v] : c.seen) total[k] += v;
  }
  // Every reference and long recording (and the damaged copies that keep
  // their movie atom) was looked at, with B-frame video giving 'ctts'.
  EXPECT_GE(withMoov, 10);
  // The totals go to the test output, so that a failing count below can be read against the
  // others.
  for (const auto& [k, v] : total) std::cout << k << "=" << v << " ";
  std::cout << "files with a movie atom: " << withMoov << "\n";
  EXPECT_GT(total["ctts"], 0);
  EXPECT_GT(total["edts"], 0);
  EXPECT_GT(total["smhd"], 0);
  EXPECT_GT(total["vmhd"], 0);
  EXPECT_GT(total["dinf"], 0);
}

}  // namespace

// The rebuilt video track where the salvaged samples' presentation order
// cannot be read: no composition offsets of the reference, sync samples only
// where the samples are random-access pictures, no dependency table of the
// reference.

#include <gtest/gtest.h>

#include "Mp4RepairCheck.h"
#include "ScanFakes.h"
#include "media/MovieTreeBoxes.h"
#include "repair/mp4/RepairFile.h"
#include "support/FileBytes.h"
#include "support/MediaCheck.h"

using scanfake::avc;
using scanfake::filler;
using scanfake::hevc;
using scanfake::join;

namespace {

std::string writeBytes(const std::string& name, const scanfake::Bytes& b) {
  static const std::string dir = vr::test::scratchDir("FallbackTables");
  vr::test::writeAll(dir + "/" + name, b);
  return dir + "/" + name;
}

// A video-only reference whose sample table has sync samples every 30, two
// composition offsets and sample dependencies: none of them describes the
// damaged file's samples.
std::shared_ptr<File> reference(const char (&videoFormat)[5]) {
  using namespace movietree;
  Bytes video = trak({mdhd(12800, 38400), hdlr("vide"),
                      box("minf", {vmhd(), dinf(),
                                   box("stbl", {stsdVideo(videoFormat), stts(75, 512), stss({1, 31, 61}),
                                                ctts({{1, 1024}, {74, 512}}), stsc({{1, 75}}), stszConstant(100, 75),
                                                stco({48}), box("sdtp", {u32(0), u8(0x20), u8(0x10), u8(0x18)})})})},
                     1, 3000);
  Bytes m = box("moov", {mvhd(1000, 3000), video});
  auto f = File::initWithFileType(File::kReferenceFile, "reference");
  f->setMoov(Moov::initMOOVWithData(m, m.size()));
  return f;
}

}  // namespace

TEST(FallbackTables, UnreadableOrderGivesOnlyTheSamplesOwnSyncPictures) {
  // The stand-in validator parses no slice header, so the order cannot be
  // read; the unit types still say which pictures are random-access ones.
  struct Case {
    const char* name;
    const char* format;
    scanfake::Bytes damaged;
    std::vector<uint32_t> sync;  // expected; empty: every sample is one (no table)
  };
  using scanfake::kSlice;
  const auto gop264 = join({avc(5, 30, 7, 0, 0), avc(1, 25, 5, 1, 0), avc(1, 26, 5, 2, 0), avc(1, 27, 5, 3, 0)});
  const auto p264 = join({avc(1, 25, 5, 4, 0), avc(1, 26, 5, 5, 0), avc(1, 27, 5, 6, 0)});
  const auto gop265 = join({hevc(kSlice, 40, 1, 19), hevc(kSlice, 30, 1, 1), hevc(kSlice, 20, 1, 1)});
  const auto cra265 = join({hevc(kSlice, 40, 1, 21), hevc(kSlice, 30, 1, 0), hevc(kSlice, 20, 1, 1)});
  const Case cases[] = {
      {"H.264: the recording starts behind an IDR picture", "avc1", join({p264, filler(50), gop264, p264}), {4}},
      {"H.264: two pictures in", "avc1", join({gop264, p264, filler(9), gop264}), {1, 8}},
      {"H.265: IDR and CRA", "hvc1", join({gop265, filler(30), cra265}), {1, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto engine = RepairFile::init();
    engine->healthyFile = std::string(c.format) == "hvc1" ? reference("hvc1") : reference("avc1");
    ASSERT_TRUE(engine->healthyFile->moov());
    engine->setNaluValidator(scanfake::validate);
    vr::ScanParameters p;
    p.h265 = std::string(c.format) == "hvc1";
    const std::string in = writeBytes(std::string(c.format) + ".in", c.damaged);
    const std::string out = writeBytes(std::string(c.format) + ".out", {});
    ASSERT_TRUE(engine->scanDamagedFileAtPath(in, p));
    ASSERT_TRUE(engine->writeSampleAtPath(out, in));
    EXPECT_FALSE(engine->videoRequest->compositionOffsetsInSamples) << "the order was not readable";
    ASSERT_TRUE(engine->videoRequest->syncSamples);
    EXPECT_EQ(*engine->videoRequest->syncSamples, c.sync);

    ASSERT_TRUE(mp4check::checkRepairedFile(out).ok);
    const auto b = mp4check::readAll(out);
    const uint64_t e = vr::be::read64(&b[8]);
    auto moov = Moov::initMOOVWithData(std::span<const uint8_t>(b.data() + e, b.size() - e), b.size() - e);
    ASSERT_TRUE(moov);
    auto stbl = moov->tracks.at(0)->mdia->minf->stbl;
    EXPECT_EQ(stbl->ctts, nullptr) << "no composition offsets of the reference";
    EXPECT_EQ(stbl->sdtp, nullptr) << "no sample dependencies of the reference";
    ASSERT_TRUE(stbl->stss);
    EXPECT_EQ(stbl->stss->syncSampleTable, c.sync);
    ASSERT_TRUE(moov->tracks[0]->edts && moov->tracks[0]->edts->elst);
    EXPECT_EQ(moov->tracks[0]->edts->elst->editListTable.at(0).mediaTime, 0u);
  }
}

// The MP4/MOV writer on synthetic layouts: size entries with the carry,
// chunk offsets in the output, the 64-bit mdat header and the movie atom at
// the end, failures that leave no completed file.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "Mp4RepairCheck.h"
#include "ScanFakes.h"
#include "media/MovieTreeBoxes.h"
#include "repair/mp4/RepairFile.h"
#include "support/MediaCheck.h"
#include "support/RecordingDelegate.h"

using scanfake::avc;
using scanfake::filler;
using scanfake::hevc;
using scanfake::join;

namespace {

const std::string& dir() {
  static const std::string d = vr::test::scratchDir("Writer");
  return d;
}
std::string outputOf(const std::string& name) { return dir() + "/" + name + ".out"; }

std::string writeBytes(const std::string& name, const scanfake::Bytes& b) {
  std::string path = dir() + "/" + name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                              static_cast<std::streamsize>(b.size()));
  return path;
}

// A reference movie with a video track ('avc1' or 'hvc1', 25 frames per
// second) and a 'sowt' audio track.
std::shared_ptr<File> reference(const char (&videoFormat)[5]) {
  using namespace movietree;
  Bytes video = trak({mdhd(12800, 12800), hdlr("vide"),
                      box("minf", {vmhd(), dinf(),
                                   box("stbl", {stsdVideo(videoFormat), stts(25, 512), stsc({{1, 25}}),
                                                stszConstant(100, 25), stco({48})})})},
                     1, 1000);
  Bytes audio = trak({mdhd(44100, 44100), hdlr("soun"),
                      box("minf", {smhd(), dinf(),
                                   box("stbl", {stsdAudio("sowt"), stts(44100, 1), stsc({{1, 44100}}),
                                                stszConstant(1, 44100), stco({4000})})})},
                     2, 1000);
  Bytes m = box("moov", {mvhd(1000, 1000), video, audio});
  auto f = File::initWithFileType(File::kReferenceFile, "reference");
  f->setMoov(Moov::initMOOVWithData(m, m.size()));
  return f;
}

std::shared_ptr<RepairFile> scanAndWrite(const std::string& name, const scanfake::Bytes& damaged,
                                         const char (&videoFormat)[5], vr::ScanParameters p,
                                         vr::test::RecordingDelegate* d = nullptr) {
  auto engine = RepairFile::init();
  if (d) engine->setDelegate(d);
  engine->healthyFile = reference(videoFormat);
  EXPECT_TRUE(engine->healthyFile->moov());
  engine->setNaluValidator(scanfake::validate);
  const std::string in = writeBytes(name + ".in", damaged);
  EXPECT_TRUE(engine->scanDamagedFileAtPath(in, p));
  EXPECT_TRUE(engine->writeSampleAtPath(writeBytes(name + ".out", {}), in));
  return engine;
}

}  // namespace

TEST(Writer, H264SizesCarryWithinAChunkOnlyAndOffsetsPointIntoTheOutput) {
  // Chunk 1: SPS PPS SEI IDR P P SEI; gap of 400 bytes; chunk 2: P P P.
  auto run1 = join({avc(7, 10), avc(8, 9), avc(6, 20), avc(5, 30, 7, 0, 0), avc(1, 25, 5, 1, 0),
                    avc(1, 26, 5, 2, 0), avc(6, 14)});
  auto run2 = join({avc(1, 20, 5, 3, 0), avc(1, 21, 5, 4, 0), avc(1, 22, 5, 5, 0)});
  vr::ScanParameters p;
  p.audioCodec = 1003;
  vr::test::RecordingDelegate d;
  auto e = scanAndWrite("h264", join({filler(3), run1, filler(400), run2}), "avc1", p, &d);
  // The parameter sets and the SEI go with the IDR picture; the SEI at the
  // end of chunk 1 is not added to chunk 2's first picture.
  EXPECT_EQ(e->videoRequest->stszEntries, (std::vector<uint32_t>{69, 25, 26, 20, 21, 22}));
  EXPECT_EQ(e->videoRequest->stcoEntries, (std::vector<uint64_t>{16, 16 + 134 + 400}));
  EXPECT_EQ(e->audioRequest->stcoEntries, (std::vector<uint64_t>{16 + 134}));
  EXPECT_TRUE(e->audioRequest->stszEntries.empty());
  EXPECT_EQ(e->videoRequest->timeScale, 12800u);
  EXPECT_DOUBLE_EQ(e->videoRequest->FPS, 25.0);
  EXPECT_EQ(e->fileSize1, 16u + 134 + 400 + 63);
  auto facts = mp4check::checkRepairedFile(outputOf("h264"));
  EXPECT_TRUE(facts.ok);
  EXPECT_EQ(facts.mdatEnd, e->fileSize1);
  EXPECT_EQ(d.attribute("video"), "AVC1");
  EXPECT_EQ(d.attribute("fps"), "25.00");
  EXPECT_EQ(d.attribute("track"), "2");
  // Progress runs over the chunks; 100 is never sent.
  std::vector<int32_t> writing;
  bool inWrite = false;
  for (const auto& ev : d.events()) {
    if (ev.kind == "task") inWrite = ev.a == "Writing audio / video data forks..";
    if (inWrite && ev.kind == "progress") writing.push_back(ev.number);
  }
  EXPECT_EQ(writing, (std::vector<int32_t>{0, 33, 66}));
}

TEST(Writer, H265UnitsWithoutANameAreCarriedAsTheScanLeavesThemUncounted) {
  using scanfake::kAUD;
  using scanfake::kSEI;
  using scanfake::kSlice;
  using scanfake::kUnnamed;
  auto run = join({hevc(kAUD, 8), hevc(kSlice, 40, 1, 19), hevc(kUnnamed, 14), hevc(kSlice, 30, 1, 1),
                   hevc(kSEI, 10), hevc(kSlice, 20, 1, 1)});
  vr::ScanParameters p;
  p.h265 = true;
  auto e = scanAndWrite("h265", run, "hvc1", p);
  EXPECT_EQ(e->videoSampleCount, 3u);
  EXPECT_EQ(e->videoRequest->stszEntries, (std::vector<uint32_t>{48, 44, 30}));
  EXPECT_TRUE(mp4check::checkRepairedFile(outputOf("h265")).ok);
}

TEST(Writer, OneVideoChunkWithoutAudio) {
  auto run = join({avc(5, 30, 7, 0, 0), avc(1, 25, 5, 1, 0), avc(1, 26, 5, 2, 0)});
  auto e = scanAndWrite("video-only", join({filler(100), run, filler(100)}), "avc1", {});
  EXPECT_EQ(e->videoRequest->stcoEntries, (std::vector<uint64_t>{16}));
  EXPECT_TRUE(e->audioRequest->stcoEntries.empty());
  auto facts = mp4check::checkRepairedFile(outputOf("video-only"));
  EXPECT_TRUE(facts.ok);
  ASSERT_EQ(facts.tracks.size(), 1u);
  EXPECT_EQ(facts.tracks[0].samples, 3u);
}

// The bytes that a file which shrank since the scan no longer holds are
// written as zeros, as unreadable ones are, and reported: the samples keep
// their places and sizes.
TEST(Writer, ADamagedFileThatShrankSinceTheScanIsWrittenWithZeros) {
  auto run = join({avc(5, 30, 7, 0, 0), avc(1, 25, 5, 1, 0), avc(1, 26, 5, 2, 0)});
  auto engine = RepairFile::init();
  engine->healthyFile = reference("avc1");
  engine->setNaluValidator(scanfake::validate);
  const scanfake::Bytes whole = join({filler(10), run});
  const std::string in = writeBytes("shrinks.in", whole);
  ASSERT_TRUE(engine->scanDamagedFileAtPath(in, {}));
  ASSERT_EQ(::truncate(in.c_str(), 40), 0);
  const std::string out = writeBytes("shrinks.out", {});
  ASSERT_TRUE(engine->writeSampleAtPath(out, in));
  EXPECT_EQ(engine->unreadableBytes().describe(),
            std::to_string(whole.size() - 40) + " bytes in 1 range: [40, " + std::to_string(whole.size()) + ")");
  const auto bytes = mp4check::readAll(out);
  ASSERT_GE(bytes.size(), 16 + run.size());
  EXPECT_TRUE(std::equal(whole.begin() + 10, whole.begin() + 40, bytes.begin() + 16));
  EXPECT_TRUE(std::all_of(bytes.begin() + 16 + 30, bytes.begin() + 16 + long(run.size()),
                          [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(vr::be::read64(bytes.data() + 8), 16 + run.size()) << "the media data as large as the samples";
}

TEST(Writer, PcmBlocksAreCopiedInBoundedPiecesAndWhole) {
  // A gap of 3 MiB between two runs becomes one 'sowt' block.
  auto run = join({avc(5, 30, 7, 0, 0), avc(1, 25, 5, 1, 0), avc(1, 26, 5, 2, 0)});
  scanfake::Bytes gap(3u << 20);
  for (size_t i = 0; i < gap.size(); ++i) gap[i] = static_cast<uint8_t>(0x30 + i % 7);
  vr::ScanParameters p;
  p.audioCodec = 1003;
  auto e = scanAndWrite("pcm", join({run, gap, run}), "avc1", p);
  const auto out = mp4check::readAll(outputOf("pcm"));
  ASSERT_GE(out.size(), 16u + 81 + gap.size());
  EXPECT_TRUE(std::equal(gap.begin(), gap.end(), out.begin() + 16 + 81));
  ASSERT_EQ(e->audioRequest->stscEntries.size(), 1u);
  EXPECT_EQ(e->audioRequest->stscEntries[0].samplesPerChunk, gap.size() / 4);
}

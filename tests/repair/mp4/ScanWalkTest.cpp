// The sample scan's walk, grouping and gap rules on synthetic layouts, with
// a stand-in validator (ScanFakes.h).

#include <gtest/gtest.h>

#include <fstream>

#include "repair/mp4/RepairFile.h"
#include "repair/RepairTexts.h"
#include "ScanFakes.h"
#include "support/MediaCheck.h"
#include "support/RecordingDelegate.h"

using namespace scanfake;

namespace {

std::string writeBytes(const std::string& name, const Bytes& b) {
  static const std::string dir = vr::test::scratchDir("ScanWalk");
  std::string path = dir + "/" + name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                              static_cast<std::streamsize>(b.size()));
  return path;
}

std::shared_ptr<RepairFile> scan(const Bytes& bytes, vr::ScanParameters p = {},
                                 vr::test::RecordingDelegate* d = nullptr) {
  auto engine = RepairFile::init();
  engine->setNaluValidator(validate);
  if (d) engine->setDelegate(d);
  EXPECT_TRUE(engine->scanDamagedFileAtPath(writeBytes("scan.bin", bytes), p));
  return engine;
}

struct Expect {
  uint64_t offset, size;
};
void expectChunk(const RepairFile::Chunk& c, std::vector<Expect> want, const std::string& what) {
  ASSERT_EQ(c.size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(c[i]->sampleOffset, want[i].offset) << what << " sample " << i;
    EXPECT_EQ(c[i]->sampleSize, want[i].size) << what << " sample " << i;
  }
}

}  // namespace

TEST(ScanWalk, H264GroupingAndCounting) {
  // SPS, PPS, SEI, two slices of one IDR picture, then two P pictures whose
  // first_mb_in_slice does not increase.
  Bytes b = join({filler(7), avc(7, 10), avc(8, 9), avc(6, 20), avc(5, 30, 7, 0, 0), avc(5, 40, 7, 0, 9),
                  avc(1, 25, 5, 1, 0), avc(1, 26, 5, 2, 0), filler(9)});
  auto e = scan(b);
  ASSERT_EQ(e->sampleArray.size(), 1u);
  expectChunk(e->sampleArray[0], {{7, 10}, {17, 9}, {26, 20}, {46, 70}, {116, 25}, {141, 26}}, "run");
  // The SPS, PPS and SEI samples hold no picture: three counted samples.
  EXPECT_EQ(e->videoSampleCount, 3u);
  ASSERT_EQ(e->videoRequest->stscEntries.size(), 1u);
  EXPECT_EQ(e->videoRequest->stscEntries[0].samplesPerChunk, 3u);
  EXPECT_EQ(e->videoRequest->requestType, vr::kRequestTypeVideo);
  EXPECT_EQ(e->audioRequest->requestType, vr::kRequestTypeAudio);
  EXPECT_EQ(e->videoSampleArray.size(), 6u);
}

TEST(ScanWalk, H265GroupingRules) {
  vr::ScanParameters p;
  p.h265 = true;
  // VPS SPS PPS + first slice: one sample; a dependent segment joins it; an
  // unspecified unit after a slice joins; SEI and AUD stand alone
  // (uncounted); an unnamed unit (type 36) stands alone; then a new picture.
  Bytes b = join({hevc(kVPS, 10), hevc(kSPS, 11), hevc(kPPS, 12), hevc(kSlice, 40, 1, 19),
                  hevc(kSlice, 30, 0, 19), hevc(kUnspec, 9), hevc(kSEI, 13), hevc(kAUD, 8),
                  hevc(kUnnamed, 14), hevc(kSlice, 50, 1, 1), hevc(kSlice, 20, 1, 1)});
  auto e = scan(b, p);
  ASSERT_EQ(e->sampleArray.size(), 1u);
  expectChunk(e->sampleArray[0], {{0, 112}, {112, 13}, {125, 8}, {133, 14}, {147, 50}, {197, 20}}, "run");
  EXPECT_EQ(e->videoSampleCount, 3u);
}

TEST(ScanWalk, RunsNeedThreeUnitsAndEndAtBadOrHugeUnits) {
  struct Case {
    std::string name;
    Bytes bytes;
    size_t chunks;
    size_t firstChunkSamples;
  } cases[] = {
      {"two-units-then-junk", join({avc(1, 12, 0, 1, 0), avc(1, 12, 0, 2, 0), filler(40)}), 0, 0},
      {"three-units", join({avc(1, 12, 0, 1, 0), avc(1, 12, 0, 2, 0), avc(1, 12, 0, 3, 0), filler(40)}), 1, 3},
      {"unit-of-2199999-taken",
       join({avc(1, 12, 0, 1, 0), avc(1, 12, 0, 2, 0), avc(1, 2199999, 0, 3, 0), filler(40)}), 1, 3},
      {"unit-of-2200000-ends-the-run",
       join({avc(1, 12, 0, 1, 0), avc(1, 12, 0, 2, 0), avc(1, 12, 0, 3, 0), avc(1, 2200000, 0, 4, 0)}), 1, 3},
      // The last unit claims more bytes than the file has left.
      {"truncated-last-unit",
       [] {
         Bytes t = join({avc(1, 12, 0, 1, 0), avc(1, 12, 0, 2, 0), avc(1, 12, 0, 3, 0), avc(1, 400, 0, 4, 0)});
         t.resize(t.size() - 100);
         return t;
       }(),
       1, 3},
  };
  for (const auto& c : cases) {
    auto e = scan(c.bytes);
    ASSERT_EQ(e->sampleArray.size(), c.chunks) << c.name;
    if (c.chunks) {
      EXPECT_EQ(e->sampleArray[0].size(), c.firstChunkSamples) << c.name;
    }
  }
}

TEST(ScanWalk, TheUnitBoundFollowsTheReferencesLargestPicture) {
  // A picture in one slice may be as large as the reference's picture size
  // allows (4 MB here): such a unit is taken, beyond that it ends the run.
  // Where the parameter sets give no picture size the fixed bound holds.
  struct Case {
    const char* name;
    uint64_t largestPicture;
    uint32_t unit;
    size_t samples;  // in the run
  } cases[] = {
      {"large-picture-taken", 4000000, 3900000, 4},
      {"over-the-largest-picture", 4000000, 4000001, 3},
      {"no-picture-size-fixed-bound", 0, 2199999, 4},
      {"no-picture-size-over-it", 0, 2200000, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vr::ScanParameters p;
    p.maxPictureSize = c.largestPicture;
    Bytes b = join({avc(5, 12, 7, 0, 0), avc(1, 12, 0, 1, 0), avc(1, 12, 0, 2, 0), avc(1, c.unit, 0, 3, 0)});
    auto e = scan(b, p);
    ASSERT_EQ(e->sampleArray.size(), 1u);
    EXPECT_EQ(e->sampleArray[0].size(), c.samples);
  }
}

TEST(ScanWalk, GapsBecomeAudioByCodec) {
  Bytes run1 = join({avc(5, 20, 7, 0, 0), avc(1, 20, 5, 1, 0), avc(1, 20, 5, 2, 0)});
  Bytes run2 = join({avc(5, 20, 7, 0, 0), avc(1, 20, 5, 1, 0), avc(1, 20, 5, 2, 0), avc(1, 20, 5, 3, 0)});
  Bytes run3 = join({avc(5, 20, 7, 0, 0), avc(1, 20, 5, 1, 0), avc(1, 20, 5, 2, 0)});
  // Gaps of 400 bytes and 8 bytes between the three runs, 50 bytes behind
  // the last.
  Bytes b = join({filler(5), run1, filler(400), run2, filler(8), run3, filler(50)});
  struct Case {
    uint64_t codec;
    uint32_t skip;
    uint32_t frameBytes;
    bool rates;  // one video sample lasts 10 PCM frames, no lead
    std::vector<Expect> blocks;  // audio chunks, in file order
    std::vector<uint32_t> perChunk;
  } cases[] = {
      {1004, 0, 4, false, {{65, 400}, {545, 8}}, {100, 2}},  // 'twos' as 'sowt', without a skip
      {1003, 0, 4, false, {{65, 400}, {545, 8}}, {100, 2}},  // 'sowt': stereo 16-bit frames
      {1003, 0, 2, false, {{65, 400}, {545, 8}}, {200, 4}},  // mono 16-bit frames
      {1004, 0, 2, false, {{65, 400}, {545, 8}}, {200, 4}},
      {1003, 0, 6, false, {{65, 396}, {545, 6}}, {66, 1}},  // whole frames only
      {1003, 16, 4, false, {{65, 384}}, {96}},             // shorter than the skip: no block
      // With the rates a gap holds at most the audio of the video around it
      // (3 + 4 samples: 70 frames, then 30 more), and the audio behind the
      // last run what its video leaves room for (28 frames).
      {1003, 0, 4, true, {{65, 280}, {545, 8}, {613, 48}}, {70, 2, 12}},
      {1004, 0, 2, true, {{65, 140}, {545, 8}, {613, 50}}, {70, 4, 25}},
      {0, 0, 4, false, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.codec) + " " + std::to_string(c.frameBytes) + (c.rates ? " rates" : ""));
    vr::ScanParameters p;
    p.audioCodec = c.codec;
    p.sampleSkip = c.skip;
    p.pcmFrameBytes = c.frameBytes;
    if (c.rates) {
      p.videoSampleSeconds = 0.01;
      p.pcmFrameSeconds = 0.001;
    }
    auto e = scan(b, p);
    std::vector<Expect> got;
    size_t video = 0;
    for (const auto& chunk : e->sampleArray) {
      if (chunk[0]->sampleType == Sample::kPCM) {
        got.push_back({chunk[0]->sampleOffset, chunk[0]->sampleSize});
      } else {
        ++video;
      }
    }
    EXPECT_EQ(video, 3u);
    ASSERT_EQ(got.size(), c.blocks.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].offset, c.blocks[i].offset);
      EXPECT_EQ(got[i].size, c.blocks[i].size);
    }
    std::vector<uint32_t> per;
    for (const auto& s : e->audioRequest->stscEntries) per.push_back(s.samplesPerChunk);
    EXPECT_EQ(per, c.perChunk);
    // Video chunks 1, 2, 3 with 3, 4, 3 counted samples: three entries.
    ASSERT_EQ(e->videoRequest->stscEntries.size(), 3u);
    EXPECT_EQ(e->videoRequest->stscEntries[1].firstChunk, 2u);
    EXPECT_EQ(e->videoRequest->stscEntries[1].samplesPerChunk, 4u);
  }
}

// Behind the last run the PCM audio ends where the file's next box starts
// (here its movie atom), or where the video leaves no more room.
TEST(ScanWalk, PcmBehindTheLastRunEndsAtTheNextBox) {
  Bytes run = join({avc(5, 20, 7, 0, 0), avc(1, 20, 5, 1, 0), avc(1, 20, 5, 2, 0)});
  Bytes moov;
  vr::be::put32(moov, 24);
  vr::be::put32(moov, vr::be::fourcc("moov"));
  moov.resize(24, 0x11);
  struct Case {
    const char* what;
    Bytes bytes;
    uint64_t tail;  // bytes of the block behind the last run
  } cases[] = {
      {"movie atom", join({run, filler(40), run, filler(36), moov}), 36},
      {"movie atom at once", join({run, filler(40), run, moov}), 0},
      {"room of the video", join({run, filler(40), run, filler(400)}), 120},  // the last run: 30 frames
      {"box too large for the file", join({run, filler(40), run, filler(36), moov}), 36},
  };
  // The last case's box claims more than the file holds: not a box.
  vr::be::write32(cases[3].bytes.data() + cases[3].bytes.size() - 24, 1000);
  cases[3].tail = 36 + 24;
  for (const auto& c : cases) {
    vr::ScanParameters p;
    p.audioCodec = 1003;
    p.videoSampleSeconds = 0.01;  // 3 + 3 samples: 60 frames of 4 bytes
    p.pcmFrameSeconds = 0.001;
    auto e = scan(c.bytes, p);
    uint64_t tail = 0;
    for (const auto& chunk : e->sampleArray)
      if (chunk[0]->sampleType == Sample::kPCM && chunk[0]->sampleOffset > 100) tail = chunk[0]->sampleSize;
    EXPECT_EQ(tail, c.tail) << c.what;
  }
}

TEST(ScanWalk, FindsItsPlaceAgainAfterGarbage) {
  Bytes run = join({avc(5, 200, 7, 0, 0), avc(1, 120, 5, 1, 0), avc(1, 120, 5, 2, 0)});
  Bytes garbage;
  uint32_t x = 12345;
  for (int i = 0; i < 5000; ++i) {
    x = x * 1103515245u + 12345u;
    garbage.push_back(static_cast<uint8_t>(x >> 16));
  }
  auto e = scan(join({run, filler(30), garbage, filler(3000, 0), run, filler(10)}));
  ASSERT_GE(e->sampleArray.size(), 2u);
  EXPECT_EQ(e->sampleArray.back()[0]->sampleOffset, 440u + 30 + 5000 + 3000);
}

TEST(ScanWalk, StopDuringTheScanEndsWithoutRequests) {
  auto engine = RepairFile::init();
  vr::test::RecordingDelegate d;
  engine->setDelegate(&d);
  int calls = 0;
  engine->setNaluValidator([&](const uint8_t* w, uint32_t n) {
    if (++calls == 100) engine->setStopflag(true);
    return validate(w, n);
  });
  Bytes b = join({filler(500), avc(5, 20, 7, 0, 0), avc(1, 20, 5, 1, 0), avc(1, 20, 5, 2, 0)});
  engine->scanDamagedFileAtPath(writeBytes("stop.bin", b), {});
  EXPECT_TRUE(engine->sampleArray.empty());
  EXPECT_FALSE(engine->videoRequest);
  EXPECT_FALSE(engine->audioRequest);
  EXPECT_EQ(d.count("error"), 0);
  EXPECT_EQ(d.count("complete"), 0);
}

TEST(ScanWalk, PauseIsWaitedOutAndProgressSentOncePerPercent) {
  auto engine = RepairFile::init();
  vr::test::RecordingDelegate d;
  engine->setDelegate(&d);
  int sleeps = 0;
  engine->setSleeper([&](double) {
    if (++sleeps == 2) engine->setPauseRepairing(false);
  });
  engine->setPauseRepairing(true);
  engine->setNaluValidator(validate);
  engine->scanDamagedFileAtPath(writeBytes("pause.bin", filler(1000)), {});
  EXPECT_EQ(sleeps, 2);
  std::vector<int32_t> percents;
  for (const auto& ev : d.events())
    if (ev.kind == "progress") percents.push_back(ev.number);
  ASSERT_EQ(percents.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(percents[static_cast<size_t>(i)], i);
  EXPECT_EQ(d.events().front().a, vr::kTaskLocatingForks);
}

TEST(ScanWalk, EmptyFileGivesEmptyRequests) {
  auto e = scan(Bytes{});
  EXPECT_TRUE(e->sampleArray.empty());
  ASSERT_TRUE(e->videoRequest);
  EXPECT_TRUE(e->videoRequest->stscEntries.empty());
}

TEST(ScanWalk, ShortRunsBehindPcmContinueTheVideo) {
  // Recorders that interleave audio with every frame leave runs of one unit.
  Bytes run = join({avc(5, 20, 7, 0, 0), avc(1, 20, 5, 1, 0), avc(1, 20, 5, 2, 0)});
  auto frame = [](uint8_t frameNum, uint8_t firstMB = 0) { return avc(1, 30, 5, frameNum, firstMB); };
  struct Case {
    std::string name;
    Bytes bytes;
    size_t videoChunks;
  } cases[] = {
      {"frame_num follows", join({run, filler(64), frame(3), filler(64), frame(4), filler(64)}), 3},
      {"not the start of a picture", join({run, filler(64), frame(3, 5), filler(64)}), 1},
      // After a damaged region frame_num jumps; the picture counts when the
      // next one continues it.
      {"jump continued", join({run, filler(64), frame(9), filler(64), frame(10), filler(64)}), 3},
      {"jump not continued", join({run, filler(64), frame(9), filler(64), frame(14), filler(64)}), 1},
      // Without a run before it a lone unit must be an IDR picture.
      {"first must be IDR", join({filler(10), frame(3), filler(64), avc(5, 30, 7, 0, 0), filler(64)}), 1},
  };
  for (const auto& c : cases) {
    vr::ScanParameters p;
    p.audioCodec = 1003;
    auto e = scan(c.bytes, p);
    size_t video = 0;
    for (const auto& chunk : e->sampleArray) video += chunk[0]->sampleType == Sample::kH264;
    EXPECT_EQ(video, c.videoChunks) << c.name;
  }
}

TEST(ScanWalk, UnitsThatDoNotFitTheStreamEndTheRun) {
  // Bytes of other tracks pass the validator now and then; where they follow
  // a run they must not join it.
  struct Case {
    std::string name;
    Bytes bytes;
    size_t unitsInFirstChunk;
  } cases[] = {
      {"frame_num steps by one", join({avc(5, 40, 7, 0, 0), avc(1, 40, 5, 1, 0), avc(1, 40, 5, 2, 0)}), 3},
      {"frame_num stays", join({avc(5, 40, 7, 0, 0), avc(1, 40, 5, 1, 0), avc(1, 40, 5, 1, 0), avc(1, 40, 5, 1, 0)}),
       4},
      {"frame_num jumps", join({avc(5, 40, 7, 0, 0), avc(1, 40, 5, 1, 0), avc(1, 40, 5, 2, 0), avc(1, 40, 5, 9, 0)}),
       3},
      {"a later slice of another picture",
       join({avc(5, 40, 7, 0, 0), avc(1, 40, 5, 1, 0), avc(1, 40, 5, 2, 0), avc(1, 40, 5, 3, 4)}), 3},
      {"an IDR picture whose frame_num is not 0",
       join({avc(5, 40, 7, 0, 0), avc(1, 40, 5, 1, 0), avc(1, 40, 5, 2, 0), avc(5, 40, 7, 3, 0)}), 3},
      {"a picture larger than the SPS allows",
       join({avc(5, 40, 7, 0, 0), avc(1, 40, 5, 1, 0), avc(1, 40, 5, 2, 0), avc(1, 2000, 5, 3, 0)}), 3},
      {"slices of one picture stay within it",
       join({avc(5, 40, 7, 0, 0), avc(1, 40, 5, 1, 0), avc(1, 40, 5, 2, 0), avc(1, 900, 5, 3, 0),
             avc(1, 900, 5, 3, 9)}),
       4},
  };
  for (const auto& c : cases) {
    vr::ScanParameters p;
    p.maxFrameNum = 16;
    p.maxPictureSize = 1500;
    auto e = scan(join({c.bytes, filler(64)}), p);
    ASSERT_FALSE(e->sampleArray.empty()) << c.name;
    size_t units = 0;
    uint64_t end = e->sampleArray[0].front()->sampleOffset;
    for (const auto& s : e->sampleArray[0]) end = s->sampleOffset + s->sampleSize;
    for (uint64_t at = 0; at < end;) {
      at += vr::be::read32(&c.bytes[at]) + 4;
      ++units;
    }
    EXPECT_EQ(units, c.unitsInFirstChunk) << c.name;
  }
}

TEST(ScanWalk, LessThanASecondWithNoPictureContinuingAnotherIsNoRecording) {
  Bytes idr = avc(5, 30, 7, 0, 0);
  struct Case {
    std::string name;
    Bytes bytes;
    bool kept;
  } cases[] = {
      // A lone picture, as random bytes give now and then.
      {"one picture", join({filler(100), idr, filler(100)}), false},
      // Pictures that follow each other in a run.
      {"a run", join({filler(100), idr, avc(1, 30, 5, 1, 0), avc(1, 30, 5, 2, 0), filler(100)}), true},
  };
  for (const auto& c : cases) {
    vr::ScanParameters p;
    p.audioCodec = 1003;
    p.maxFrameNum = 16;
    p.minVideoSamples = 25;
    auto e = scan(c.bytes, p);
    EXPECT_EQ(!e->sampleArray.empty(), c.kept) << c.name;
    EXPECT_EQ(!e->videoSampleArray.empty(), c.kept) << c.name;
    p.minVideoSamples = 0;
    EXPECT_FALSE(scan(c.bytes, p)->sampleArray.empty()) << c.name << ": any result taken";
  }
}

TEST(ScanWalk, ZeroRunsArePassedOverWithTheSameRuns) {
  // Runs amid zeros, the second one starting with a length field whose
  // first bytes are zero, then a zero tail; read in small and default blocks.
  Bytes run = join({avc(5, 200, 7, 0, 0), avc(1, 120, 5, 1, 0), avc(1, 120, 5, 2, 0)});
  Bytes bytes = join({filler(5, 0), run, filler(100003, 0), run, filler(7, 0x11), filler(3, 0), run,
                      filler(200001, 0)});
  std::vector<uint64_t> starts[2];
  for (int skip = 0; skip < 2; ++skip) {
    vr::ScanParameters p;
    p.validatorLengthSize = skip ? 4 : 0;
    auto e = scan(bytes, p);
    for (const auto& chunk : e->sampleArray) starts[skip].push_back(chunk.front()->sampleOffset);
  }
  EXPECT_EQ(starts[1], starts[0]);
  EXPECT_EQ(starts[1], (std::vector<uint64_t>{5, 5 + 440 + 100003, 5 + 440 + 100003 + 440 + 10}));
}

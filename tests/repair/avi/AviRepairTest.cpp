// The AVI engine on small files built in the test: validity check, header
// analysis (error 107), chunk scan, the writer's layout and its failures, and
// stop and pause as the job frame lays them out.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <algorithm>
#include <functional>
#include <numeric>
#include <set>

#include "media/Log.h"
#include "repair/avi/AviReader.h"
#include "repair/RepairError.h"
#include "repair/avi/RepairFileAvi.h"
#include "repair/RepairTexts.h"
#include "support/MediaCheck.h"
#include "support/RecordingDelegate.h"
#include "tests/repair/avi/AviTestSupport.h"

using vr::avitest::AviFileBuilder;
using vr::avitest::AviHeaderOptions;
using vr::avitest::code;
using vr::avitest::rd32;
using vr::avitest::rd64;
using vr::avitest::readAll;
using vr::avitest::writeAll;
using vr::test::RecordingDelegate;

namespace {

// Runs a whole AVI job from `in` to `out`, reporting to `d`; the engine is
// returned for its tables.
std::shared_ptr<RepairFileAvi> runAviJob(const std::string& in, const std::string& out, RecordingDelegate& d) {
  auto engine = RepairFileAvi::init();
  engine->setDelegate(&d);
  engine->retrieveAudioVideoSamplesForFileAtPath(in, out);
  return engine;
}

// A recording delegate that can act on a message (raise stop, pause) the way
// the interface would from the main thread.
class HookDelegate : public RecordingDelegate {
 public:
  std::function<void(const std::string& kind, const std::string& text, int32_t n)> hook;
  void repairFileDidStartPerformingTask(const std::string& t) override {
    RecordingDelegate::repairFileDidStartPerformingTask(t);
    if (hook) hook("task", t, 0);
  }
  void repairFileCurrentTaskProgress(int32_t p) override {
    RecordingDelegate::repairFileCurrentTaskProgress(p);
    if (hook) hook("progress", "", p);
  }
  void repairFileAttribute(const std::string& k, const std::string& v) override {
    RecordingDelegate::repairFileAttribute(k, v);
    if (hook) hook("attribute", k, 0);
  }
};

// A file with alternating video and audio chunks (odd video sizes get their
// pad byte), then 'idx1'. The last chunk, followed by 'idx1', is taken too.
struct Built {
  std::vector<uint8_t> bytes;
  std::vector<uint64_t> video, audio;  // expected offsets
  std::vector<uint64_t> vsizes, asizes;
};

Built standardFile(int pairs = 20, const AviHeaderOptions& o = {}) {
  Built r;
  AviFileBuilder b(o);
  for (int i = 0; i < pairs; ++i) {
    const uint32_t vs = 100 + 7 * uint32_t(i);
    r.video.push_back(b.chunk(i % 3 ? "00dc" : "00db", vs, -1, uint8_t(0x40 + i), vs & 1));
    r.vsizes.push_back(vs);
    r.audio.push_back(b.chunk("01wb", 64, -1, uint8_t(0x90 + i)));
    r.asizes.push_back(64);
  }
  r.bytes = b.finish();
  return r;
}

std::string writeTemp(const std::string& dir, const std::string& name,
                      const std::vector<uint8_t>& bytes) {
  const std::string path = dir + "/" + name;
  writeAll(path, bytes);
  return path;
}

std::vector<uint64_t> tail(const std::vector<uint64_t>& v) {
  return std::vector<uint64_t>(v.begin() + (v.empty() ? 0 : 1), v.end());
}

// Kinds of messages, with progress values folded in, runs of the same
// message collapsed to one ("progress 70" once per block).
std::vector<std::string> story(const RecordingDelegate& d) {
  std::vector<std::string> out;
  for (const auto& e : d.events()) {
    std::string s = e.kind;
    if (e.kind == "task") s += " " + e.a;
    if (e.kind == "progress") s += " " + std::to_string(e.number);
    if (e.kind == "attribute") s += " " + e.a;
    if (e.kind == "error") s += " " + std::to_string(e.number);
    if (out.empty() || out.back() != s) out.push_back(s);
  }
  return out;
}

}  // namespace

TEST(AviRepairHelpers, LittleEndianPieces) {
  const uint8_t bytes[] = {0x78, 0x56, 0x34, 0x12};
  EXPECT_EQ(RepairFileAvi::fourByteRead(bytes), 0x12345678u);
  EXPECT_EQ(RepairFileAvi::convertIntToData(0x123456789ull),
            (std::vector<uint8_t>{0x89, 0x67, 0x45, 0x23}));
  EXPECT_EQ(RepairFileAvi::convertIntTo8byteData(0x123456789ull),
            (std::vector<uint8_t>{0x89, 0x67, 0x45, 0x23, 0, 0, 0, 0}));
}

TEST(AviReader, GivesTheBytesASeekAndReadWould) {
  const std::string dir = vr::test::scratchDir("AviReader");
  std::vector<uint8_t> data(5000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 131 + 7);
  const std::string path = writeTemp(dir, "f.bin", data);
  auto expected = [&](uint64_t off, size_t n) {
    std::vector<uint8_t> v(n, 0);
    for (size_t i = 0; i < n; ++i)
      if (off + i < data.size()) v[i] = data[off + i];
    return v;
  };
  struct Range {
    uint64_t off;
    size_t n;
  };
  // Forward, overlapping, backward, across the end and wholly past it.
  const std::vector<Range> ranges = {{0, 10},    {5, 64},  {60, 64},   {4990, 20}, {100, 1},
                                     {3000, 50}, {0, 64},  {4999, 64}, {9000, 8},  {1024, 1032},
                                     {2040, 16}, {4096, 904}};
  for (size_t capacity : {size_t(64), size_t(1100), size_t(1) << 20}) {
    vr::AviReader r(capacity);
    ASSERT_TRUE(r.open(path));
    EXPECT_EQ(r.size(), data.size());
    for (const auto& g : ranges) {
      const size_t n = std::min(g.n, capacity);
      size_t valid = 0;
      const uint8_t* w = r.window(g.off, n, &valid);
      EXPECT_EQ(std::vector<uint8_t>(w, w + n), expected(g.off, n)) << capacity << " " << g.off;
      const uint64_t inFile = g.off < data.size() ? std::min<uint64_t>(n, data.size() - g.off) : 0;
      EXPECT_EQ(valid, inFile);
      std::vector<uint8_t> p(g.n);
      EXPECT_EQ(r.peek(g.off, p.data(), p.size()),
                g.off < data.size() ? std::min<uint64_t>(g.n, data.size() - g.off) : 0);
      EXPECT_EQ(p, expected(g.off, g.n));
    }
  }
  vr::AviReader missing;
  EXPECT_FALSE(missing.open(dir + "/none.bin"));
  std::vector<uint8_t> z(8, 1);
  EXPECT_EQ(missing.readAt(0, z.data(), z.size()), 0u);
  EXPECT_EQ(z, std::vector<uint8_t>(8, 0));
}

TEST(AviValidityCheck, Cases) {
  const std::string dir = vr::test::scratchDir("AviValidity");
  auto file = [](size_t size, std::vector<std::pair<size_t, std::string>> codes) {
    std::vector<uint8_t> v(size, 0x11);
    for (auto& [at, c] : codes) std::copy(c.begin(), c.end(), v.begin() + long(at));
    return v;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool valid;
    bool db;
  } cases[] = {
      {"1023 bytes", file(1023, {{0, "RIFF"}}), false, false},
      {"1024 bytes RIFF", file(1024, {{0, "RIFF"}}), true, false},
      {"header destroyed, first 00db", file(20000, {{5000, "00db"}, {6000, "RIFF"}}), true, true},
      {"first 00dc", file(20000, {{3000, "00dc"}, {4000, "00db"}}), true, false},
      {"first 00wb", file(20000, {{9000, "00wb"}}), true, false},
      {"strh in the last block", file(20000, {{9 * 1024 + 1020, "strh"}}), true, false},
      {"code across a block boundary", file(20000, {{1022, "movi"}}), false, false},
      {"code beyond 10 KiB", file(20000, {{10 * 1024, "RIFF"}}), false, false},
      {"no code", file(20000, {}), false, false},
      {"01wb is not a code of the check", file(20000, {{100, "01wb"}}), false, false},
  };
  for (const auto& c : cases) {
    auto engine = RepairFileAvi::init();
    engine->db = !c.db;  // the check sets it either way
    EXPECT_EQ(engine->fileValidityCheckAtPath(writeTemp(dir, "f.avi", c.bytes)), c.valid) << c.name;
    EXPECT_EQ(engine->db, c.db) << c.name;
  }
  auto engine = RepairFileAvi::init();
  EXPECT_FALSE(engine->fileValidityCheckAtPath(dir + "/missing.avi"));
  EXPECT_FALSE(engine->fileValidityCheckAtPath(dir));
}

TEST(AviHeaderAnalysis, FindsPiecesAndSendsAttributes) {
  const std::string dir = vr::test::scratchDir("AviHeader");
  Built f = standardFile();
  const std::string in = writeTemp(dir, "in.avi", f.bytes);
  HookDelegate d;
  auto engine = runAviJob(in, dir + "/out.avi", d);
  EXPECT_EQ(d.errorCode(), 0);
  EXPECT_EQ(d.attribute("video"), "FMP4");
  EXPECT_EQ(d.attribute("audio"), "0x00000001");  // the bytes 01 00 00 00
  EXPECT_EQ(d.attribute("track"), "2");
  EXPECT_EQ(engine->videostrfsize, 40u);
  EXPECT_EQ(engine->audiostrfsize, 16u);
  EXPECT_EQ(code(engine->videostrfcodecdata, 0), "FMP4");
  EXPECT_EQ(code(engine->audiostrfcodecdata, 0), "JUNK");  // the chunk after a 16-byte format
  EXPECT_EQ(rd32(engine->avihdata1, 0), 56u);
  EXPECT_EQ(rd32(engine->avihdata1, 4), 40000u);
  EXPECT_EQ(rd32(engine->avihdata2, 4), 2u);  // dwStreams
  EXPECT_EQ(rd32(engine->videoscaleratedata, 4), 25u);
  EXPECT_EQ(rd32(engine->audioscaleratedata, 4), 44100u);
  // Headers all lie in the first block: one analysis block, then the scan.
  const std::vector<std::string> all = story(d);
  ASSERT_GE(all.size(), 8u);
  const std::vector<std::string> start(all.begin(), all.begin() + 8);
  EXPECT_EQ(start, (std::vector<std::string>{
                       "task Analyzing the file..", "progress 10", "attribute video",
                       "attribute audio", "attribute track", "task Locating audio / video data forks..",
                       "progress 50", "progress 70"}));
  EXPECT_EQ(all.back(), "complete");
}

// Attribute texts are printable: a four-character code of printable bytes
// as it stands, anything else as its little-endian value in hex.
TEST(AviHeaderAnalysis, CodecBytesAreShownAsACodeOrInHex) {
  const std::string dir = vr::test::scratchDir("AviHeaderCodecText");
  struct Case {
    std::string videoHandler, audioHandler;
    std::string video, audio;
  } cases[] = {
      {"FMP4", std::string("\x01\0\0\0", 4), "FMP4", "0x00000001"},
      {"DX50", "mp3 ", "DX50", "mp3 "},
      {"\xff\xfe\x01\x02", std::string(4, '\0'), "0x0201FEFF", "0x00000000"},
      {std::string("MP4\0", 4), "\x7f\x20\x20\x20", "0x0034504D", "0x2020207F"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.video);
    AviHeaderOptions o;
    o.videoHandler = c.videoHandler;
    o.audioHandler = c.audioHandler;
    const std::string in = writeTemp(dir, "in.avi", standardFile(5, o).bytes);
    RecordingDelegate d;
    auto engine = runAviJob(in, dir + "/out.avi", d);
    int attributes = 0;
    for (const auto& e : d.events())
      if (e.kind == "attribute" && e.a != "track") {
        ++attributes;
        EXPECT_EQ(e.b, e.a == "video" ? c.video : c.audio) << e.a;
      }
    EXPECT_EQ(attributes, 2);
    EXPECT_TRUE(engine->videocodecfound);  // non-zero bytes are a codec all the same
    EXPECT_EQ(d.kinds().back(), "complete");
  }
}

TEST(AviHeaderAnalysis, Error107Cases) {
  const std::string dir = vr::test::scratchDir("AviHeader107");
  auto opts = [](std::function<void(AviHeaderOptions&)> f) {
    AviHeaderOptions o;
    f(o);
    return o;
  };
  // The reason of a 107 names each test that failed ("" where the file is
  // repaired).
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool ok;
    std::string detail;
  };
  const std::string noHeaders =
      "no main header ('avih') in the first 50 KiB; no video stream header ('vids') in the first "
      "50 KiB";
  std::vector<Case> cases;
  cases.push_back({"complete headers", standardFile().bytes, true, ""});
  cases.push_back({"video only", standardFile(20, opts([](auto& o) { o.withAudio = false; })).bytes,
                   true, ""});
  cases.push_back({"biCompression 0 (unknown codec)",
                   standardFile(20, opts([](auto& o) { o.biCompression = std::string(4, '\0'); })).bytes,
                   false, "the video stream format names no codec (biCompression 0)"});
  cases.push_back({"fccHandler 0",
                   standardFile(20, opts([](auto& o) { o.videoHandler = std::string(4, '\0'); })).bytes,
                   false, "the video stream header names no codec (fccHandler 0)"});
  cases.push_back({"audio fccHandler 0 is fine",
                   standardFile(20, opts([](auto& o) { o.audioHandler = std::string(4, '\0'); })).bytes,
                   true, ""});
  cases.push_back({"avih size bytes 0",
                   standardFile(20, opts([](auto& o) { o.avihSize = 0x10000; })).bytes, false,
                   "the main header ('avih') has a size field whose low bytes are 0"});
  cases.push_back({"headers beyond the first 50 KiB",
                   standardFile(20, opts([](auto& o) { o.junkBeforeHeader = 50 * 1024; })).bytes,
                   false, noHeaders});
  cases.push_back({"headers just inside the first 49 KiB",
                   standardFile(20, opts([](auto& o) { o.junkBeforeHeader = 47 * 1024; })).bytes,
                   true, ""});
  {
    std::vector<uint8_t> zeroed = standardFile().bytes;
    std::fill_n(zeroed.begin(), 8192, 0);
    cases.push_back({"header zeroed", zeroed, false, "no 'RIFF'/'AVI ' form at its start; " + noHeaders});
    std::vector<uint8_t> noVids = standardFile().bytes;
    const auto at = std::search(noVids.begin(), noVids.end(), std::begin("vids"), std::end("vids") - 1);
    std::copy_n("xxxx", 4, at);
    cases.push_back({"no video stream header", noVids, false,
                     "no video stream header ('vids') in the first 50 KiB"});
  }
  // Size bounds: 524,288 bytes or less is never repaired.
  for (uint64_t size : {uint64_t(524288), uint64_t(524289)}) {
    AviHeaderOptions o;
    o.filler = 0;
    AviFileBuilder b(o);
    b.chunk("00dc", 100);
    b.chunk("01wb", 100);
    std::vector<uint8_t> bytes = b.finish(false);
    bytes.resize(size, 0);
    cases.push_back({size == 524288 ? "524,288 bytes" : "524,289 bytes", bytes, size > 524288,
                     size > 524288 ? "" : "the file holds 524288 bytes; a file to repair holds more than 524288"});
  }
  cases.push_back({"empty file", {}, false, "the file is empty"});

  for (const auto& c : cases) {
    RecordingDelegate d;
    auto engine = RepairFileAvi::init();
    engine->setDelegate(&d);
    const std::string in = writeTemp(dir, "in.avi", c.bytes);
    const std::string out = dir + "/out.avi";
    ::unlink(out.c_str());
    engine->retrieveAudioVideoSamplesForFileAtPath(in, out);
    if (c.ok) {
      EXPECT_EQ(d.kinds().back(), "complete") << c.name;
      EXPECT_EQ(d.errorCode(), 0) << c.name;
    } else {
      EXPECT_EQ(d.kinds().back(), "error") << c.name;
      EXPECT_EQ(d.errorCode(), vr::kCanNotRepairFile) << c.name;
      EXPECT_EQ(d.count("error"), 1) << c.name;
      EXPECT_EQ(d.events().back().b, "Can not repair this file..");
      EXPECT_EQ(d.errorDetail(), c.detail) << c.name;
      // All 50 blocks were analysed; no chunk scan, nothing written.
      int analysing = 0;
      for (const auto& e : d.events()) analysing += e.kind == "task" && e.a == "Analyzing the file..";
      EXPECT_EQ(analysing, 50) << c.name;
      EXPECT_EQ(d.attribute("track"), "") << c.name;
      EXPECT_FALSE(vr::test::fileExists(out)) << c.name;
      EXPECT_FALSE(engine->stopflag());
    }
  }
}

// A damaged path that is no readable regular file: error 104 with the
// system's reason, before any analysis, and no output.
TEST(AviRepairJob, UnusableDamagedPathsAre104WithTheReason) {
  const std::string dir = vr::test::scratchDir("AviJob104");
  const std::string good = writeTemp(dir, "good.avi", standardFile().bytes);
  const std::string loop = dir + "/loop.avi";
  ASSERT_EQ(::symlink("loop.avi", loop.c_str()), 0);
  const std::string dangling = dir + "/dangling.avi";
  ASSERT_EQ(::symlink("nowhere.avi", dangling.c_str()), 0);
  const std::string pipe = dir + "/pipe.avi";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  const std::string folder = dir + "/folder.avi";
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  struct Case {
    const char* name;
    std::string path;
    std::string detail;
  } cases[] = {
      {"missing file", dir + "/missing.avi", "No such file or directory"},
      {"directory", folder, "Is a directory"},
      {"symbolic link loop", loop, "Too many levels of symbolic links"},
      {"dangling symbolic link", dangling, "No such file or directory"},
      {"path through a file", good + "/inside.avi", "Not a directory"},
      {"named pipe (opened without waiting)", pipe, "a named pipe, not a regular file"},
      {"no path", "", "no path given"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir + "/out.avi";
    RecordingDelegate d;
    auto engine = runAviJob(c.path, out, d);
    EXPECT_EQ(story(d), (std::vector<std::string>{"error 104"}));
    EXPECT_EQ(d.events().back().b, "Corrupt File Does not Exist or Unreadbale");
    EXPECT_EQ(d.errorDetail(), c.detail);
    EXPECT_FALSE(vr::test::fileExists(out));
  }
}

TEST(AviChunkScan, TakesOnlyConfirmedChunks) {
  const std::string dir = vr::test::scratchDir("AviScan");
  AviFileBuilder b;
  std::vector<uint64_t> video, audio;
  // Each line: the chunk, whether it is taken, and why.
  video.push_back(b.chunk("00dc", 100));                   // followed by 01wb
  audio.push_back(b.chunk("01wb", 50, -1, 0xA5, 1));       // one stray byte, then 00dc
  video.push_back(b.chunk("00dc", 33, -1, 0xA5, 1));       // odd size with its pad byte
  video.push_back(b.chunk("00db", 20, -1, 0xA5, 2));       // two stray bytes
  b.chunk("00dc", 20, -1, 0xA5, 3);                        // three stray bytes: not taken
  audio.push_back(b.chunk("01wb", 10));                    // followed by JUNK
  b.chunk("JUNK", 8);
  b.chunk("02wb", 10);                                     // other streams are never taken
  b.chunk("01dc", 10);
  b.chunk("00dc", 0);                                      // size 0: not taken
  b.chunk("00dc", 12, 4);                                  // size runs past the next code: not taken
  video.push_back(b.chunk("00dc", 12));                    // followed by 01wb
  // A code inside a chunk's data that another code confirms is taken too.
  {
    std::string inner = "01wb";
    inner += std::string("\x04\0\0\0", 4);
    inner += "abcd";
    inner += "00dcxyz";
    const uint64_t outer = b.chunk("00dc", uint32_t(inner.size()), 0);
    b.raw(inner);
    video.push_back(outer);
    audio.push_back(outer + 8);
  }
  audio.push_back(b.chunk("01wb", 30));                    // last before idx1
  const std::vector<uint8_t> bytes = b.finish();
  const std::string in = writeTemp(dir, "in.avi", bytes);

  RecordingDelegate d;
  auto engine = runAviJob(in, dir + "/out.avi", d);
  ASSERT_EQ(d.kinds().back(), "complete");
  EXPECT_EQ(engine->videosamplecount, video.size());
  EXPECT_EQ(engine->audiosamplecount, audio.size());
  EXPECT_EQ(tail(engine->videosampleoffsetarray), video);
  EXPECT_EQ(tail(engine->audiosampleoffsetarray), audio);
  EXPECT_EQ(engine->videosampleoffsetarray[0], 0u);
  for (uint64_t k = 1; k <= engine->videosamplecount; ++k)
    EXPECT_EQ(engine->videosamplesizearray[k], rd32(bytes, engine->videosampleoffsetarray[k] + 4));

  // Every chunk is copied with its own header and without padding.
  const std::vector<uint8_t> out = readAll(dir + "/out.avi");
  vr::avitest::RepairedSummary s;
  ASSERT_EQ(vr::avitest::checkRepairedStructure(out, &s, true), "");
  ASSERT_EQ(s.videoEntries, video.size());
  std::vector<uint64_t> all = video;
  all.insert(all.end(), audio.begin(), audio.end());
  std::vector<uint64_t> copies = s.videoChunkOffsets;
  copies.insert(copies.end(), s.audioChunkOffsets.begin(), s.audioChunkOffsets.end());
  for (size_t i = 0; i < all.size(); ++i) {
    const uint64_t n = 8 + rd32(bytes, all[i] + 4);
    EXPECT_TRUE(std::equal(bytes.begin() + long(all[i]), bytes.begin() + long(all[i] + n),
                           out.begin() + long(copies[i])))
        << i;
  }
  EXPECT_EQ(readAll(in), bytes);  // the damaged file is unchanged
}

// What may follow a chunk for it to count: a chunk of any stream the header
// declares, an index, a list, filler, the next RIFF part, or the end of the
// file (after at most two stray or pad bytes).
TEST(AviChunkScan, WhatMayFollowAChunk) {
  const std::string dir = vr::test::scratchDir("AviScanFollow");
  struct Case {
    const char* follower;  // a chunk code after the chunk, or "" for the end of the file
    size_t stray;
    bool taken;
  };
  const Case cases[] = {
      {"01wb", 0, true},  {"00dc", 0, true},  {"02wb", 0, true},  {"02dc", 0, true},
      {"01pc", 0, true},  {"02tx", 0, true},  {"ix00", 0, true},  {"ix02", 0, true},
      {"idx1", 0, true},  {"LIST", 0, true},  {"RIFF", 0, true},  {"JUNK", 2, true},
      {"", 0, true},      {"", 1, true},      {"", 2, true},      {"", 3, false},
      {"03wb", 0, false}, {"ix03", 0, false}, {"00xx", 0, false}, {"abcd", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("'") + c.follower + "' after " + std::to_string(c.stray) + " bytes");
    AviHeaderOptions o;
    o.secondAudio = true;  // three streams declared: 00, 01, 02
    AviFileBuilder b(o);
    b.chunk("01wb", 16);
    const uint64_t at = b.chunk("00dc", 20, -1, 0xA5, c.stray);
    if (*c.follower) b.chunk(c.follower, 8, -1, 0x33);
    const std::string in = writeTemp(dir, "in.avi", b.finish(false));
    RecordingDelegate d;
    auto engine = runAviJob(in, dir + "/out.avi", d);
    ASSERT_EQ(d.kinds().back(), "complete") << d.errorDetail();
    const auto& offsets = engine->videosampleoffsetarray;
    EXPECT_EQ(std::count(offsets.begin(), offsets.end(), at), c.taken ? 1 : 0);
  }
}

// Zeros behind a chunk: those that run to the end of the file or to the end
// of the RIFF part as its header declares it are what a wiped index (or space
// reserved and never written) leaves, and count as that end; zeros that other
// bytes follow inside the part are damage, and the chunk in front of them
// counts only when something else confirms it.
TEST(AviChunkScan, ZerosBehindAChunk) {
  const std::string dir = vr::test::scratchDir("AviScanZeros");
  struct Case {
    const char* name;
    size_t stray;        // stray bytes after the chunk, before the zeros
    size_t zeros;        // then this many zeros
    const char* after;   // then: "" nothing, "byte" one byte inside the part, "chunks" a chunk and
                         // idx1 inside the part, "part" the next RIFF part, "past" bytes past the
                         // part's declared end, "cut" the file cut inside a part declared longer
    bool taken;
  };
  const Case cases[] = {
      {"wiped index", 0, 4096, "", true},
      {"wiped index, short", 0, 3, "", true},
      {"one stray byte", 1, 4096, "", true},
      {"two stray bytes", 2, 4096, "", true},
      {"three stray bytes", 3, 4096, "", false},
      {"zeros, then one byte", 0, 4096, "byte", false},
      {"zeros in the middle of movi", 0, 4096, "chunks", false},
      {"zeros to the end of the part, the next part", 0, 4096, "part", true},
      {"zeros to the end of the part, other bytes", 0, 4096, "past", true},
      {"zeros to the end of a part declared longer", 0, 4096, "cut", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string after = c.after;
    AviFileBuilder b;
    b.chunk("01wb", 16);
    const uint64_t at = b.chunk("00dc", 20, -1, 0xA5, c.stray);
    b.zeros(c.zeros);
    std::vector<uint64_t> later;  // video chunks after the zeros
    if (after == "byte") b.raw("\x01");
    if (after == "chunks") later.push_back(b.chunk("00dc", 24));
    std::vector<uint8_t> bytes = b.finish(after == "chunks");
    if (after == "part") {
      auto code = [&](const char* c) { bytes.insert(bytes.end(), c, c + 4); };
      code("RIFF");
      vr::le::put32(bytes, 4 + 12 + 8 + 24);
      code("AVIX");
      code("LIST");
      vr::le::put32(bytes, 4 + 8 + 24);
      code("movi");
      later.push_back(bytes.size());
      code("00dc");
      vr::le::put32(bytes, 24);
      bytes.insert(bytes.end(), 24, 0x5A);
    }
    if (after == "past") bytes.insert(bytes.end(), 64, 0x33);
    if (after == "cut") vr::le::write32(bytes.data() + 4, uint32_t(bytes.size() + 100000));
    const std::string in = writeTemp(dir, "in.avi", bytes);
    RecordingDelegate d;
    auto engine = runAviJob(in, dir + "/out.avi", d);
    ASSERT_EQ(d.kinds().back(), "complete") << d.errorDetail();
    const auto& offsets = engine->videosampleoffsetarray;
    EXPECT_EQ(std::count(offsets.begin(), offsets.end(), at), c.taken ? 1 : 0);
    for (const uint64_t l : later) EXPECT_EQ(std::count(offsets.begin(), offsets.end(), l), 1) << l;
    EXPECT_EQ(engine->audiosamplecount, 1u);
  }
}

// The last chunk in front of a wiped index is taken with the zeros its own
// data ends in; a code inside it whose size runs into the zeros is no chunk.
TEST(AviChunkScan, AChunkInsideTheLastOneIsNotTakenForTheZerosBehindIt) {
  const std::string dir = vr::test::scratchDir("AviScanZerosInner");
  AviFileBuilder b;
  b.chunk("01wb", 16);
  std::string data = "abcd01wb";
  data += std::string("\x40\0\0\0", 4);  // runs 40 bytes into the zeros behind
  data += "efgh00dc";
  data += std::string("\x08\0\0\0", 4);  // ends inside the zeros the data ends in
  data += std::string(24, '\0');
  const uint64_t last = b.chunk("00dc", uint32_t(data.size()), 0);
  b.raw(data);
  b.zeros(2048);
  const std::string in = writeTemp(dir, "in.avi", b.finish(false));
  RecordingDelegate d;
  auto engine = runAviJob(in, dir + "/out.avi", d);
  ASSERT_EQ(d.kinds().back(), "complete") << d.errorDetail();
  ASSERT_EQ(tail(engine->videosampleoffsetarray), std::vector<uint64_t>{last});
  EXPECT_EQ(engine->videosamplesizearray[1], data.size());
  EXPECT_EQ(engine->audiosamplecount, 1u);
}

// A third stream (a second audio track): its chunks between those of the
// video and the first audio stream leave them whole; the repaired file holds
// the video and the first audio stream, with the first audio stream's header.
TEST(AviChunkScan, AFurtherStreamIsLeftOutAndBreaksNothing) {
  const std::string dir = vr::test::scratchDir("AviScanThird");
  AviHeaderOptions o;
  o.secondAudio = true;
  AviFileBuilder b(o);
  std::vector<uint64_t> video, audio;
  for (int i = 0; i < 12; ++i) {
    video.push_back(b.chunk("00dc", 100 + uint32_t(i), -1, uint8_t(i), (100 + i) & 1));
    b.chunk("02wb", 40);
    audio.push_back(b.chunk("01wb", 64));
    if (i % 3 == 0) b.chunk("02wb", 40);
  }
  const std::vector<uint8_t> bytes = b.finish();
  const std::string in = writeTemp(dir, "in.avi", bytes);
  RecordingDelegate d;
  auto engine = runAviJob(in, dir + "/out.avi", d);
  ASSERT_EQ(d.kinds().back(), "complete");
  EXPECT_EQ(tail(engine->videosampleoffsetarray), video);
  EXPECT_EQ(tail(engine->audiosampleoffsetarray), audio);
  EXPECT_EQ(d.attribute("track"), "2");
  EXPECT_EQ(rd32(engine->audioscaleratedata, 4), 44100u);  // the first audio stream's dwRate
  EXPECT_EQ(vr::le::read16(engine->audiostrfdata.data()), 1u);  // PCM
  const std::vector<uint8_t> out = readAll(dir + "/out.avi");
  vr::avitest::RepairedSummary s;
  ASSERT_EQ(vr::avitest::checkRepairedStructure(out, &s, true), "");
  EXPECT_EQ(s.streams, 2);  // dwStreams says what the file holds
  EXPECT_EQ(s.videoEntries, video.size());
  EXPECT_EQ(s.audioEntries, audio.size());
}

// A scan that finds no chunk is error 107 (an output of no chunks would be
// no repair); the reason says whether the file has a 'movi' list at all. The
// chunks are found without the list.
TEST(AviChunkScan, NoChunkFoundIs107) {
  const std::string dir = vr::test::scratchDir("AviScanNoChunk");
  auto withoutMovi = [](std::vector<uint8_t> bytes) {
    const auto at = std::search(bytes.begin(), bytes.end(), std::begin("movi"), std::end("movi") - 1);
    std::copy_n("xxxx", 4, at);
    return bytes;
  };
  const std::vector<uint8_t> empty = AviFileBuilder().finish(false);
  const std::string noChunk = "no chunk found: no '00db', '00dc' or '01wb' chunk followed by another chunk";
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string detail;  // "" where the file is repaired
  } cases[] = {
      {"headers, an empty 'movi' list", empty, noChunk},
      {"headers, no 'movi' list, no chunk", withoutMovi(empty), noChunk + "; no 'movi' list in the file"},
      {"headers, chunks without their 'movi' list", withoutMovi(standardFile().bytes), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = writeTemp(dir, "in.avi", c.bytes);
    const std::string out = dir + "/out.avi";
    for (size_t window : {size_t(1), vr::AviReader::kDefaultWindow}) {
      RecordingDelegate d;
      auto engine = RepairFileAvi::init();
      engine->setDelegate(&d);
      engine->setReadWindowSize(window);
      engine->retrieveAudioVideoSamplesForFileAtPath(in, out);
      if (c.detail.empty()) {
        EXPECT_EQ(d.kinds().back(), "complete");
        EXPECT_EQ(vr::avitest::checkRepairedStructure(readAll(out), nullptr, true), "");
        continue;
      }
      const std::vector<std::string> all = story(d);
      EXPECT_EQ(std::vector<std::string>(all.end() - 3, all.end()),
                (std::vector<std::string>{"progress 50", "progress 70", "error 107"}));
      EXPECT_EQ(d.errorDetail(), c.detail);
      EXPECT_FALSE(vr::test::fileExists(out));
    }
  }
}

// Chunks that would take the repaired file to its output limit are left out,
// with every chunk after them: the file holds the chunks before that point,
// complete, and the log says how many chunks and bytes were left out. The
// limit is lowered here; the real one is 4 GiB (AviRepairMediaSlow).
TEST(AviChunkScan, ChunksPastTheOutputLimitAreLeftOut) {
  const std::string dir = vr::test::scratchDir("AviScanLimit");
  const Built f = standardFile(20);
  const std::string in = writeTemp(dir, "in.avi", f.bytes);
  // The chunks in file order, and the repaired file's size with the first k.
  std::vector<std::pair<uint64_t, uint64_t>> chunks;  // offset, size
  for (size_t i = 0; i < f.video.size(); ++i) chunks.push_back({f.video[i], f.vsizes[i]});
  for (size_t i = 0; i < f.audio.size(); ++i) chunks.push_back({f.audio[i], f.asizes[i]});
  std::sort(chunks.begin(), chunks.end());
  auto sizeWith = [&](size_t k) {
    uint64_t n = 436 + 40 + 16;
    for (size_t i = 0; i < k; ++i) n += chunks[i].second + 16;
    return n;
  };
  struct Case {
    uint64_t limit;
    size_t fit;
  } cases[] = {
      {sizeWith(10), 9},  // a file that would reach the limit exactly is too large
      {sizeWith(10) + 1, 10},
      {sizeWith(1) + 1, 1},
      {sizeWith(chunks.size()) + 1, chunks.size()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("limit " + std::to_string(c.limit));
    std::vector<std::string> log;
    vr::setLogSink([&](std::string_view line) { log.emplace_back(line); });
    const std::string out = dir + "/out.avi";
    RecordingDelegate d;
    auto engine = RepairFileAvi::init();
    engine->setDelegate(&d);
    engine->setOutputLimit(c.limit);
    engine->retrieveAudioVideoSamplesForFileAtPath(in, out);
    vr::setLogSink({});
    ASSERT_EQ(d.kinds().back(), "complete") << "error " << d.errorCode() << " " << d.errorDetail();
    const std::vector<uint8_t> bytes = readAll(out);
    EXPECT_EQ(bytes.size(), sizeWith(c.fit));
    EXPECT_LT(bytes.size(), c.limit);
    vr::avitest::RepairedSummary s;
    ASSERT_EQ(vr::avitest::checkRepairedStructure(bytes, &s, true), "");
    std::vector<uint64_t> taken = tail(engine->videosampleoffsetarray);
    const std::vector<uint64_t> audio = tail(engine->audiosampleoffsetarray);
    taken.insert(taken.end(), audio.begin(), audio.end());
    std::sort(taken.begin(), taken.end());
    std::vector<uint64_t> expected;
    uint64_t leftBytes = 0;
    for (size_t i = 0; i < chunks.size(); ++i) {
      if (i < c.fit) expected.push_back(chunks[i].first);
      else leftBytes += chunks[i].second + 8;
    }
    EXPECT_EQ(taken, expected);
    EXPECT_EQ(s.videoEntries + s.audioEntries, c.fit);
    EXPECT_EQ(engine->leftOutChunks(), chunks.size() - c.fit);
    EXPECT_EQ(engine->leftOutBytes(), leftBytes);
    const std::string said = "AVI scan: " + std::to_string(chunks.size() - c.fit) + " chunks (" +
                             std::to_string(leftBytes) + " bytes) left out";
    const bool logged = std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(said, 0) == 0; });
    EXPECT_EQ(logged, c.fit < chunks.size()) << said;
  }
}

TEST(AviChunkScan, CodesAtEveryAlignmentAreFound) {
  // Chunks of growing sizes back to back: their codes start at every offset
  // of a 64-byte lane and in the last bytes of a 1 KiB block, where the
  // code's last bytes lie in the next block.
  const std::string dir = vr::test::scratchDir("AviScanAlign");
  AviFileBuilder b;
  std::vector<uint64_t> video, audio;
  const char* codes[] = {"00dc", "01wb", "00db"};
  std::set<uint64_t> lanes, blockEnds;
  for (uint32_t i = 0; i < 600; ++i) {
    const char* code = codes[i % 3];
    const uint64_t at = b.chunk(code, 1 + (i * 37) % 211);
    lanes.insert(at % 64);
    if (at % 1024 >= 1021) blockEnds.insert(at % 1024);
    (code[1] == '1' ? audio : video).push_back(at);
  }
  b.chunk("JUNK", 4);
  ASSERT_EQ(lanes.size(), 64u);
  ASSERT_EQ(blockEnds.size(), 3u);
  const std::string in = writeTemp(dir, "in.avi", b.finish());
  RecordingDelegate d;
  auto engine = runAviJob(in, dir + "/out.avi", d);
  ASSERT_EQ(d.kinds().back(), "complete");
  EXPECT_EQ(tail(engine->videosampleoffsetarray), video);
  EXPECT_EQ(tail(engine->audiosampleoffsetarray), audio);
}

// A chunk's size is bounded by the file's own headers (twice the largest of
// the suggested buffer sizes and the raw picture, or one second of audio),
// never below 9,999,999 bytes: a chunk above its bound is left out, and the
// log says so.
TEST(AviChunkScan, SizeFieldBounds) {
  const std::string dir = vr::test::scratchDir("AviScanBounds");
  struct Case {
    const char* name;
    AviHeaderOptions o;
    const char* code;
    uint32_t size;
    uint64_t videoLimit, audioLimit;
  };
  AviHeaderOptions big;  // 2000 x 2000, 24 bits: 12,000,000 bytes raw
  big.width = big.height = 2000;
  AviHeaderOptions suggested;
  suggested.videoSuggestedBufferSize = 7000000;
  AviHeaderOptions huge;  // a damaged header: the bound stops at 1 GiB
  huge.suggestedBufferSize = 0xFFFFFFF0u;
  const uint64_t floor = RepairFileAvi::kMaxChunkSize, cap = RepairFileAvi::kMaxChunkSizeCap;
  const Case cases[] = {
      {"fixed bound", {}, "00dc", 9999999, floor, floor},
      {"over the fixed bound", {}, "00dc", 10000000, floor, floor},
      {"audio over the fixed bound", {}, "01wb", 10000000, floor, floor},
      {"picture size", big, "00dc", 24000000, 24000000, floor},
      {"over the picture size bound", big, "00dc", 24000001, 24000000, floor},
      {"suggested buffer size", suggested, "00dc", 14000000, 14000000, floor},
      {"over the suggested buffer size bound", suggested, "00dc", 14000001, 14000000, floor},
      {"damaged buffer size", huge, "00dc", 16, cap, cap},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AviFileBuilder b(c.o);
    const uint64_t at = b.chunk(c.code, c.size, 0);
    b.raw(std::string(c.size, '\0'));
    b.chunk("01wb", 16);
    b.chunk("00dc", 16);
    const std::string in = writeTemp(dir, "in.avi", b.finish());
    std::vector<std::string> log;
    vr::setLogSink([&](std::string_view line) { log.emplace_back(line); });
    RecordingDelegate d;
    auto engine = runAviJob(in, dir + "/out.avi", d);
    vr::setLogSink({});
    ASSERT_EQ(d.kinds().back(), "complete");
    EXPECT_EQ(engine->videoChunkLimit(), c.videoLimit);
    EXPECT_EQ(engine->audioChunkLimit(), c.audioLimit);
    const bool video = std::string(c.code) == "00dc";
    const bool taken = c.size <= (video ? c.videoLimit : c.audioLimit);
    ASSERT_EQ(engine->videosamplecount, 1u + (taken && video));
    ASSERT_EQ(engine->audiosamplecount, 1u + (taken && !video));
    if (taken) {
      EXPECT_EQ((video ? engine->videosampleoffsetarray : engine->audiosampleoffsetarray)[1], at);
    }
    EXPECT_EQ(engine->oversizedChunks(), taken ? 0u : 1u);
    const std::string said = "AVI scan: 1 chunks left out: larger than their stream's bound (video " +
                             std::to_string(c.videoLimit) + " bytes, audio " + std::to_string(c.audioLimit) +
                             " bytes); the first at " + std::to_string(at) + ", " + std::to_string(c.size) +
                             " bytes";
    EXPECT_EQ(std::count(log.begin(), log.end(), said), taken ? 0 : 1);
    const std::vector<uint8_t> out = readAll(dir + "/out.avi");
    EXPECT_EQ(vr::avitest::checkRepairedStructure(out), "");
    // The video stream header's dwSuggestedBufferSize holds its largest chunk.
    EXPECT_EQ(rd32(out, 144), taken && video ? std::max<uint32_t>(0xFFFFFF, c.size) : 0xFFFFFFu);
  }
}

TEST(AviChunkScan, ScansTheLastBlockOfAFileSizedInWholeKiB) {
  const std::string dir = vr::test::scratchDir("AviScanLast");
  AviFileBuilder b;
  b.chunk("00dc", 20);
  b.chunk("01wb", 20);
  // Fill so that a chunk and the JUNK code after it end exactly at a multiple
  // of 1024; the JUNK code is the file's last four bytes.
  const uint64_t target = (b.size() / 1024 + 2) * 1024;
  b.raw(std::string(size_t(target - b.size() - 16), '\x77'));
  const uint64_t last = b.chunk("00dc", 4);
  b.fourcc("JUNK");
  std::vector<uint8_t> bytes = b.finish(false);
  ASSERT_EQ(bytes.size() % 1024, 0u);
  const std::string in = writeTemp(dir, "in.avi", bytes);
  RecordingDelegate d;
  auto engine = runAviJob(in, dir + "/out.avi", d);
  ASSERT_EQ(d.kinds().back(), "complete");
  // The first 00dc is followed by 01wb (taken), that 01wb by filler (not
  // taken), and the last 00dc by the JUNK code at the very end (taken).
  ASSERT_EQ(engine->videosamplecount, 2u);
  EXPECT_EQ(engine->audiosamplecount, 0u);
  EXPECT_EQ(engine->videosampleoffsetarray[2], last);
  // One progress 70 per 1 KiB block of the file.
  int blocks = 0;
  for (const auto& e : d.events()) blocks += e.kind == "progress" && e.number == 70;
  EXPECT_EQ(uint64_t(blocks), bytes.size() / 1024);
}

TEST(AviChunkScan, TablesGrowPastTheirFixedCapacity) {
  const std::string dir = vr::test::scratchDir("AviScanMany");
  constexpr uint32_t kChunks = 1048576 + 1000;  // more than the old limit of 1,048,575
  AviFileBuilder b;
  for (uint32_t i = 0; i < kChunks; ++i) b.chunk("00dc", 1, -1, uint8_t(i));
  b.chunk("01wb", 2);
  b.chunk("01wb", 2);
  const std::string in = writeTemp(dir, "in.avi", b.finish());
  // Every chunk is taken, the last one before 'idx1' as well.
  RecordingDelegate d;
  auto engine = runAviJob(in, dir + "/out.avi", d);
  ASSERT_EQ(d.kinds().back(), "complete");
  EXPECT_EQ(engine->videosamplecount, kChunks);
  const std::vector<uint8_t> out = readAll(dir + "/out.avi");
  vr::avitest::RepairedSummary s;
  ASSERT_EQ(vr::avitest::checkRepairedStructure(out, &s), "");
  EXPECT_EQ(s.videoEntries, kChunks);
  EXPECT_EQ(s.audioEntries, 2u);
}

// --- The writer -------------------------------------------------------------

namespace {

// An engine set up as after a scan of `damaged`, with the given format sizes
// and chunks (offset, size).
std::shared_ptr<RepairFileAvi> writerEngine(size_t vs, size_t as,
                                            std::vector<std::pair<uint64_t, uint64_t>> video,
                                            std::vector<std::pair<uint64_t, uint64_t>> audio) {
  auto e = RepairFileAvi::init();
  e->videostrfdata.assign(vs, 0x56);
  e->audiostrfdata.assign(as, 0x41);
  for (auto [off, size] : video) {
    e->videosampleoffsetarray.push_back(off);
    e->videosamplesizearray.push_back(size);
    ++e->videosamplecount;
  }
  for (auto [off, size] : audio) {
    e->audiosampleoffsetarray.push_back(off);
    e->audiosamplesizearray.push_back(size);
    ++e->audiosamplecount;
  }
  return e;
}

}  // namespace

TEST(AviWriter, EmptyLayoutIs436Bytes) {
  const std::string dir = vr::test::scratchDir("AviWriter436");
  const std::string damaged = writeTemp(dir, "in.avi", std::vector<uint8_t>(64, 0));
  auto e = writerEngine(0, 0, {}, {});
  RecordingDelegate d;
  e->setDelegate(&d);
  vr::AviReader r;
  ASSERT_TRUE(r.open(damaged));
  e->constructRIFFListWithFileHandle(r, dir + "/out.avi");
  EXPECT_EQ(story(d), (std::vector<std::string>{"task Repairing the file..", "progress 80",
                                                 "progress 100", "complete"}));
  const std::vector<uint8_t> f = readAll(dir + "/out.avi");
  ASSERT_EQ(f.size(), 436u);
  EXPECT_EQ(rd32(f, 4), 428u);
  EXPECT_EQ(code(f, 360), "LIST");
  EXPECT_EQ(rd32(f, 364), 68u);
  EXPECT_EQ(code(f, 372), "ix00");
  EXPECT_EQ(rd32(f, 384), 0u);
  EXPECT_EQ(code(f, 404), "ix01");
  EXPECT_EQ(rd32(f, 416), 0u);
  EXPECT_EQ(vr::avitest::checkRepairedStructure(f), "");
}

TEST(AviWriter, ExampleLayoutOf542Bytes) {
  const std::string dir = vr::test::scratchDir("AviWriter542");
  // The damaged file: a video chunk of size 10 at 100, an audio chunk of 6 at 300.
  std::vector<uint8_t> damaged(400, 0x33);
  auto place = [&](uint64_t at, const char* c, uint32_t size, uint8_t fill) {
    std::memcpy(damaged.data() + at, c, 4);
    vr::le::write32(damaged.data() + at + 4, size);
    std::fill_n(damaged.begin() + long(at + 8), size, fill);
  };
  place(100, "00dc", 10, 0xC1);
  place(300, "01wb", 6, 0xD2);
  const std::string in = writeTemp(dir, "in.avi", damaged);
  for (bool db : {false, true}) {
    auto e = writerEngine(40, 18, {{100, 10}}, {{300, 6}});
    e->db = db;
    e->avihdata1 = {56, 0, 0, 0, 0x40, 0x9c, 0, 0, 1, 2, 3, 4, 0, 0, 0, 0, 0x10, 0, 0, 0};
    e->audiostrhsamplesizedata = {4, 0, 0, 0};
    e->audioscaledata = {9, 9, 9, 9};  // the source's dwStart: not written
    RecordingDelegate d;
    e->setDelegate(&d);
    vr::AviReader r;
    ASSERT_TRUE(r.open(in));
    e->constructRIFFListWithFileHandle(r, dir + "/out.avi");
    ASSERT_EQ(d.kinds().back(), "complete");
    const std::vector<uint8_t> f = readAll(dir + "/out.avi");
    ASSERT_EQ(f.size(), 542u);
    const uint64_t v = 40, a = 18;
    EXPECT_EQ(e->baseoffsetforvideo, 510u);
    EXPECT_EQ(e->baseoffsetforaudio, 528u);
    struct Field {
      uint64_t at;
      uint64_t value;
    } fields[] = {
        {4, 534},           {16, 340 + v + a},       {28, 56},          {32, 0x9c40},
        {48, 1},            {92, v + 128},           {104, 56},         {136, 0},
        {140, 1},           {144, 0xFFFFFF},         {152, 0},          {168, v},
        {176 + v, 44},      {184 + v, 1},            {204 + v, v + a + 372},
        {212 + v, 36},      {216 + v, 1},            {228 + v, a + 128}, {272 + v, 0},
        {276 + v, 6 / 4},   {288 + v, 4},            {304 + v, a},      {320 + v + a, 1},
        {340 + v + a, v + a + 8 + 404},              {348 + v + a, 36}, {352 + v + a, 1},
        {364 + v + a, 116}, {376 + v + a, 32},       {384 + v + a, 1},  {392 + v + a, 510},
        {404 + v + a, 8},   {408 + v + a, 10},       {416 + v + a, 32}, {424 + v + a, 1},
        {432 + v + a, 528}, {440 + v + a, 0},        {444 + v + a, 8},  {448 + v + a, 6},
    };
    for (const auto& fd : fields) EXPECT_EQ(rd32(f, fd.at), fd.value) << "offset " << fd.at;
    EXPECT_EQ(rd32(f, 208 + v), 0u);  // high halves of the 64-bit fields
    EXPECT_EQ(rd32(f, 220 + v), 0u);
    EXPECT_EQ(rd32(f, 396 + v + a), 0u);
    const std::pair<uint64_t, const char*> codes[] = {
        {0, "RIFF"},          {8, "AVI "},          {12, "LIST"},         {20, "hdrl"},
        {24, "avih"},         {88, "LIST"},         {96, "strl"},         {100, "strh"},
        {108, "vids"},        {164, "strf"},        {172 + v, "indx"},    {188 + v, "00db"},
        {224 + v, "LIST"},    {236 + v, "strh"},    {244 + v, "auds"},    {300 + v, "strf"},
        {308 + v + a, "indx"}, {324 + v + a, "01wb"}, {360 + v + a, "LIST"}, {368 + v + a, "movi"},
        {372 + v + a, "ix00"}, {388 + v + a, db ? "00db" : "00dc"},       {412 + v + a, "ix01"},
        {428 + v + a, "01wb"}, {510, "00dc"},       {528, "01wb"},
    };
    for (const auto& [at, c] : codes) EXPECT_EQ(code(f, at), c) << "offset " << at;
    EXPECT_EQ(f[180 + v], 4);  // wLongsPerEntry of the super index
    EXPECT_EQ(f[383 + v + a], 1);  // bIndexType: index of chunks
    EXPECT_TRUE(std::equal(f.begin() + 510, f.begin() + 528, damaged.begin() + 100));
    EXPECT_TRUE(std::equal(f.begin() + 528, f.end(), damaged.begin() + 300));
    EXPECT_TRUE(std::all_of(f.begin() + 172, f.begin() + 172 + long(v), [](uint8_t x) { return x == 0x56; }));
  }
}

TEST(AviWriter, OddChunksAreNotPadded) {
  const std::string dir = vr::test::scratchDir("AviWriterOdd");
  std::vector<uint8_t> damaged(200, 0x33);
  std::memcpy(damaged.data() + 10, "00dc\x03\0\0\0", 8);
  std::memcpy(damaged.data() + 40, "00dc\x05\0\0\0", 8);
  const std::string in = writeTemp(dir, "in.avi", damaged);
  auto e = writerEngine(40, 16, {{10, 3}, {40, 5}}, {});
  vr::AviReader r;
  ASSERT_TRUE(r.open(in));
  e->constructRIFFListWithFileHandle(r, dir + "/out.avi");
  const std::vector<uint8_t> f = readAll(dir + "/out.avi");
  const uint64_t ix = 372 + 56;
  EXPECT_EQ(rd32(f, ix + 32), 8u);
  EXPECT_EQ(rd32(f, ix + 36), 3u);
  EXPECT_EQ(rd32(f, ix + 40), 3u + 8 + 8);  // right after the 3-byte chunk
  EXPECT_EQ(rd32(f, ix + 44), 5u);
  EXPECT_EQ(f.size(), e->baseoffsetforvideo + 11 + 13);
  EXPECT_EQ(vr::avitest::checkRepairedStructure(f), "");
}

TEST(AviWriter, FailuresAreError108AndLeaveNoOutput) {
  const std::string dir = vr::test::scratchDir("AviWriter108");
  std::vector<uint8_t> damaged(2000, 0x33);
  std::memcpy(damaged.data() + 100, "00dc\x10\0\0\0", 8);
  const std::string in = writeTemp(dir, "in.avi", damaged);
  struct Case {
    const char* name;
    std::string out;
    std::function<void(RepairFileAvi&)> setup;
  };
  const std::vector<Case> cases = {
      {"output directory missing", dir + "/no/such/dir/out.avi", nullptr},
      {"output is the damaged file", in, nullptr},
      {"output is a directory", dir, nullptr},
      {"chunk past the end of the damaged file", dir + "/out.avi",
       [](RepairFileAvi& e) {
         e.videosampleoffsetarray.push_back(1990);
         e.videosamplesizearray.push_back(16);
         ++e.videosamplecount;
       }},
      {"output would reach 4 GiB", dir + "/out.avi",
       [](RepairFileAvi& e) {
         for (int i = 0; i < 430; ++i) {
           e.videosampleoffsetarray.push_back(100);
           e.videosamplesizearray.push_back(RepairFileAvi::kMaxChunkSize);
           ++e.videosamplecount;
         }
       }},
  };
  for (const auto& c : cases) {
    auto e = writerEngine(40, 16, {{100, 16}}, {});
    if (c.setup) c.setup(*e);
    RecordingDelegate d;
    e->setDelegate(&d);
    vr::AviReader r;
    ASSERT_TRUE(r.open(in));
    e->constructRIFFListWithFileHandle(r, c.out);
    EXPECT_EQ(d.kinds(), (std::vector<std::string>{"task", "error"})) << c.name;
    EXPECT_EQ(d.errorCode(), vr::kCanNotWriteRepairedFile) << c.name;
    EXPECT_EQ(d.events().back().b, "Can not write repaired file");
    if (c.out != in && c.out != dir) {
      EXPECT_FALSE(vr::test::fileExists(c.out)) << c.name;
    }
    EXPECT_EQ(readAll(in), damaged) << c.name;
  }
}

TEST(AviWriter, WriteFailureMidwayIsError108) {
  const std::string dir = vr::test::scratchDir("AviWriterFsize");
  std::vector<uint8_t> damaged(300000, 0x33);
  std::vector<std::pair<uint64_t, uint64_t>> video;
  for (uint64_t off = 0; off + 1008 <= damaged.size(); off += 1008) {
    std::memcpy(damaged.data() + off, "00dc\xe8\x03\0\0", 8);
    video.push_back({off, 1000});
  }
  const std::string in = writeTemp(dir, "in.avi", damaged);
  const std::string out = dir + "/out.avi";
  auto e = writerEngine(40, 16, video, {});
  RecordingDelegate d;
  e->setDelegate(&d);
  vr::AviReader r;
  ASSERT_TRUE(r.open(in));
  // The file size limit lets the header through and stops the chunks.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit lim = old;
  lim.rlim_cur = 100000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lim), 0);
  e->constructRIFFListWithFileHandle(r, out);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(d.kinds(), (std::vector<std::string>{"task", "error"}));
  EXPECT_EQ(d.errorCode(), vr::kCanNotWriteRepairedFile);
  EXPECT_FALSE(vr::test::fileExists(out));
}

// --- The job, stop and pause -------------------------------------------------

TEST(AviRepairJob, RepairsABuiltFile) {
  const std::string dir = vr::test::scratchDir("AviJob");
  Built f = standardFile(30);
  const std::string in = writeTemp(dir, "in.avi", f.bytes);
  RecordingDelegate d;
  auto engine = RepairFileAvi::init();
  engine->setDelegate(&d);
  ASSERT_TRUE(engine->fileValidityCheckAtPath(in));
  engine->retrieveAudioVideoSamplesForFileAtPath(in, dir + "/out.avi");
  EXPECT_EQ(story(d), (std::vector<std::string>{
                          "task Analyzing the file..", "progress 10", "attribute video",
                          "attribute audio", "attribute track",
                          "task Locating audio / video data forks..", "progress 50", "progress 70",
                          "task Repairing the file..", "progress 80", "progress 100", "complete"}));
  EXPECT_EQ(tail(engine->videosampleoffsetarray), f.video);
  EXPECT_EQ(tail(engine->audiosampleoffsetarray), f.audio);
  const std::vector<uint8_t> out = readAll(dir + "/out.avi");
  vr::avitest::RepairedSummary s;
  ASSERT_EQ(vr::avitest::checkRepairedStructure(out, &s, true), "");
  EXPECT_EQ(s.videoEntries, f.video.size());
  EXPECT_EQ(s.audioEntries, f.audio.size());
  EXPECT_EQ(s.videoIndexCode, "00dc");  // the first code of the check was RIFF
  // The audio stream header: dwSampleSize from the source (4), dwLength in samples.
  const uint64_t auds = 244 + 40;
  EXPECT_EQ(code(out, auds), "auds");
  EXPECT_EQ(rd32(out, auds + 44), 4u);
  EXPECT_EQ(rd32(out, auds + 32), uint64_t(f.audio.size()) * 64 / 4);
  EXPECT_EQ(rd32(out, auds + 28), 0u);
  EXPECT_EQ(readAll(in), f.bytes);
}

// A file without an audio stream (a screen capture): repaired with its video
// stream alone, in a file with one stream list and one standard index.
TEST(AviRepairJob, RepairsAVideoOnlyFile) {
  const std::string dir = vr::test::scratchDir("AviJobVideoOnly");
  AviHeaderOptions o;
  o.withAudio = false;
  AviFileBuilder b(o);
  std::vector<uint64_t> video;
  uint64_t data = 0;
  for (int i = 0; i < 25; ++i) {
    const uint32_t size = 300 + 11 * uint32_t(i);
    video.push_back(b.chunk(i % 5 ? "00dc" : "00db", size, -1, uint8_t(i), size & 1));
    data += size;
  }
  const std::vector<uint8_t> bytes = b.finish();
  const std::string in = writeTemp(dir, "in.avi", bytes);
  RecordingDelegate d;
  auto engine = RepairFileAvi::init();
  engine->setDelegate(&d);
  ASSERT_TRUE(engine->fileValidityCheckAtPath(in));
  engine->retrieveAudioVideoSamplesForFileAtPath(in, dir + "/out.avi");
  // No 'movi' in the first 50 KiB here (the filler): all 50 blocks are
  // analysed before the header is known to have no audio stream.
  const std::vector<std::string> told = story(d);
  const auto track = std::find(told.begin(), told.end(), "attribute track");
  EXPECT_EQ(std::vector<std::string>(track, told.end()),
            (std::vector<std::string>{"attribute track", "task Locating audio / video data forks..", "progress 50",
                                      "progress 70", "task Repairing the file..", "progress 80", "progress 100",
                                      "complete"}));
  EXPECT_EQ(std::count(told.begin(), told.end(), "task Analyzing the file.."), 50);
  EXPECT_EQ(d.attribute("track"), "1");
  EXPECT_TRUE(engine->videoOnly);
  EXPECT_EQ(tail(engine->videosampleoffsetarray), video);
  EXPECT_EQ(engine->audiosamplecount, 0u);
  const std::vector<uint8_t> out = readAll(dir + "/out.avi");
  vr::avitest::RepairedSummary s;
  ASSERT_EQ(vr::avitest::checkRepairedStructure(out, &s, true), "");
  EXPECT_EQ(s.streams, 1);
  EXPECT_EQ(s.videoEntries, video.size());
  EXPECT_EQ(s.audioEntries, 0u);
  // avih, one strl (strh, strf, indx), movi with ix00 and the chunks.
  EXPECT_EQ(out.size(), 268 + 40 + 16 * video.size() + data);
  EXPECT_EQ(code(out, 224 + 40), "LIST");
  EXPECT_EQ(code(out, 224 + 40 + 8), "movi");
  EXPECT_EQ(code(out, 224 + 40 + 12), "ix00");
  EXPECT_EQ(readAll(in), bytes);
}

TEST(AviRepairJob, CopiedFieldsThatWouldBreakTheFileAreMended) {
  const std::string dir = vr::test::scratchDir("AviJobMended");
  AviHeaderOptions o;
  o.audioStart = 1234;  // the literal layout would write it into dwSampleSize
  o.avihSize = 60;      // a wrong avih size would shift the whole header list
  Built f = standardFile(10, o);
  const std::string in = writeTemp(dir, "in.avi", f.bytes);
  auto engine = RepairFileAvi::init();
  engine->retrieveAudioVideoSamplesForFileAtPath(in, dir + "/out.avi");
  EXPECT_EQ(rd32(engine->audioscaledata, 0), 1234u);
  EXPECT_EQ(rd32(engine->avihdata1, 0), 60u);
  const std::vector<uint8_t> out = readAll(dir + "/out.avi");
  const uint64_t auds = 244 + 40;
  EXPECT_EQ(rd32(out, auds + 28), 0u);  // dwStart
  EXPECT_EQ(rd32(out, auds + 44), 4u);  // dwSampleSize
  EXPECT_EQ(rd32(out, 28), 56u);        // avih size: what is written
  EXPECT_EQ(vr::avitest::checkRepairedStructure(out, nullptr, true), "");
}

TEST(AviRepairJob, StreamFormatSizeIsBoundedByTheFile) {
  const std::string dir = vr::test::scratchDir("AviJobStrf");
  Built f = standardFile(10);
  // The video strf size field claims 1 GiB: the format holds what the file has.
  std::vector<uint8_t> bytes = f.bytes;
  const auto vids = std::search(bytes.begin(), bytes.end(), std::begin("vids"), std::end("vids") - 1);
  ASSERT_NE(vids, bytes.end());
  const uint64_t x = uint64_t(vids - bytes.begin());
  vr::le::write32(bytes.data() + x + 60, 1u << 30);
  const std::string in = writeTemp(dir, "in.avi", bytes);
  RecordingDelegate d;
  auto engine = runAviJob(in, dir + "/out.avi", d);
  ASSERT_EQ(d.kinds().back(), "complete");
  EXPECT_EQ(engine->videostrfsize, bytes.size() - (x + 64));
  EXPECT_EQ(engine->videostrfdata.size(), engine->videostrfsize);
  const std::vector<uint8_t> out = readAll(dir + "/out.avi");
  EXPECT_EQ(rd32(out, 168), engine->videostrfsize);  // the strf size written is the bytes written
  EXPECT_EQ(vr::avitest::checkRepairedStructure(out, nullptr, true), "");
}

namespace {

struct StopCase {
  const char* name;
  // Acts on a delegate message; returns nothing. Gets the engine to raise flags.
  std::function<void(RepairFileAvi&, const std::string& kind, const std::string& text, int32_t n,
                     int& counter)>
      onMessage;
  bool pauseAtStart = false;
  // The fake sleeper: called with the engine and the number of the call (from 1).
  std::function<void(RepairFileAvi&, int call)> onSleep;
};

struct StopResult {
  RecordingDelegate* d;
  std::shared_ptr<RepairFileAvi> engine;
  bool outputExists = false;
  std::vector<uint8_t> out;
  int sleeps = 0;
};

}  // namespace

TEST(AviStopPause, AsTheJobFrameLaysThemOut) {
  const std::string dir = vr::test::scratchDir("AviStop");
  Built f = standardFile(30);
  const std::string in = writeTemp(dir, "in.avi", f.bytes);
  const std::string out = dir + "/out.avi";

  // The unpaused, unstopped output, for comparison.
  std::vector<uint8_t> full;
  {
    auto e = RepairFileAvi::init();
    e->retrieveAudioVideoSamplesForFileAtPath(in, out);
    full = readAll(out);
  }
  vr::avitest::RepairedSummary fullSummary;
  ASSERT_EQ(vr::avitest::checkRepairedStructure(full, &fullSummary, true), "");

  // The scan block holding the 6th video chunk: a stop raised at its progress
  // keeps the chunks of the blocks before it.
  const int stopBlock = int(f.video[5] / 1024) + 1;
  const uint64_t keptBefore = uint64_t(stopBlock - 1) * 1024;
  const auto videoKept = uint64_t(std::count_if(f.video.begin(), f.video.end(),
                                                [&](uint64_t o) { return o < keptBefore; }));
  const auto audioKept = uint64_t(std::count_if(f.audio.begin(), f.audio.end(),
                                                [&](uint64_t o) { return o < keptBefore; }));

  auto run = [&](const StopCase& c, HookDelegate& d) {
    StopResult r;
    r.d = &d;
    r.engine = RepairFileAvi::init();
    RepairFileAvi& e = *r.engine;
    e.setDelegate(&d);
    int counter = 0;
    int sleeps = 0;
    e.setSleeper([&](double seconds) {
      EXPECT_EQ(seconds, 1.0);
      ++sleeps;
      if (c.onSleep) c.onSleep(e, sleeps);
      if (sleeps > 100) e.setPauseRepairingAVI(false);  // never hang a broken test
    });
    if (c.onMessage)
      d.hook = [&](const std::string& k, const std::string& t, int32_t n) { c.onMessage(e, k, t, n, counter); };
    if (c.pauseAtStart) e.setPauseRepairingAVI(true);
    ::unlink(out.c_str());
    e.retrieveAudioVideoSamplesForFileAtPath(in, out);
    r.sleeps = sleeps;
    r.outputExists = vr::test::fileExists(out);
    if (r.outputExists) r.out = readAll(out);
    return r;
  };

  {
    SCOPED_TRACE("stop before the job: error 107 at the first block");
    HookDelegate d;
    auto e0 = RepairFileAvi::init();
    e0->setDelegate(&d);
    e0->setStopflag(true);
    e0->retrieveAudioVideoSamplesForFileAtPath(in, out);
    EXPECT_EQ(story(d), (std::vector<std::string>{"error 107"}));
    EXPECT_TRUE(e0->stopflag());
  }
  {
    SCOPED_TRACE("stop while the headers are incomplete: error 107");
    HookDelegate d;
    StopCase c{"", [](RepairFileAvi& e, const std::string& k, const std::string& t, int32_t, int&) {
                 if (k == "attribute" && t == "video") e.setStopflag(true);
               },
               false, nullptr};
    StopResult r = run(c, d);
    EXPECT_EQ(story(d), (std::vector<std::string>{"task Analyzing the file..", "progress 10",
                                                   "attribute video", "error 107"}));
    EXPECT_FALSE(r.outputExists);
  }
  {
    SCOPED_TRACE("stop once all headers are found: the scan ends at once, header only");
    HookDelegate d;
    StopCase c{"", [](RepairFileAvi& e, const std::string& k, const std::string& t, int32_t, int&) {
                 if (k == "attribute" && t == "audio") e.setStopflag(true);
               },
               false, nullptr};
    StopResult r = run(c, d);
    EXPECT_EQ(story(d), (std::vector<std::string>{
                            "task Analyzing the file..", "progress 10", "attribute video",
                            "attribute audio", "attribute track",
                            "task Locating audio / video data forks..", "progress 50",
                            "task Repairing the file..", "progress 80"}));
    ASSERT_TRUE(r.outputExists);
    vr::avitest::RepairedSummary s;
    EXPECT_EQ(vr::avitest::checkRepairedStructure(r.out, &s), "");
    EXPECT_EQ(r.out.size(), 436u + 40 + 16);
  }
  {
    SCOPED_TRACE("stop during the chunk scan: header and indexes of the chunks found, no data");
    HookDelegate d;
    StopCase c{"", [&](RepairFileAvi& e, const std::string& k, const std::string&, int32_t n, int& count) {
                 if (k == "progress" && n == 70 && ++count == stopBlock) e.setStopflag(true);
               },
               false, nullptr};
    StopResult r = run(c, d);
    EXPECT_EQ(d.count("complete"), 0);
    EXPECT_EQ(d.count("error"), 0);
    EXPECT_EQ(r.engine->videosamplecount, videoKept);
    EXPECT_EQ(r.engine->audiosamplecount, audioKept);
    ASSERT_TRUE(r.outputExists);
    EXPECT_EQ(r.out.size(), r.engine->baseoffsetforvideo);  // no chunk data
    EXPECT_EQ(rd32(r.out, 372 + 56 + 12), videoKept);     // ix00 nEntriesInUse
    EXPECT_EQ(rd32(r.out, 4), r.engine->RIFFLISTsize);
  }
  {
    SCOPED_TRACE("stop when writing starts: header and all indexes, no chunk copied");
    HookDelegate d;
    StopCase c{"", [](RepairFileAvi& e, const std::string& k, const std::string&, int32_t n, int&) {
                 if (k == "progress" && n == 80) e.setStopflag(true);
               },
               false, nullptr};
    StopResult r = run(c, d);
    EXPECT_EQ(story(d).back(), "progress 80");
    ASSERT_TRUE(r.outputExists);
    EXPECT_EQ(r.out.size(), r.engine->baseoffsetforvideo);
    EXPECT_TRUE(std::equal(r.out.begin(), r.out.end(), full.begin()));
  }
  {
    SCOPED_TRACE("paused at the start, resumed after 3 s: the same result");
    HookDelegate d;
    StopCase c{"", nullptr, true, [](RepairFileAvi& e, int call) {
                 if (call == 3) e.setPauseRepairingAVI(false);
               }};
    StopResult r = run(c, d);
    EXPECT_EQ(r.sleeps, 3);
    EXPECT_EQ(story(d).back(), "complete");
    EXPECT_EQ(r.out, full);
  }
  {
    SCOPED_TRACE("paused while writing the indexes: waited out, the same result");
    HookDelegate d;
    StopCase c{"", [](RepairFileAvi& e, const std::string& k, const std::string&, int32_t n, int&) {
                 if (k == "progress" && n == 80) e.setPauseRepairingAVI(true);
               },
               false, [](RepairFileAvi& e, int call) {
                 if (call == 2) e.setPauseRepairingAVI(false);
               }};
    StopResult r = run(c, d);
    EXPECT_EQ(r.sleeps, 2);
    EXPECT_EQ(story(d).back(), "complete");
    EXPECT_EQ(r.out, full);
  }
  {
    SCOPED_TRACE("a stop raised during a pause is seen only after the pause");
    HookDelegate d;
    StopCase c{"", nullptr, true, [](RepairFileAvi& e, int call) {
                 if (call == 1) e.setStopflag(true);
                 if (call == 4) e.setPauseRepairingAVI(false);
               }};
    StopResult r = run(c, d);
    EXPECT_EQ(r.sleeps, 4);
    EXPECT_EQ(story(d), (std::vector<std::string>{"task Analyzing the file..", "progress 10",
                                                   "error 107"}));
  }
  {
    SCOPED_TRACE("paused during the chunk scan, resumed: the same result");
    HookDelegate d;
    StopCase c{"", [&](RepairFileAvi& e, const std::string& k, const std::string&, int32_t n, int& count) {
                 if (k == "progress" && n == 70 && ++count == stopBlock) e.setPauseRepairingAVI(true);
               },
               false, [](RepairFileAvi& e, int call) {
                 if (call == 5) e.setPauseRepairingAVI(false);
               }};
    StopResult r = run(c, d);
    EXPECT_EQ(r.sleeps, 5);
    EXPECT_EQ(r.out, full);
  }
}

// The interface makes the output file before the job and removes it when it
// resets after a stop, while the stopped job may still run on. Such a job
// never makes the file again: it names its output only where the path still
// names what it named at the start of the job.
TEST(AviStopPause, AStoppedJobNeverCreatesItsOutputAgain) {
  const std::string dir = vr::test::scratchDir("AviStopNoRecreate");
  Built f = standardFile(30);
  const std::string in = writeTemp(dir, "in.avi", f.bytes);
  const std::string out = dir + "/out.avi";
  // What the reset does: the stop, then the removal of the output.
  auto reset = [&](RepairFileAvi& e) {
    e.setStopflag(true);
    ::unlink(out.c_str());
  };
  struct Case {
    const char* name;
    std::function<void(RepairFileAvi&, const std::string& kind, const std::string& text, int32_t n,
                       int& counter)>
        onMessage;
    bool pauseInScan;  // reset while the job waits out a pause in the scan
  } cases[] = {
      {"reset once the headers are found",
       [&](RepairFileAvi& e, const std::string& k, const std::string& t, int32_t, int&) {
         if (k == "attribute" && t == "track") reset(e);
       },
       false},
      {"reset during the chunk scan",
       [&](RepairFileAvi& e, const std::string& k, const std::string&, int32_t n, int& count) {
         if (k == "progress" && n == 70 && ++count == 3) reset(e);
       },
       false},
      {"reset when writing starts",
       [&](RepairFileAvi& e, const std::string& k, const std::string&, int32_t n, int&) {
         if (k == "progress" && n == 80) reset(e);
       },
       false},
      {"reset while paused in the chunk scan",
       [&](RepairFileAvi& e, const std::string& k, const std::string&, int32_t n, int& count) {
         if (k == "progress" && n == 70 && ++count == 2) e.setPauseRepairingAVI(true);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeAll(out, {});  // made by the interface before the job
    HookDelegate d;
    auto e = RepairFileAvi::init();
    e->setDelegate(&d);
    int counter = 0;
    d.hook = [&](const std::string& k, const std::string& t, int32_t n) { c.onMessage(*e, k, t, n, counter); };
    e->setSleeper([&](double) {
      if (c.pauseInScan) reset(*e);
      e->setPauseRepairingAVI(false);
    });
    e->retrieveAudioVideoSamplesForFileAtPath(in, out);
    EXPECT_TRUE(e->stopflag());
    EXPECT_EQ(d.count("complete"), 0);
    EXPECT_EQ(d.count("error"), 0);
    EXPECT_FALSE(vr::test::fileExists(out)) << "the stopped job made its output again";
  }
  {
    SCOPED_TRACE("stopped before it starts: no output is made");
    RecordingDelegate d;
    auto e = RepairFileAvi::init();
    e->setDelegate(&d);
    e->setStopflag(true);
    ::unlink(out.c_str());
    e->retrieveAudioVideoSamplesForFileAtPath(in, out);
    EXPECT_EQ(story(d), (std::vector<std::string>{"error 107"}));
    EXPECT_EQ(d.errorDetail(), "stopped before the headers were found");
    EXPECT_FALSE(vr::test::fileExists(out));
  }
}

TEST(AviRepairJob, EngineOutlivesTheControllersReference) {
  const std::string dir = vr::test::scratchDir("AviJobAlive");
  Built f = standardFile(5);
  const std::string in = writeTemp(dir, "in.avi", f.bytes);
  auto engine = RepairFileAvi::init();
  std::weak_ptr<RepairFileAvi> weak = engine;
  HookDelegate d;
  engine->setDelegate(&d);
  RepairFileAvi* raw = engine.get();
  bool aliveAtEnd = false;
  d.hook = [&](const std::string& k, const std::string&, int32_t n) {
    if (k == "progress" && n == 50) engine.reset();  // the controller lets go
    if (k == "progress" && n == 100) aliveAtEnd = !weak.expired();
  };
  raw->retrieveAudioVideoSamplesForFileAtPath(in, dir + "/out.avi");
  EXPECT_TRUE(aliveAtEnd);
  EXPECT_EQ(d.count("complete"), 1);
}

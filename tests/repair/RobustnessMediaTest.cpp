// Robustness of both repair engines on the generated fixtures: bad input of
// every kind gets one clear repair error (never a crash, a hang or a message
// after the end), failing output never leaves a half-written file behind,
// the damaged and reference files are never modified, and the buffered
// reading gives the very same repaired file as reading each probe on its own.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>
#include <sstream>

#include "tests/repair/mp4/Mp4RepairCheck.h"
#include "repair/mp4/RepairFile.h"
#include "repair/avi/RepairFileAvi.h"
#include "repair/RepairTexts.h"
#include "support/MediaCheck.h"
#include "tests/repair/avi/AviTestSupport.h"
#include "tests/repair/RobustnessSupport.h"

using namespace vr::robust;

namespace {

constexpr int32_t kNotWritten = 108;

struct JobRun {
  std::vector<ProtocolDelegate::Event> events;
  std::string terminal;
  int32_t code = 0;
  std::string detail;  // the error's
  std::string fault;
  double seconds = 0;
};

JobRun finish(const ProtocolDelegate& d, double seconds) {
  JobRun r;
  r.events = d.events();
  r.terminal = d.terminal();
  r.code = d.errorCode();
  r.detail = d.errorDetail();
  r.fault = d.protocolFault();
  r.seconds = seconds;
  return r;
}

using Mp4Setup = std::function<void(RepairFile&, ProtocolDelegate&)>;
using AviSetup = std::function<void(RepairFileAvi&, ProtocolDelegate&)>;

JobRun runMp4(const std::string& ref, const std::string& damaged, const std::string& out,
           const Mp4Setup& setup = {}) {
  ProtocolDelegate d;
  auto engine = RepairFile::init();
  engine->setDelegate(&d);
  if (setup) setup(*engine, d);
  const double s = runOnWorker(d, [&] { engine->repairMOVWithRefFileAtPath(ref, damaged, out); });
  return finish(d, s);
}

JobRun runAvi(const std::string& damaged, const std::string& out, const AviSetup& setup = {}) {
  ProtocolDelegate d;
  auto engine = RepairFileAvi::init();
  engine->setDelegate(&d);
  if (setup) setup(*engine, d);
  const double s = runOnWorker(d, [&] { engine->retrieveAudioVideoSamplesForFileAtPath(damaged, out); });
  return finish(d, s);
}

// What a run must end in: an error code, "complete" or "reference".
std::string outcome(const JobRun& r) {
  if (r.terminal == "error") return "error " + std::to_string(r.code);
  return r.terminal.empty() ? "nothing" : r.terminal;
}

std::string sequence(const JobRun& r) {
  std::string s;
  for (const auto& e : r.events) s += e.kind + ":" + e.text + ":" + std::to_string(e.number) + "\n";
  return s;
}

// Top-level box of the type: its bytes, or none.
Bytes topLevelBox(const Bytes& f, const char* type) {
  uint64_t p = 0;
  while (p + 8 <= f.size()) {
    uint64_t size = vr::be::read32(f.data() + p);
    if (size == 1 && p + 16 <= f.size()) size = vr::be::read64(f.data() + p + 8);
    if (size == 0) size = f.size() - p;
    if (size < 8 || size > f.size() - p) break;
    if (std::equal(type, type + 4, f.begin() + long(p + 4)))
      return Bytes(f.begin() + long(p), f.begin() + long(p + size));
    p += size;
  }
  return {};
}

Bytes randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = uint8_t(rng());
  return b;
}

// The bad inputs of the table, made once per test in `dir`.
struct BadInputs {
  std::string empty, zeros, random, text, onlyMoov, directory;
  BadInputs(const std::string& dir, size_t size) {
    empty = dir + "/empty.bin";
    writeAll(empty, {});
    zeros = dir + "/zeros.bin";
    writeAll(zeros, Bytes(size, 0));
    random = dir + "/random.bin";
    writeAll(random, randomBytes(size, 13));
    text = dir + "/text.bin";
    std::string t;
    while (t.size() < size) t += "The damaged recording was copied from the card; line " + std::to_string(t.size()) + "\n";
    writeAll(text, Bytes(t.begin(), t.end()));
    onlyMoov = dir + "/onlymoov.mp4";
    writeAll(onlyMoov, topLevelBox(readAll(vr::test::fixture("h264_aac_ref.mp4")), "moov"));
    directory = dir + "/a-directory";
    std::filesystem::create_directories(directory);
  }
};

// The rule every run keeps, whatever its input.
void expectProtocol(const JobRun& r, const std::string& what) {
  EXPECT_EQ(r.fault, "") << what << "\n" << sequence(r);
  EXPECT_LT(r.seconds, 60.0) << what;
}

}  // namespace

TEST(RobustnessMedia, BadInputGetsAClearErrorFromTheMp4Engine) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  const std::string dir = vr::test::scratchDir("RobustnessMediaMp4Bad");
  const BadInputs in(dir, 256 << 10);
  const std::string ref = vr::test::fixture("h264_aac_ref.mp4");
  const std::string good = vr::test::fixture("h264_aac_long.mp4");
  // References that are themselves damaged.
  const Bytes refBytes = readAll(ref);
  const Bytes moov = topLevelBox(refBytes, "moov");
  ASSERT_FALSE(moov.empty());
  const uint64_t moovAt = uint64_t(std::search(refBytes.begin(), refBytes.end(), moov.begin(), moov.end()) -
                                   refBytes.begin());
  const std::string refCutInMoov = dir + "/ref-cut-in-moov.mp4";
  writeAll(refCutInMoov, Bytes(refBytes.begin(), refBytes.begin() + long(moovAt + moov.size() / 2)));
  const std::string refMoovScrambled = dir + "/ref-moov-scrambled.mp4";
  {
    Bytes b = refBytes;
    std::mt19937 rng(7);
    for (uint64_t i = moovAt + 8; i < moovAt + moov.size(); i += 1 + rng() % 64) b[i] = uint8_t(rng());
    writeAll(refMoovScrambled, b);
  }
  struct Case {
    const char* name;
    std::string ref, damaged;
    std::string expected;  // "" where any one clear ending will do
  } cases[] = {
      {"empty file", ref, in.empty, "error 101"},
      {"empty file as its own reference", in.empty, in.empty, "reference"},
      {"file of zeros", ref, in.zeros, "error 101"},
      {"file of zeros as its own reference", in.zeros, in.zeros, "reference"},
      {"random bytes", ref, in.random, "error 101"},
      {"random bytes as the reference", in.random, good, "error 102"},
      {"text file", ref, in.text, "error 101"},
      {"text file as the reference", in.text, good, "error 102"},
      {"only a movie atom", ref, in.onlyMoov, "error 101"},
      {"only a movie atom as its own reference", in.onlyMoov, in.onlyMoov, "error 101"},
      {"only a movie atom as the reference", in.onlyMoov, good, "complete"},
      {"directory as the damaged file", ref, in.directory, "error 104"},
      {"directory as the reference", in.directory, good, "error 105"},
      {"reference without its movie atom", vr::test::fixture("h264_aac_nomoov.mp4"), good, "error 102"},
      {"truncated reference", vr::test::fixture("h264_aac_trunc.mp4"), good, "error 102"},
      {"reference cut inside its movie atom", refCutInMoov, good, "error 102"},
      {"reference with a scrambled movie atom", refMoovScrambled, good, ""},
      {"reference of another codec family", vr::test::fixture("h265_aac_ref.mp4"), good, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir + "/out.mp4";
    std::filesystem::remove(out);
    const std::string hd = hashFile(c.damaged), hr = hashFile(c.ref);
    const JobRun r = runMp4(c.ref, c.damaged, out);
    expectProtocol(r, c.name);
    EXPECT_NE(r.terminal, "") << "every job ends in one message\n" << sequence(r);
    if (!c.expected.empty()) {
      EXPECT_EQ(outcome(r), c.expected);
    }
    // Nothing half-written is left to pass for a result.
    EXPECT_EQ(exists(out), r.terminal == "complete");
    if (r.terminal == "complete") mp4check::checkRepairedFile(out);
    EXPECT_EQ(hashFile(c.damaged), hd);
    EXPECT_EQ(hashFile(c.ref), hr);
  }
}

// Every bad input gets one clear error that says what is wrong: 104 with the
// system's reason for a path that is no readable file, 107 with the failed
// test for a file the engine cannot use.
TEST(RobustnessMedia, BadInputGetsAClearErrorFromTheAviEngine) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  const std::string dir = vr::test::scratchDir("RobustnessMediaAviBad");
  // Larger than the 512 KiB below which the engine does not even look.
  const BadInputs in(dir, 1 << 20);
  const Bytes avi = readAll(vr::test::fixture("avi_long.avi"));
  auto variant = [&](const std::string& name, const std::function<void(Bytes&)>& damage) {
    Bytes b = avi;
    damage(b);
    writeAll(dir + "/" + name, b);
    return dir + "/" + name;
  };
  auto find = [](const Bytes& b, const char* code, uint64_t from = 0) {
    return uint64_t(std::search(b.begin() + long(from), b.end(), code, code + 4) - b.begin());
  };
  const uint64_t movi = find(avi, "movi");
  ASSERT_LT(movi, avi.size());
  // An AVI file cut short inside its header list.
  const std::string headerOnly = variant("header-only.avi", [](Bytes& b) { b.resize(3000); });
  const std::string zeroedHeader =
      variant("zeroed-header.avi", [&](Bytes& b) { std::fill_n(b.begin(), movi, 0); });
  const std::string noVids =
      variant("no-vids.avi", [&](Bytes& b) { std::copy_n("xxxx", 4, b.begin() + long(find(b, "vids"))); });
  const std::string noMovi =
      variant("no-movi.avi", [&](Bytes& b) { std::copy_n("xxxx", 4, b.begin() + long(movi)); });
  // The header kept, every chunk of the 'movi' list overwritten.
  const std::string noChunk =
      variant("no-chunk.avi", [&](Bytes& b) { std::fill(b.begin() + long(movi + 4), b.end(), 0x5A); });
  const std::string loop = dir + "/loop.avi";
  ASSERT_EQ(::symlink("loop.avi", loop.c_str()), 0);
  const std::string noHeaders =
      "no main header ('avih') in the first 50 KiB; no video stream header ('vids') in the first "
      "50 KiB";
  const std::string noChunkFound = "no chunk found: no '00db', '00dc' or '01wb' chunk followed by another chunk";
  struct Case {
    const char* name;
    std::string damaged;
    std::string expected, detail;
  } cases[] = {
      {"empty file", in.empty, "error 107", "the file is empty"},
      {"file of zeros", in.zeros, "error 107", "no 'RIFF'/'AVI ' form at its start; " + noHeaders},
      {"random bytes", in.random, "error 107", "no 'RIFF'/'AVI ' form at its start; " + noHeaders},
      {"text file", in.text, "error 107", "no 'RIFF'/'AVI ' form at its start; " + noHeaders},
      {"an MP4 file", vr::test::fixture("h264_sowt_long.mov"), "error 107",
       "no 'RIFF'/'AVI ' form at its start; " + noHeaders},
      {"only an MP4 movie atom", in.onlyMoov, "error 107",
       "the file holds " + std::to_string(sizeOf(in.onlyMoov)) + " bytes; a file to repair holds more than 524288"},
      {"directory", in.directory, "error 104", "Is a directory"},
      {"AVI header only", headerOnly, "error 107",
       "the file holds 3000 bytes; a file to repair holds more than 524288"},
      {"missing file", dir + "/missing.avi", "error 104", "No such file or directory"},
      {"symbolic link loop", loop, "error 104", "Too many levels of symbolic links"},
      {"header zeroed", zeroedHeader, "error 107", "no 'RIFF'/'AVI ' form at its start; " + noHeaders},
      {"no video stream header", noVids, "error 107", "no video stream header ('vids') in the first 50 KiB"},
      {"no chunk", noChunk, "error 107", noChunkFound},
      // The chunks are found without their list.
      {"no 'movi' list", noMovi, "complete", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir + "/out.avi";
    std::filesystem::remove(out);
    const std::string hd = hashFile(c.damaged);
    const JobRun r = runAvi(c.damaged, out);
    expectProtocol(r, c.name);
    EXPECT_EQ(outcome(r), c.expected) << sequence(r);
    EXPECT_EQ(r.detail, c.detail);
    EXPECT_EQ(exists(out), c.expected == "complete");
    if (c.expected == "complete") {
      EXPECT_EQ(vr::avitest::checkRepairedStructure(readAll(out), nullptr, true), "");
    }
    EXPECT_EQ(hashFile(c.damaged), hd);
  }
}

// Unreadable inputs and an output folder that cannot be written: root reads
// and writes everything, so these run as an unprivileged user.
TEST(RobustnessMedia, PermissionsAreClearErrors) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  const std::string dir = vr::test::scratchDir("RobustnessMediaPermissions");
  const std::string ref = dir + "/ref.mp4", damaged = dir + "/damaged.mp4", avi = dir + "/damaged.avi";
  std::filesystem::copy_file(vr::test::fixture("h264_aac_ref.mp4"), ref);
  std::filesystem::copy_file(vr::test::fixture("h264_aac_long.mp4"), damaged);
  std::filesystem::copy_file(vr::test::fixture("avi_long.avi"), avi);
  const std::string unreadable = dir + "/unreadable.mp4", unreadableAvi = dir + "/unreadable.avi";
  std::filesystem::copy_file(damaged, unreadable);
  std::filesystem::copy_file(avi, unreadableAvi);
  ASSERT_EQ(::chmod(unreadable.c_str(), 0), 0);
  ASSERT_EQ(::chmod(unreadableAvi.c_str(), 0), 0);
  const std::string locked = dir + "/locked";
  std::filesystem::create_directories(locked);
  ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
  const std::string writable = dir + "/writable";
  std::filesystem::create_directories(writable);
  ASSERT_EQ(::chmod(writable.c_str(), 0777), 0);

  struct Case {
    const char* name;
    bool aviEngine;
    std::string ref, damaged, out;
    int32_t code;
  } cases[] = {
      {"unreadable damaged file", false, ref, unreadable, writable + "/a.mp4", 104},
      {"unreadable reference", false, unreadable, damaged, writable + "/b.mp4", 105},
      {"output folder not writable", false, ref, damaged, locked + "/c.mp4", kNotWritten},
      {"unreadable AVI file", true, "", unreadableAvi, writable + "/d.avi", 104},
      {"AVI output folder not writable", true, "", avi, locked + "/e.avi", kNotWritten},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int rc = runInChild({.unprivileged = true}, [&] {
      const JobRun r = c.aviEngine ? runAvi(c.damaged, c.out) : runMp4(c.ref, c.damaged, c.out);
      if (!r.fault.empty() || r.terminal != "error" || r.code != c.code || exists(c.out)) {
        std::fprintf(stderr, "%s: %s, fault '%s', output %s\n", c.name, outcome(r).c_str(),
                     r.fault.c_str(), exists(c.out) ? "left behind" : "absent");
        return 1;
      }
      // An unreadable damaged or reference file is named so, in the
      // system's words.
      if ((c.code == 104 || c.code == 105) && r.detail != "Permission denied") {
        std::fprintf(stderr, "%s: detail '%s'\n", c.name, r.detail.c_str());
        return 2;
      }
      return 0;
    });
    EXPECT_EQ(rc, 0) << "99: could not drop privileges; 1: not error " << c.code << "; 2: no reason";
  }
}

// A named pipe is no file: opening one for reading waits for a writer,
// which would hang the job (and the AVI validity check, on the main thread)
// for good.
TEST(RobustnessMedia, NamedPipeIsAClearErrorAndNoHang) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  const std::string dir = vr::test::scratchDir("RobustnessMediaPipe");
  const std::string pipe = dir + "/pipe.mp4", pipeAvi = dir + "/pipe.avi";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo(pipeAvi.c_str(), 0644), 0);
  const std::string ref = vr::test::fixture("h264_aac_ref.mp4"), good = vr::test::fixture("h264_aac_long.mp4");
  struct Case {
    const char* name;
    std::function<std::string()> run;  // the outcome
    std::string expected;
  } cases[] = {
      {"pipe as the damaged file", [&] { return outcome(runMp4(ref, pipe, dir + "/a.mp4")); }, "error 104"},
      {"pipe as the reference", [&] { return outcome(runMp4(pipe, good, dir + "/b.mp4")); }, "error 105"},
      {"pipe as the AVI file",
       [&] {
         const JobRun r = runAvi(pipeAvi, dir + "/c.avi");
         return outcome(r) + ": " + r.detail;
       },
       "error 104: a named pipe, not a regular file"},
      {"pipe in the AVI validity check",
       [&] { return std::string(RepairFileAvi::init()->fileValidityCheckAtPath(pipeAvi) ? "valid" : "invalid"); },
       "invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int rc = runInChild({.alarmSeconds = 10}, [&] {
      const std::string got = c.run();
      if (got == c.expected) return 0;
      std::fprintf(stderr, "%s: %s\n", c.name, got.c_str());
      return 1;
    });
    EXPECT_EQ(rc, 0) << "114: hung until the alarm; 1: another outcome";
  }
}

// A file size limit that the output reaches halfway: error 108, and the
// half-written file is removed.
TEST(RobustnessMedia, OutputHittingTheFileSizeLimitIs108WithoutOutput) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  const std::string dir = vr::test::scratchDir("RobustnessMediaFileSizeLimit");
  struct Case {
    const char* name;
    bool aviEngine;
    std::string ref, damaged, out;
  } cases[] = {
      {"MP4 with AAC", false, vr::test::fixture("h264_aac_ref.mp4"), vr::test::fixture("h264_aac_long.mp4"),
       dir + "/a.mp4"},
      {"MOV with PCM", false, vr::test::fixture("h264_sowt_ref.mov"), vr::test::fixture("h264_sowt_long.mov"),
       dir + "/b.mov"},
      {"AVI", true, "", vr::test::fixture("avi_long.avi"), dir + "/c.avi"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The output without a limit, for its size.
    const JobRun full = c.aviEngine ? runAvi(c.damaged, c.out) : runMp4(c.ref, c.damaged, c.out);
    ASSERT_EQ(full.terminal, "complete") << outcome(full);
    const uint64_t size = sizeOf(c.out);
    ASSERT_GT(size, 4096u);
    std::filesystem::remove(c.out);
    const std::string hd = hashFile(c.damaged);
    // Halfway through the samples, and a few bytes before the end (in the
    // movie atom or the last chunk).
    for (const uint64_t limit : {size / 2, size - 7}) {
      SCOPED_TRACE("limit " + std::to_string(limit) + " of " + std::to_string(size));
      const int rc = runInChild({.fileSizeLimit = limit}, [&] {
        const JobRun r = c.aviEngine ? runAvi(c.damaged, c.out) : runMp4(c.ref, c.damaged, c.out);
        if (!r.fault.empty() || r.terminal != "error" || r.code != kNotWritten || exists(c.out)) {
          std::fprintf(stderr, "%s: %s, fault '%s', output %s\n", c.name, outcome(r).c_str(),
                       r.fault.c_str(), exists(c.out) ? "left behind" : "absent");
          return 1;
        }
        return 0;
      });
      EXPECT_EQ(rc, 0) << "99: no limit set; 1: not error 108 or output left; 125: SIGXFSZ";
    }
    EXPECT_EQ(hashFile(c.damaged), hd);
  }
}

// The damaged file shrinks while the job reads it (cut from the delegate's
// progress message, that is on the worker between two reads): the bytes it
// no longer holds are zeros, as unreadable ones are. The job completes and
// says which bytes they were; cut while writing, the repaired file has the
// layout of the whole file's repair, zeros in place of the lost bytes. (The
// MP4/MOV job copies most samples during its scan: cut while writing, it is
// run with the write after the scan, where the copy is still to come.)
TEST(RobustnessMedia, AFileThatShrinksWhileItIsReadEndsCleanly) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  const std::string dir = vr::test::scratchDir("RobustnessMediaShrinks");
  struct Case {
    const char* name;
    bool aviEngine;
    std::string fixture, ref;
    const char* task;  // the task during which the file is cut
    int progressEvents;  // ... at this many progress messages of that task
    size_t readBlock = 0;  // the MP4/MOV engine's read block, 0 for its default
  } cases[] = {
      {"MP4 during the scan", false, "h264_aac_long.mp4", "h264_aac_ref.mp4", vr::kTaskLocatingForks, 50},
      {"MP4 while writing", false, "h264_aac_long.mp4", "h264_aac_ref.mp4", vr::kTaskWritingForks, 10},
      // Blocks smaller than the file: the bytes past the cut are still to be
      // read when it comes.
      {"MP4 while writing, small read blocks", false, "h264_aac_long.mp4", "h264_aac_ref.mp4",
       vr::kTaskWritingForks, 10, 4096},
      {"MOV with PCM while writing", false, "h264_sowt_long.mov", "h264_sowt_ref.mov", vr::kTaskWritingForks, 3},
      {"AVI during the chunk scan", true, "avi_long.avi", "", vr::kTaskLocatingForks, 1500},
      {"AVI while writing", true, "avi_long.avi", "", vr::kTaskRepairingTheFile, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string damaged = dir + "/" + c.fixture;
    const std::string out = dir + "/out-" + c.fixture;
    std::filesystem::remove(damaged);
    std::filesystem::remove(out);
    std::filesystem::copy_file(vr::test::fixture(c.fixture), damaged);
    const uint64_t size = sizeOf(damaged);
    const bool whileWriting = std::string(c.task) != vr::kTaskLocatingForks;
    // The whole file's repair, for its layout.
    const std::string whole = dir + "/whole-" + c.fixture;
    const JobRun w = c.aviEngine ? runAvi(damaged, whole) : runMp4(vr::test::fixture(c.ref), damaged, whole);
    ASSERT_EQ(w.terminal, "complete");
    bool cut = false, inTask = false;
    int seen = 0;
    std::map<uint64_t, uint64_t> zeros;
    auto arm = [&](ProtocolDelegate& d, const vr::UnreadableRanges& unreadable) {
      d.hook = [&](const ProtocolDelegate::Event& e) {
        if (e.kind == "complete") zeros = unreadable.ranges();
        if (e.kind == "task") {
          inTask = e.text == c.task;
          seen = 0;
        }
        if (cut || !inTask || e.kind != "progress" || ++seen < c.progressEvents) return;
        cut = ::truncate(damaged.c_str(), off_t(size / 4)) == 0;
      };
    };
    const JobRun r = c.aviEngine
                      ? runAvi(damaged, out,
                               [&](RepairFileAvi& engine, ProtocolDelegate& d) { arm(d, engine.unreadableBytes()); })
                      : runMp4(vr::test::fixture(c.ref), damaged, out,
                               [&](RepairFile& engine, ProtocolDelegate& d) {
                                 if (c.readBlock) engine.setReadBlockSize(c.readBlock);
                                 if (whileWriting) engine.setWriteDuringScan(false);
                                 arm(d, engine.unreadableBytes());
                               });
    EXPECT_TRUE(cut) << "the file was cut during the job\n" << sequence(r);
    expectProtocol(r, c.name);
    ASSERT_EQ(r.terminal, "complete") << outcome(r) << "\n" << sequence(r);
    ASSERT_FALSE(zeros.empty()) << "the lost bytes are reported";
    for (const auto& [start, end] : zeros) {
      EXPECT_GE(start, size / 4);
      EXPECT_LE(end, size);
    }
    if (c.aviEngine) {
      EXPECT_EQ(vr::avitest::checkRepairedStructure(readAll(out), nullptr, true), "");
    }
    EXPECT_TRUE(vr::test::probeMedia(out).opened);
    if (whileWriting) {
      const Bytes got = readAll(out), expected = readAll(whole);
      ASSERT_EQ(got.size(), expected.size());
      size_t differing = 0, other = 0;
      for (size_t i = 0; i < got.size(); ++i) {
        differing += got[i] != expected[i] && got[i] == 0;
        other += got[i] != expected[i] && got[i] != 0;
      }
      EXPECT_EQ(other, 0u) << "only bytes made zero differ";
      EXPECT_GT(differing, 0u);
    }
  }
}

// Byte for byte the same repaired file whether the damaged file is read in
// large blocks or one probe at a time (a block size of 1 reads exactly the
// bytes of each probe with a pread of its own; an odd block size moves every
// block boundary), and neither source is touched by any run.
TEST(RobustnessMedia, BufferedReadingGivesTheSameFileAsProbeByProbe) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  const std::string dir = vr::test::scratchDir("RobustnessMediaSameOutput");
  struct Kind {
    const char* name;
    const char* ext;
  } kinds[] = {{"h264_aac", "mp4"}, {"h265_aac", "mp4"}, {"h264_sowt", "mov"}, {"h264_twos", "mov"}, {"h264_only", "m4v"}};
  struct Job {
    std::string ref, damaged;
  };
  // Every kind cut short against its reference; damage in the middle with
  // the damaged file as its own reference.
  std::vector<Job> jobs;
  for (const auto& k : kinds) {
    const std::string base = std::string(k.name) + "_";
    jobs.push_back({vr::test::fixture(base + "ref." + k.ext), vr::test::fixture(base + "trunc." + k.ext)});
  }
  const std::string self = vr::test::fixture("h264_aac_zeroed.mp4");
  jobs.push_back({self, self});
  const size_t blockSizes[] = {1, 4097};
  for (const auto& j : jobs) {
    SCOPED_TRACE(j.damaged + " against " + j.ref);
    const std::string hd = hashFile(j.damaged), hr = hashFile(j.ref);
    const std::string buffered = dir + "/buffered.out";
    std::filesystem::remove(buffered);
    const JobRun a = runMp4(j.ref, j.damaged, buffered);
    expectProtocol(a, j.damaged);
    ASSERT_EQ(a.terminal, "complete") << outcome(a);
    const Bytes expected = readAll(buffered);
    for (size_t block : blockSizes) {
      SCOPED_TRACE("block size " + std::to_string(block));
      const std::string probed = dir + "/probed.out";
      std::filesystem::remove(probed);
      const JobRun b = runMp4(j.ref, j.damaged, probed, [&](RepairFile& e, ProtocolDelegate&) { e.setReadBlockSize(block); });
      EXPECT_EQ(sequence(b), sequence(a)) << "the same messages, progress included";
      const Bytes got = readAll(probed);
      EXPECT_EQ(got.size(), expected.size());
      EXPECT_TRUE(got == expected) << "the repaired files differ";
    }
    EXPECT_EQ(hashFile(j.damaged), hd) << "the damaged file is never modified";
    EXPECT_EQ(hashFile(j.ref), hr) << "the reference file is never modified";
  }

  // The AVI engine: its sliding window against a window of one scan block.
  for (const char* v : {"long", "trunc", "zeroed", "random"}) {
    const std::string damaged = vr::test::fixture(std::string("avi_") + v + ".avi");
    SCOPED_TRACE(damaged);
    const std::string hd = hashFile(damaged);
    const std::string buffered = dir + "/buffered.avi", probed = dir + "/probed.avi";
    const JobRun a = runAvi(damaged, buffered);
    expectProtocol(a, damaged);
    ASSERT_EQ(a.terminal, "complete") << outcome(a);
    const JobRun b = runAvi(damaged, probed, [](RepairFileAvi& e, ProtocolDelegate&) { e.setReadWindowSize(1); });
    EXPECT_EQ(sequence(b), sequence(a));
    EXPECT_TRUE(readAll(probed) == readAll(buffered)) << "the repaired files differ";
    EXPECT_EQ(hashFile(damaged), hd) << "the damaged file is never modified";
  }
}

namespace {

struct Packet {
  uint64_t pos = 0, size = 0;
};

// The largest video packet of a recording, where ffprobe finds it.
Packet largestVideoPacket(const std::string& path) {
  std::string out;
  vr::test::runCommand("ffprobe -v error -select_streams v:0 -show_entries packet=size,pos -of csv=p=0 '" +
                           path + "' 2>/dev/null",
                       &out);
  Packet best;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    Packet p;
    if (std::sscanf(line.c_str(), "%lu,%lu", &p.size, &p.pos) == 2 && p.size > best.size) best = p;
  }
  return best;
}

}  // namespace

// A disk that cannot read one sector of the damaged file, at the start, in
// the middle and at the end of a video sample: the job completes, the sector
// becomes zeros in the repaired file (every size and offset stays true), and
// the tool says which bytes could not be read. The copy meets the fault
// inside a large extent: only the one sector becomes zeros, not the extent.
// Where the sector holds a sample's header the scan cannot see that sample,
// which is then left out; all other samples stay.
TEST(RobustnessMedia, UnreadableSectorsBecomeZerosAndTheRepairCompletes) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  const std::string dir = vr::test::scratchDir("RobustnessMediaUnreadable");
  struct Engine {
    const char* name;
    std::string ref, damaged, ext;
  } engines[] = {
      {"MP4", vr::test::fixture("h264_aac_ref.mp4"), vr::test::fixture("h264_aac_long.mp4"), ".mp4"},
      {"AVI", "", vr::test::fixture("avi_long.avi"), ".avi"},
  };
  for (const auto& e : engines) {
    SCOPED_TRACE(e.name);
    auto args = [&](const std::string& out) {
      return e.ref.empty() ? std::vector<std::string>{e.damaged, out}
                           : std::vector<std::string>{e.ref, e.damaged, out};
    };
    const std::string clean = dir + "/clean" + e.ext;
    std::filesystem::remove(clean);
    const ProgramRun cleanRun = runTool(args(clean));
    ASSERT_EQ(cleanRun.status, 0) << cleanRun.output;
    EXPECT_EQ(cleanRun.output.find("unreadable"), std::string::npos);
    const Bytes expected = readAll(clean);
    const int64_t cleanFrames = vr::test::probeMedia(clean).videoFrames;
    ASSERT_GT(cleanFrames, 100);

    const Packet sample = largestVideoPacket(e.damaged);
    ASSERT_GT(sample.size, 4096u) << "a sample over several sectors";
    const std::string hd = hashFile(e.damaged);
    struct Where {
      const char* name;
      uint64_t byte;  // the sector holding this byte cannot be read
      bool wholeSamples;  // every sample is kept (the sector holds no header)
    } places[] = {
        {"start", sample.pos, false},
        {"middle", sample.pos + sample.size / 2, true},
        {"end", sample.pos + sample.size - 1, false},
    };
    for (const auto& w : places) {
      SCOPED_TRACE(w.name);
      const uint64_t bad = w.byte / 512 * 512;
      const std::string out = dir + "/out-" + w.name + e.ext;
      std::filesystem::remove(out);
      const ProgramRun r =
          runTool(args(out), failingDisk({"VR_READ_FAULT_FILE=" + e.damaged,
                                          "VR_READ_FAULT_RANGES=" + std::to_string(bad) + "-" +
                                              std::to_string(bad + 512)}));
      EXPECT_EQ(r.status, 0) << r.output;
      EXPECT_NE(r.output.find("completed"), std::string::npos) << r.output;
      // Exactly the one sector, once, though the scan and the copy both read it.
      EXPECT_NE(r.output.find("unreadable: 512 bytes in 1 range: [" + std::to_string(bad) + ", " +
                              std::to_string(bad + 512) + ")"),
                std::string::npos)
          << r.output;
      ASSERT_TRUE(exists(out));
      if (e.ref.empty()) {
        EXPECT_EQ(vr::avitest::checkRepairedStructure(readAll(out)), "");
      } else {
        EXPECT_TRUE(mp4check::checkRepairedFile(out).ok);
      }
      const vr::test::MediaInfo info = vr::test::probeMedia(out);
      EXPECT_TRUE(info.opened);
      EXPECT_GE(info.videoFrames, cleanFrames - 2);
      if (w.wholeSamples) {
        // The same file but for the sector's bytes, which are zeros.
        const Bytes got = readAll(out);
        ASSERT_EQ(got.size(), expected.size());
        size_t differing = 0;
        for (size_t i = 0; i < got.size(); ++i) {
          if (got[i] == expected[i]) continue;
          ++differing;
          EXPECT_EQ(got[i], 0) << "byte " << i;
        }
        EXPECT_GT(differing, 0u);
        EXPECT_LE(differing, 512u);
      }
    }
    EXPECT_EQ(hashFile(e.damaged), hd);
  }
}

// The tool under a file size limit that the output reaches: the writes fail
// and the job ends in error 108 with no output, instead of the signal
// ending the program with a half-written file in place.
TEST(RobustnessMedia, TheToolUnderAFileSizeLimitEndsIn108WithoutOutput) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  const std::string dir = vr::test::scratchDir("RobustnessMediaToolFileSizeLimit");
  struct Case {
    const char* name;
    std::vector<std::string> sources;
    std::string out;
  } cases[] = {
      {"MP4 with AAC", {vr::test::fixture("h264_aac_ref.mp4"), vr::test::fixture("h264_aac_long.mp4")},
       dir + "/a.mp4"},
      {"AVI", {vr::test::fixture("avi_long.avi")}, dir + "/c.avi"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.sources;
    args.push_back(c.out);
    std::filesystem::remove(c.out);
    ASSERT_EQ(runTool(args).status, 0);
    const uint64_t size = sizeOf(c.out);
    for (const uint64_t limit : {size / 2, size - 7}) {
      SCOPED_TRACE("limit " + std::to_string(limit) + " of " + std::to_string(size));
      std::filesystem::remove(c.out);
      const ProgramRun r = runTool(args, {}, limit);
      EXPECT_EQ(r.status, 2) << "125: ended by SIGXFSZ\n" << r.output;
      EXPECT_NE(r.output.find("error 108: "), std::string::npos) << r.output;
      EXPECT_FALSE(exists(c.out)) << "a half-written file is left";
    }
  }
}

// Syncs that fail: the repaired file is not known to be on disk, so the job
// ends in error 108 and removes it, for either engine.
TEST(RobustnessMedia, AFailedSyncIs108WithoutOutput) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  const std::string dir = vr::test::scratchDir("RobustnessMediaSyncFails");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {"MP4", {vr::test::fixture("h264_aac_ref.mp4"), vr::test::fixture("h264_aac_long.mp4"), dir + "/a.mp4"},
       dir + "/a.mp4"},
      {"AVI", {vr::test::fixture("avi_long.avi"), dir + "/b.avi"}, dir + "/b.avi"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(c.out);
    const ProgramRun r = runTool(c.args, failingDisk({"VR_SYNC_FAULT=1"}));
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("error 108: "), std::string::npos) << r.output;
    EXPECT_FALSE(exists(c.out));
  }
}

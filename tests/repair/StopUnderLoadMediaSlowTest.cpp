// Stop and pause under load: both engines run on a worker thread over an
// input of about 256 MiB (fixture media repeated, made once per build tree)
// while the test thread raises the pause and stop flags at random moments
// (fixed seed, bounded count). Every job must end as the engines'
// stop and pause rules say: a stop seen during the MP4/MOV scan ends it without a further
// message and without an output; a later one is followed by the attributes
// and the completion; an AVI job stopped early ends in error 107, later with
// the new file's header and no completion, or completes when the stop came
// after its last poll. A pause holds the job in the polled phases, a stop
// raised during a pause is seen only after it, no message comes after the
// job's end and no thread is left behind (the MP4/MOV job's AAC gap search
// workers are busy throughout its scan).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>

#include "media/ByteOrder.h"
#include "repair/mp4/AacGapPool.h"
#include "repair/mp4/RepairFile.h"
#include "repair/avi/RepairFileAvi.h"
#include "repair/RepairTexts.h"
#include "support/MediaCheck.h"
#include "tests/repair/RobustnessSupport.h"

using namespace vr::robust;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint64_t kLargeSize = uint64_t(256) << 20;
// Stop moments lie within the job's expected length, at most this long.
constexpr double kLongestMoment = 3.0;
constexpr int kTrials = 6;
// A stop (or the end of a pause with a stop raised) is seen within this.
constexpr double kStopLatency = 20.0;
// A pause raised in a polled phase holds the job within this.
constexpr double kPauseReach = 3.0;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The fixture repeated to at least kLargeSize bytes, in the build tree; made
// once and kept for later runs.
std::string largeInput(const std::string& fixture) {
  const std::filesystem::path dir = std::filesystem::path(VR_BINARY_DIR) / "robust-large";
  std::filesystem::create_directories(dir);
  const std::string path = (dir / ("large-" + fixture)).string();
  const Bytes unit = readAll(vr::test::fixture(fixture));
  if (unit.empty()) return {};
  const uint64_t copies = (kLargeSize + unit.size() - 1) / unit.size();
  if (sizeOf(path) == copies * unit.size()) return path;
  const std::string tmp = path + ".part";
  {
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return {};
    for (uint64_t i = 0; i < copies; ++i) std::fwrite(unit.data(), 1, unit.size(), f);
    if (std::fclose(f) != 0) return {};
  }
  std::filesystem::rename(tmp, path);
  return path;
}

// One trial's plan: when to pause and for how long, when to stop.
struct Plan {
  double stopAt = 0;
  double pauseAt = -1;  // none when negative
  double pauseFor = 0;
  bool stopWhilePaused = false;
};

struct Engine {
  bool avi = false;
  std::string ref, damaged, out;
};

// Whether a pause raised now must hold the job: the phases that poll the
// pause flag, judged from the messages so far.
bool pausePolledIn(const Engine& e, const std::string& task) {
  if (e.avi) return task == vr::kTaskAnalyzingTheFile || task == vr::kTaskLocatingForks;
  return task == vr::kTaskLocatingForks;
}

// Cheap check of a completed MP4/MOV output of any size: the 64-bit mdat
// header and the movie atom from its end to the end of the file.
std::string mp4Shape(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return "no output";
  uint8_t head[16] = {}, moov[8] = {};
  std::string fault;
  if (std::fread(head, 1, 16, f) != 16) fault = "short output";
  const uint64_t E = vr::be::read64(head + 8);
  if (fault.empty() && (vr::be::read32(head) != 1 || vr::be::read32(head + 4) != vr::be::fourcc("mdat")))
    fault = "no 64-bit mdat header";
  if (fault.empty() && (::fseeko(f, off_t(E), SEEK_SET) != 0 || std::fread(moov, 1, 8, f) != 8))
    fault = "no movie atom at the end of the media data";
  std::fclose(f);
  if (fault.empty() && vr::be::read32(moov + 4) != vr::be::fourcc("moov")) fault = "no movie atom";
  if (fault.empty() && E + vr::be::read32(moov) != sizeOf(path)) fault = "movie atom does not end the file";
  return fault;
}

struct TrialResult {
  bool ended = false;
  double length = 0;  // seconds from start to end
  int lastPercent = 0;
};

TrialResult runTrial(const Engine& e, const Plan& plan, const std::string& label) {
  SCOPED_TRACE(label);
  std::filesystem::remove(e.out);
  const int threadsBefore = threadCount();
  ProtocolDelegate d;
  std::shared_ptr<RepairFile> mp4;
  std::shared_ptr<RepairFileAvi> avi;
  // The pause wait sleeps 2 ms a step here, and says that it waits.
  std::atomic<int> pauseSleeps{0};
  const auto shortSleep = [&pauseSleeps](double) {
    ++pauseSleeps;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  };
  if (e.avi) {
    avi = RepairFileAvi::init();
    avi->setDelegate(&d);
    avi->setSleeper(shortSleep);
  } else {
    mp4 = RepairFile::init();
    mp4->setDelegate(&d);
    mp4->setSleeper(shortSleep);
  }
  auto setStop = [&] { e.avi ? avi->setStopflag(true) : mp4->setStopflag(true); };
  auto setPause = [&](bool v) { e.avi ? avi->setPauseRepairingAVI(v) : mp4->setPauseRepairing(v); };

  std::atomic<bool> done{false};
  const auto start = Clock::now();
  std::thread worker([&] {
    if (e.avi)
      avi->retrieveAudioVideoSamplesForFileAtPath(e.damaged, e.out);
    else
      mp4->repairMOVWithRefFileAtPath(e.ref, e.damaged, e.out);
    d.end();
    done.store(true);
  });
  int mostThreads = 0;
  auto waitUntil = [&](double at) {
    while (!done.load() && seconds(Clock::now() - start) < at) {
      mostThreads = std::max(mostThreads, threadCount());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };

  bool stopRaised = false;
  double stopRaisedAt = 0;
  if (plan.pauseAt >= 0) {
    waitUntil(plan.pauseAt);
    if (!done.load()) {
      const std::string before = d.lastTask();
      setPause(true);
      const double pausedAt = seconds(Clock::now() - start);
      // Until the worker waits in the pause it may finish the step it is in
      // (an AAC search of a gap, say, which polls nothing).
      while (!done.load() && pauseSleeps.load() == 0 && seconds(Clock::now() - start) < pausedAt + kPauseReach)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const bool held = pauseSleeps.load() > 0;
      const size_t n0 = d.size();
      if (plan.stopWhilePaused) {
        setStop();
        stopRaised = true;
      }
      waitUntil(seconds(Clock::now() - start) + plan.pauseFor);
      const std::string after = d.lastTask();
      if (held) {
        // Waiting out a pause, the job sends nothing and sees no stop.
        EXPECT_FALSE(done.load()) << "the job ended during a pause";
        EXPECT_EQ(d.size(), n0) << "messages during a pause in '" << after << "'";
      } else if (pausePolledIn(e, before) && after == before) {
        ADD_FAILURE() << "a pause in '" << before << "' did not hold the job within " << kPauseReach << " s";
      }
      stopRaisedAt = seconds(Clock::now() - start);
      setPause(false);
    }
  }
  if (!stopRaised) {
    waitUntil(plan.stopAt);
    setStop();
    stopRaisedAt = seconds(Clock::now() - start);
  }
  waitUntil(stopRaisedAt + kStopLatency);
  TrialResult result;
  result.ended = done.load();
  if (!result.ended) {
    ADD_FAILURE() << "the job did not end within " << kStopLatency << " s of the stop";
    // A job that never ends cannot be joined; the test process ends with it.
    worker.detach();
    std::fflush(nullptr);
    std::abort();
  }
  worker.join();
  result.length = seconds(Clock::now() - start);
  // The job's thread; an MP4/MOV job with AAC also its gap search workers
  // and their scout, and the writer of its repaired file during the scan,
  // none of which outlives it.
  const int poolThreads = e.avi ? 0 : static_cast<int>(vr::AacGapPool::defaultWorkers()) + 2;
  EXPECT_LE(mostThreads, threadsBefore + 1 + poolThreads) << "the job started more threads than its pool";
  if (!e.avi && label == "calibration") {
    EXPECT_GT(mostThreads, threadsBefore + 1) << "the AAC gap search workers were not busy";
  }
  EXPECT_EQ(threadCount(), threadsBefore) << "a thread was left running";
  const size_t atEnd = d.size();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(d.size(), atEnd) << "messages after the job's end";
  EXPECT_EQ(d.protocolFault(), "");

  // Progress never goes back within a task.
  const auto events = d.events();
  int last = -1;
  std::string task;
  bool writing = false, repairing = false;
  int attributes = 0;
  for (const auto& ev : events) {
    if (ev.kind == "task") {
      task = ev.text;
      last = -1;
      writing = writing || task == vr::kTaskWritingForks;
      repairing = repairing || task == vr::kTaskRepairingTheFile;
    }
    if (ev.kind == "progress") {
      EXPECT_GE(ev.number, last) << "progress went back in '" << task << "'";
      last = ev.number;
      result.lastPercent = ev.number;
    }
    if (ev.kind == "attribute" && writing) ++attributes;
  }
  const std::string terminal = d.terminal();
  if (!e.avi) {
    // MP4/MOV: silent without output, or the whole write and completion.
    if (terminal.empty()) {
      EXPECT_FALSE(writing) << "a stop seen while writing: the write must finish and complete";
      EXPECT_FALSE(exists(e.out)) << "a job stopped in the scan writes nothing";
    } else {
      EXPECT_EQ(terminal, "complete") << "error " << d.errorCode();
      EXPECT_TRUE(writing);
      EXPECT_EQ(attributes, 4) << "the four attributes before the completion";
      EXPECT_EQ(mp4Shape(e.out), "");
    }
  } else {
    if (terminal == "error") {
      EXPECT_EQ(d.errorCode(), 107) << "only a stop in the header analysis gives an error";
      EXPECT_FALSE(repairing);
      EXPECT_FALSE(exists(e.out));
    } else {
      // Stopped in the scan or while copying: the header and indexes are
      // written; or the stop came after the last poll and the job completed.
      EXPECT_TRUE(repairing) << "a stopped AVI job that passed the header analysis writes its header";
      Bytes head(12, 0);
      std::FILE* f = std::fopen(e.out.c_str(), "rb");
      EXPECT_TRUE(f) << "the output holds the header and indexes";
      if (f) {
        EXPECT_EQ(std::fread(head.data(), 1, head.size(), f), head.size());
        std::fclose(f);
      }
      EXPECT_EQ(std::string(head.begin(), head.begin() + 4), "RIFF");
      EXPECT_EQ(std::string(head.begin() + 8, head.end()), "AVI ");
      if (terminal == "complete") {
        EXPECT_EQ(sizeOf(e.out), vr::le::read32(head.data() + 4) + 8u) << "a completed file is whole";
      } else {
        // Stopped before the copying (the header and indexes alone), during
        // it (the video chunks copied to their end, no audio), or after it,
        // before the completion (the whole file).
        const uint64_t size = sizeOf(e.out);
        EXPECT_TRUE(size == avi->baseoffsetforvideo || size == avi->baseoffsetforaudio ||
                    size == vr::le::read32(head.data() + 4) + 8u)
            << "a stopped AVI output of " << size << " bytes; header and indexes end at "
            << avi->baseoffsetforvideo << ", the video chunks at " << avi->baseoffsetforaudio
            << ", the whole file at " << vr::le::read32(head.data() + 4) + 8u;
      }
    }
  }
  std::string kept;
  if (e.avi && terminal.empty() && exists(e.out))
    kept = sizeOf(e.out) == avi->baseoffsetforvideo ? " (header and indexes)" : " (header, indexes and video)";
  std::printf("[ trial    ] %s: stop at %.2f s%s, ended at %.2f s, %s%s%s, progress %d%%\n", label.c_str(),
              stopRaisedAt, plan.pauseAt >= 0 ? (plan.stopWhilePaused ? " (during a pause)" : " (after a pause)") : "",
              result.length, terminal.empty() ? "silent" : terminal.c_str(),
              writing || repairing ? " after writing began" : "", kept.c_str(), result.lastPercent);
  std::filesystem::remove(e.out);
  return result;
}

void stopAtRandomMoments(const Engine& e, uint32_t seed) {
  // The first trial measures: the job is stopped at the longest moment (or
  // ends before it); the others are spread over the part of the job that
  // this run can reach in that time.
  Plan first;
  first.stopAt = kLongestMoment;
  const TrialResult measured = runTrial(e, first, "calibration");
  double reach = kLongestMoment;
  if (measured.length < kLongestMoment) reach = measured.length;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int i = 0; i < kTrials; ++i) {
    Plan p;
    p.stopAt = u(rng) * reach * 1.1;
    if (i % 2 == 1) {
      p.pauseAt = u(rng) * p.stopAt;
      p.pauseFor = 0.1 + 0.2 * u(rng);
      p.stopWhilePaused = i % 4 == 3;
    }
    runTrial(e, p, "trial " + std::to_string(i + 1));
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace

TEST(StopUnderLoadMediaSlow, Mp4JobStoppedAtRandomMoments) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  Engine e;
  e.ref = vr::test::fixture("h264_aac_ref.mp4");
  e.damaged = largeInput("h264_aac_long.mp4");
  ASSERT_FALSE(e.damaged.empty());
  e.out = vr::test::scratchDir("StopUnderLoadMp4") + "/out.mp4";
  const std::string hash = hashFile(e.damaged);
  stopAtRandomMoments(e, 2101);
  EXPECT_EQ(hashFile(e.damaged), hash) << "the damaged file is never modified";
}

TEST(StopUnderLoadMediaSlow, AviJobStoppedAtRandomMoments) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  Engine e;
  e.avi = true;
  e.damaged = largeInput("avi_long.avi");
  ASSERT_FALSE(e.damaged.empty());
  e.out = vr::test::scratchDir("StopUnderLoadAvi") + "/out.avi";
  const std::string hash = hashFile(e.damaged);
  stopAtRandomMoments(e, 2105);
  EXPECT_EQ(hashFile(e.damaged), hash) << "the damaged file is never modified";
}

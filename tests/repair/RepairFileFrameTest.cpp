// The job frame of the MP4/MOV engine: errors, their order, stop and pause.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <fstream>
#include <thread>

#include "repair/RepairError.h"
#include "repair/mp4/RepairFile.h"
#include "support/MediaCheck.h"
#include "support/RecordingDelegate.h"

using vr::test::RecordingDelegate;

namespace {

// Drives the engine with small made-up files and direct calls, so that only the frame around a
// repair is tested: error codes and texts, which check comes first, the attribute messages, the
// flags and the engine's lifetime. No real media is needed, because the jobs end at the file
// checks or at the search for a movie atom. The delegate records what was sent, and the tests
// compare that list and the stop flag, which an ended job leaves raised.
std::string writeFile(const std::string& dir, const std::string& name, const std::string& bytes) {
  std::string path = dir + "/" + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

}  // namespace

TEST(RepairError, CodesAndTexts) {
  struct Case {
    int32_t code;
    const char* text;
  } cases[] = {
      {101, "No Sample Found"},
      {102, "Invalid Healthy File"},
      {103, "Codec Not Supported"},
      {104, "Corrupt File Does not Exist or Unreadbale"},
      {105, "Healthy File Does not Exist or Unreadbale"},
      {106, "Header is Corrupted"},
      {107, "Can not repair this file.."},
      {108, "Can not write repaired file"},
  };
  // The texts are compared character for character, and make() must carry the same text under the
  // key "Error reason".
  for (const auto& c : cases) {
    EXPECT_STREQ(vr::repairErrorText(c.code), c.text) << c.code;
    RepairError e = RepairError::make(c.code, vr::repairErrorText(c.code));
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.userInfo.at("Error reason"), c.text);
    EXPECT_EQ(e.domain, vr::repairErrorDomain());
    EXPECT_FALSE(e.domain.empty());
  }
}

TEST(RepairFileFrame, MissingFilesReport105Before104) {
  std::string dir = vr::test::scratchDir("MissingFiles");
  // The content does not matter, as these jobs end before the file is parsed.
  std::string present = writeFile(dir, "present.mp4", std::string(64, '\0'));
  // The first row has both files missing and so fixes the order of the two checks. A directory
  // exists and can be opened for reading, so existence alone is not enough to pass.
  struct Case {
    std::string ref, corrupt;
    int32_t code;
  } cases[] = {
      {dir + "/nope-ref.mp4", dir + "/nope-corrupt.mp4", 105},  // reference tested first
      {dir + "/nope-ref.mp4", present, 105},
      {present, dir + "/nope-corrupt.mp4", 104},
      {dir, present, 105},  // a directory is not a readable file
      {present, dir, 104},
  };
  for (const auto& c : cases) {
    RecordingDelegate d;
    auto engine = RepairFile::init();
    engine->setDelegate(&d);
    engine->repairMOVWithRefFileAtPath(c.ref, c.corrupt, dir + "/out.mov");
    // A single error and no task message: the checks come before any work is announced.
    EXPECT_EQ(d.kinds(), std::vector<std::string>{"error"}) << c.ref << " " << c.corrupt;
    EXPECT_EQ(d.errorCode(), c.code);
    EXPECT_TRUE(engine->stopflag());
  }
}

TEST(RepairFileFrame, UnreadableFileIs104) {
  std::string dir = vr::test::scratchDir("Unreadable");
  std::string ref = writeFile(dir, "ref.mp4", "x");
  std::string bad = writeFile(dir, "bad.mp4", "x");
  ::chmod(bad.c_str(), 0);
  // Returns the code instead of checking it, so the same job can run here or in a child process,
  // whose test failures would not reach the parent.
  auto run = [&] {
    RecordingDelegate d;
    auto engine = RepairFile::init();
    engine->setDelegate(&d);
    engine->repairMOVWithRefFileAtPath(ref, bad, dir + "/out.mov");
    return d.errorCode();
  };
  // Permission bits hold for ordinary users, so the job can run directly in this process.
  if (::geteuid() != 0) {
    EXPECT_EQ(run(), 104);
    return;
  }
  // Root reads every file: run the job as an unprivileged user instead.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group must be changed first: once the user id is dropped, the process no longer has the
    // right to change its group. The child leaves through _exit, so it neither goes on with the
    // remaining tests nor flushes output buffers copied from the parent.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    ::_exit(run() == 104 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Tells a normal exit from a crash, for which the exit status would have no meaning.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: could not drop privileges; 1: not error 104";
}

// Neither file holds a movie atom, and the paths decide the outcome: the same path twice leads to
// a request for a reference, while a separate reference without the atom is the error 102.
TEST(RepairFileFrame, NoMovieAtomAsksForReferenceOnlyWhenSamePath) {
  std::string dir = vr::test::scratchDir("NoMoov");
  std::string junk = writeFile(dir, "junk.mp4", std::string(4096, 'j'));
  std::string other = writeFile(dir, "other.mp4", std::string(4096, 'k'));
  {
    RecordingDelegate d;
    auto engine = RepairFile::init();
    engine->setDelegate(&d);
    engine->repairMOVWithRefFileAtPath(junk, junk, dir + "/out.mov");
    EXPECT_EQ(d.kinds(), (std::vector<std::string>{"task", "reference"}));
    EXPECT_TRUE(engine->stopflag());
  }
  {
    RecordingDelegate d;
    auto engine = RepairFile::init();
    engine->setDelegate(&d);
    engine->repairMOVWithRefFileAtPath(other, junk, dir + "/out.mov");
    EXPECT_EQ(d.kinds(), (std::vector<std::string>{"task", "error"}));
    EXPECT_EQ(d.errorCode(), 102);
    EXPECT_EQ(d.count("complete"), 0);
  }
}

TEST(RepairFileFrame, AttributesInOrderWithFormats) {
  RecordingDelegate d;
  auto engine = RepairFile::init();
  engine->setDelegate(&d);
  // Any code other than 1001 and 1002 gives "Unknown"; 1003 shows that this holds for a nonzero
  // code too.
  struct Case {
    uint64_t codec;
    const char* name;
  } cases[] = {{1001, "AVC1"}, {1002, "HVC1"}, {0, "Unknown"}, {1003, "Unknown"}};
  for (const auto& c : cases) {
    RecordingDelegate rd;
    engine->setDelegate(&rd);
    // The frame rate is sent with two decimals, so 29.97002997 becomes "29.97", while the duration
    // text passes through unchanged.
    engine->sendInfoToUIVideoCodec(c.codec, 29.97002997, 2, "00:01:02");
    auto ev = rd.events();
    ASSERT_EQ(ev.size(), 4u);
    EXPECT_EQ(ev[0].a, "video");
    EXPECT_EQ(ev[0].b, c.name);
    EXPECT_EQ(ev[1].a, "fps");
    EXPECT_EQ(ev[1].b, "29.97");
    EXPECT_EQ(ev[2].a, "track");
    EXPECT_EQ(ev[2].b, "2");
    EXPECT_EQ(ev[3].a, "duration");
    EXPECT_EQ(ev[3].b, "00:01:02");
  }
}

TEST(RepairFileFrame, PauseWaitPollsInOneSecondStepsWithInjectedSleeper) {
  auto engine = RepairFile::init();
  std::atomic<int> sleeps{0};
  std::vector<double> steps;
  // Replaces the real sleep and lifts the pause from inside the third call. The wait looks at the
  // flag again after each sleep, so it ends after exactly three steps. Without this the wait would
  // not end, as no other thread clears the flag.
  engine->setSleeper([&](double s) {
    steps.push_back(s);
    if (++sleeps == 3) engine->setPauseRepairing(false);
  });
  engine->setPauseRepairing(true);
  engine->waitWhilePaused();
  EXPECT_EQ(sleeps.load(), 3);
  for (double s : steps) EXPECT_DOUBLE_EQ(s, 1.0);
  EXPECT_FALSE(engine->pauseRepairing());
}

// A fresh engine's flags are down: the end of the job after its scan runs
// without a pause wait and reports 101 when nothing was found. A stop raised
// before that point stays raised and ends the job without a message; a raised
// pause is waited out in 1 s steps until lowered.
TEST(RepairFileFrame, FlagsStartFalseAndStopStaysRaised) {
  struct Case {
    const char* what;
    bool stop, pause;
    std::vector<std::string> kinds;
    int sleeps;
  } cases[] = {
      {"fresh engine", false, false, {"error"}, 0},
      {"stop raised", true, false, {}, 0},
      {"pause raised, lowered on the third sleep", false, true, {"error"}, 3},
  };
  const std::string dir = vr::test::scratchDir("Flags");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingDelegate d;
    auto engine = RepairFile::init();
    engine->setDelegate(&d);
    int sleeps = 0;
    engine->setSleeper([&](double) {
      if (++sleeps == 3 || sleeps > 10) engine->setPauseRepairing(false);
    });
    if (c.stop) engine->setStopflag(true);
    if (c.pause) engine->setPauseRepairing(true);
    engine->continueAfterScan(dir + "/damaged.mp4", dir + "/out.mp4");
    EXPECT_EQ(d.kinds(), c.kinds);
    if (!c.kinds.empty()) {
      EXPECT_EQ(d.errorCode(), 101);
    }
    EXPECT_EQ(sleeps, c.sleeps);
    // Raised by the engine after its error, or kept from the caller.
    EXPECT_EQ(engine->stopflag(), true);
    EXPECT_FALSE(engine->pauseRepairing());
  }
}

// The caller holds the only owner of the engine and lets go of it while the
// job runs (blocked in its first delegate message): the job keeps the engine
// alive until it returns, and then it goes away.
TEST(RepairFileFrame, EngineStaysAliveUntilTheJobReturns) {
  std::string dir = vr::test::scratchDir("KeepAlive");

  class BlockingDelegate : public RecordingDelegate {
   public:
    void repairFileDidFailWithError(const RepairError& e) override {
      RecordingDelegate::repairFileDidFailWithError(e);
      std::unique_lock l(m);
      inside = true;
      cv.notify_all();
      cv.wait(l, [this] { return released; });
    }
    std::mutex m;
    std::condition_variable cv;
    bool inside = false, released = false;
  } d;

  auto engine = RepairFile::init();
  engine->setDelegate(&d);
  std::weak_ptr<RepairFile> weak = engine;
  RepairFile* job = engine.get();  // the worker holds no owner of its own
  std::thread worker([job, dir] {
    job->repairMOVWithRefFileAtPath(dir + "/missing", dir + "/missing", dir + "/out.mov");
  });
  {
    std::unique_lock l(d.m);
    d.cv.wait(l, [&] { return d.inside; });
  }
  engine.reset();  // the controller lets go while the job runs
  const bool aliveWhileRunning = !weak.expired();
  {
    std::lock_guard l(d.m);
    d.released = true;
  }
  d.cv.notify_all();
  worker.join();
  EXPECT_TRUE(aliveWhileRunning);
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(d.errorCode(), 105);
}

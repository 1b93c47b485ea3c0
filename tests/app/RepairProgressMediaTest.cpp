// The percent the repairing page shows, as the engine reports it, on a
// recording with a large region of random bytes inside: it keeps moving
// through the whole job (the walk over the bytes, the search of their audio,
// the writing) and never stands still while a large part of the work is
// done. Work is measured in bytes the job's own thread read, never in time:
// the threads that look ahead of it for the audio gaps (the scout's walk, the
// workers' searches) read beside it at a pace of their own, and counted in,
// the scout racing ahead over the random bytes, or walking on behind the
// scan, took 7 to 18 % of all the reading between two percents.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "repair/mp4/RepairFile.h"
#include "repair/RepairFileDelegate.h"
#include "repair/RepairTexts.h"
#include "support/MediaCheck.h"

namespace {

// Bytes the thread `tid` of this process has read so far.
uint64_t bytesRead(pid_t tid) {
  std::ifstream io("/proc/self/task/" + std::to_string(tid) + "/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

struct ProgressRecorder : RepairFileDelegate {
  struct Step {
    std::string task;
    int32_t percent;
    uint64_t read;
  };
  std::mutex m;
  const pid_t job = gettid();  // the thread the job runs on
  std::vector<Step> steps;
  std::string task;
  bool completed = false;
  void moveBackToSelectReferenceFile() override {}
  void repairFileDidStartPerformingTask(const std::string& t) override {
    std::lock_guard l(m);
    task = t;
    steps.push_back({t, -1, bytesRead(job)});
  }
  void repairFileCurrentTaskProgress(int32_t percent) override {
    std::lock_guard l(m);
    steps.push_back({task, percent, bytesRead(job)});
  }
  void repairFileDidFailWithError(const RepairError&) override {}
  void repairFileDidComplete() override {
    std::lock_guard l(m);
    completed = true;
    steps.push_back({"end", -1, bytesRead(job)});
  }
  void repairFileAttribute(const std::string&, const std::string&) override {}
};

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST(AppRepairProgressMedia, ThePercentKeepsMovingThroughARegionOfRandomBytes) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  const std::string dir = vr::test::scratchDir("app_repair_progress");
  // The recording with 24 MiB of random bytes in the middle of its media
  // data: the walk passes over them quickly, the search for the audio
  // between the video before and after them takes most of the job.
  const std::string recording = readAll(vr::test::fixture("h264_aac_long.mp4"));
  ASSERT_GT(recording.size(), 100000u);
  std::string noise(24u << 20, '\0');
  std::mt19937 rng(30);
  for (char& c : noise) c = static_cast<char>(rng());
  const std::string damaged = dir + "/damaged.mp4";
  {
    std::ofstream out(damaged, std::ios::binary);
    const size_t middle = recording.size() / 2;
    out << recording.substr(0, middle) << noise << recording.substr(middle);
  }
  const std::string reference = vr::test::fixture("h264_aac_ref.mp4");
  struct Case {
    const char* name;
    int workers;  // the gap search workers (-1: the machine's default, as the application)
  } cases[] = {{"the application's gap search workers", -1}, {"the scan's own thread", 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ProgressRecorder d;
    auto engine = RepairFile::init();
    engine->setDelegate(&d);
    engine->setAacWorkers(k.workers);
    // The copy thread of the file written during the scan reads ahead in
    // large steps of its own: its reading would blur the measure.
    engine->setWriteDuringScan(false);
    const std::string out = dir + "/repaired-" + std::to_string(k.workers + 1) + ".mp4";
    std::remove(out.c_str());
    const uint64_t start = bytesRead(d.job);
    engine->repairMOVWithRefFileAtPath(reference, damaged, out);
    ASSERT_TRUE(d.completed);
    const uint64_t total = d.steps.back().read - start;
    ASSERT_GT(total, uint64_t{40} << 20) << "the walk and the audio search each read the random bytes";
    // Between two messages (a percent or a new task) never more than a
    // sixteenth of all the job's reading (where the percent stood at 99
    // while the audio of the random bytes was searched, that was a third to
    // a half; it is about 1 % now).
    uint64_t widest = 0;
    std::string where;
    uint64_t last = start;
    for (const auto& s : d.steps) {
      if (s.read - last > widest) {
        widest = s.read - last;
        where = s.task + " " + std::to_string(s.percent);
      }
      last = s.read;
    }
    EXPECT_LT(widest, total / 16) << widest << " of " << total << " bytes read before \"" << where << "\"";
    // The scan's percent runs up one step at a time, each value once.
    std::vector<int32_t> scan;
    for (const auto& s : d.steps)
      if (s.task == vr::kTaskLocatingForks && s.percent >= 0) scan.push_back(s.percent);
    ASSERT_FALSE(scan.empty());
    for (size_t i = 0; i < scan.size(); ++i) EXPECT_EQ(scan[i], static_cast<int32_t>(i));
    EXPECT_GE(scan.back(), 95);
    EXPECT_GT(vr::test::probeMedia(out).videoFrames, 100);
  }
}

// The real AVI engine behind the controller: a job that is stopped and left
// behind by the main-screen reset, which removes the temporary repaired
// file, never makes that file again while it runs on.

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/platform/TabView.h"
#include "repair/avi/RepairFileAvi.h"
#include "tests/app/support/ControllerHarness.h"
#include "tests/repair/avi/AviTestSupport.h"

namespace fs = std::filesystem;

namespace {

// Passes every message on to the controller's delegate; holds the worker at
// the start of the chunk scan until the test lets it go.
class ScanGate : public RepairFileDelegate {
 public:
  explicit ScanGate(RepairFileDelegate* next) : next_(next) {}

  void moveBackToSelectReferenceFile() override { next_->moveBackToSelectReferenceFile(); }
  void repairFileDidStartPerformingTask(const std::string& t) override {
    next_->repairFileDidStartPerformingTask(t);
  }
  void repairFileCurrentTaskProgress(int32_t p) override {
    next_->repairFileCurrentTaskProgress(p);
    if (p != 50) return;
    std::unique_lock<std::mutex> lock(m_);
    atScan_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return released_; });
  }
  void repairFileDidFailWithError(const RepairError& e) override { next_->repairFileDidFailWithError(e); }
  void repairFileDidComplete() override { next_->repairFileDidComplete(); }
  void repairFileAttribute(const std::string& k, const std::string& v) override {
    next_->repairFileAttribute(k, v);
  }

  void waitForScan() {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [this] { return atScan_; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(m_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  RepairFileDelegate* next_;
  std::mutex m_;
  std::condition_variable cv_;
  bool atScan_ = false;
  bool released_ = false;
};

}  // namespace

TEST(AppAviReset, AJobStoppedAndLeftBehindByTheResetMakesNoFile) {
  vr::test::ControllerHarness h("avi_reset");
  h.fakes.background.hold = true;  // the test starts the job itself
  h.load();
  auto& c = h.c();
  c.window->show();
  vr::avitest::AviFileBuilder b;
  for (uint32_t i = 0; i < 30; ++i) {
    b.chunk("00dc", 100 + i);
    b.chunk("01wb", 64);
  }
  const std::string damaged = h.dir + "/damaged clip.avi";
  vr::test::writeAll(damaged, b.finish());

  c.openFinderWindow();
  h.fakes.panels.answerOpen(vr::kPanelOK, {damaged});
  ASSERT_TRUE(c.aviFile);
  ASSERT_TRUE(c.repairedFilePath);
  const std::string temporary = *c.repairedFilePath;
  c.repair();
  ASSERT_EQ(h.fakes.background.held.size(), 1u);
  const std::shared_ptr<RepairFileAvi> engine = c.repairAviEngine();
  ASSERT_TRUE(engine);
  ScanGate gate(engine->delegate());
  engine->setDelegate(&gate);
  std::thread worker(std::move(h.fakes.background.held.front()));
  h.fakes.background.held.clear();

  // The job has found the headers; the user stops it and goes back to the
  // main screen, which removes the temporary file.
  gate.waitForScan();
  c.stopProgress();
  c.stopRepairOk();
  c.repairAbortedOk();
  EXPECT_EQ(c.tabview->selectedIdentifier(), "mainTab");
  EXPECT_FALSE(fs::exists(temporary));

  // The job sees the stop and writes what a stopped job writes.
  gate.release();
  worker.join();
  h.fakes.mainQueue.drain();
  EXPECT_TRUE(engine->stopflag());
  EXPECT_FALSE(fs::exists(temporary)) << "the job left behind made the temporary file again";
  EXPECT_TRUE(fs::is_empty(h.dir + "/cache")) << "no file is left in the cache folder";
}

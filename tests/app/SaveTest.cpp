// Preview and save on real temporary files; the copy runs on
// a real worker thread, its interface updates through the recorded main
// queue.

#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/AppTexts.h"
#include "app/controls/HoverButton.h"
#include "app/controls/WhiteLabelButton.h"
#include "app/platform/AnimatedImageView.h"
#include "app/platform/ProgressIndicator.h"
#include "app/platform/TabView.h"
#include "repair/mp4/RepairFile.h"
#include "tests/app/support/ControllerHarness.h"

namespace fs = std::filesystem;
using vr::test::ControllerHarness;

namespace {

std::string patterned(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  return s;
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A controller on the details page of a finished MOV repair whose
// temporary repaired file holds `size` bytes.
struct SaveHarness : ControllerHarness {
  SaveHarness(const std::string& name, size_t size) : ControllerHarness(name) {
    load();
    c().window->show();
    c().freeSpaceQuery = [this](const std::string&) { return freeSpace; };
    c().setSaveSleeper([this](double s) {
      sleeps.fetch_add(1);
      EXPECT_DOUBLE_EQ(s, 2.0);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    c().movFile = true;
    c().repairedFilePath = c().getRepairedFilePathFor("mov");
    content = patterned(size);
    writeFile(*c().repairedFilePath, content);
    c().tabview->selectTabViewItemWithIdentifier("repairingTab");
    c().tabview->selectNextTabViewItem();  // the details page
    target = dir + "/out/My Repaired";
    fs::create_directories(dir + "/out");
  }
  void chooseTarget() {
    c().save();
    fakes.panels.answerSave(vr::kPanelOK, target);
  }
  // Waits for the copy and runs what it posted, recording the percent texts.
  std::vector<std::string> finish() {
    fakes.background.joinAll();
    std::vector<std::string> percents;
    while (fakes.mainQueue.drainOne()) {
      const std::string p = c().savingPercentage->text().toStdString();
      if (percents.empty() || percents.back() != p) percents.push_back(p);
    }
    return percents;
  }

  std::optional<uint64_t> freeSpace = uint64_t(1) << 40;
  std::atomic<int> sleeps{0};
  std::string content;
  std::string target;
};

}  // namespace

TEST(AppSave, CopiesInKibChunksWithProgress) {
  struct Case {
    size_t size;
    double chunks;
    std::vector<std::string> percents;
  };
  const Case cases[] = {
      {0, 0, {"0%", "100%"}},
      {1024, 1, {"0%", "100%"}},
      {1025, 2, {"0%", "50%", "100%"}},
      {3000, 3, {"0%", "33%", "66%", "100%"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.size);
    SaveHarness h("save_sizes", k.size);
    auto& c = h.c();
    h.chooseTarget();
    const vr::SavePanelOptions& o = h.fakes.panels.saveOptions.at(0);
    EXPECT_EQ(o.prompt, "Save");
    EXPECT_EQ(o.nameFieldStringValue, "Repaired");
    EXPECT_TRUE(o.canCreateDirectories);
    EXPECT_FALSE(o.showsHiddenFiles);
    EXPECT_EQ(o.directory, h.fakes.folders.home);

    const std::string dest = h.target + "/repaired.mov";
    EXPECT_EQ(c.savepath.value_or(""), dest);
    EXPECT_TRUE(c.savingProgress());
    EXPECT_DOUBLE_EQ(c.saveProgressBarr->maxValue(), k.chunks);
    EXPECT_TRUE(fs::is_directory(h.target));

    EXPECT_EQ(h.finish(), k.percents);
    EXPECT_EQ(c.tabview->selectedIdentifier(), "savingTab");
    EXPECT_EQ(c.upperBoxField->text(), "Saving Repaired Video File");
    EXPECT_EQ(c.savingNotification->text(), "Saving File...");
    EXPECT_EQ(c.destinationPath->text(), QString::fromStdString("Destination Path:" + dest));
    EXPECT_FALSE(c.savingProgress());
    EXPECT_FALSE(c.savingAnimation->animates());
    EXPECT_DOUBLE_EQ(c.saveProgressBarr->doubleValue(), k.chunks > 0 ? k.chunks - 1 : 0);
    EXPECT_TRUE(h.fakes.dialogs.isShown(c.savecompletedwindow));
    EXPECT_EQ(readFile(dest), h.content);

    c.saveCompletedOk();
    ASSERT_EQ(h.fakes.workspace.revealed.size(), 1u);
    EXPECT_EQ(h.fakes.workspace.revealed[0], dest);
    EXPECT_EQ(c.tabview->selectedIdentifier(), "mainTab");
    EXPECT_FALSE(fs::exists(*c.repairedFilePath));  // the reset deleted it
    EXPECT_TRUE(fs::exists(dest));
  }
}

TEST(AppSave, FreeSpaceEqualToTheSizeIsRefused) {
  for (std::optional<uint64_t> free : {std::optional<uint64_t>(1500), std::optional<uint64_t>(100),
                                       std::optional<uint64_t>()}) {
    SaveHarness h("save_space", 1500);
    h.freeSpace = free;
    h.chooseTarget();
    ASSERT_EQ(h.fakes.alerts.shown.size(), 1u);
    EXPECT_EQ(h.fakes.alerts.shown[0].title, "! Not enough free disk space");
    EXPECT_EQ(h.fakes.alerts.shown[0].message,
              "The volume you have chosen to save data does not have enough free space to save the repaired file.");
    EXPECT_EQ(h.fakes.background.submitted, 0);
    EXPECT_FALSE(fs::exists(h.target + "/repaired.mov"));
    EXPECT_TRUE(fs::is_directory(h.target));  // the new folder stays
    EXPECT_FALSE(h.c().savingProgress());
  }
}

TEST(AppSave, ParentNotWritableAndCancelledPanel) {
  SaveHarness h("save_parent", 10);
  h.target = h.dir + "/no such folder/Repaired";
  h.chooseTarget();
  ASSERT_EQ(h.fakes.alerts.shown.size(), 1u);
  EXPECT_EQ(h.fakes.alerts.shown[0].title, "! Disk is not writable");
  EXPECT_EQ(h.fakes.alerts.shown[0].message, "The volume you have chosen to save data is not supported.");
  EXPECT_FALSE(fs::exists(h.target));

  h.c().save();
  h.fakes.panels.answerSave(vr::kPanelCancel, h.dir + "/out/x");
  EXPECT_EQ(h.fakes.alerts.shown.size(), 1u);
  EXPECT_FALSE(fs::exists(h.dir + "/out/x"));
}

TEST(AppSave, AnExistingFolderIsUsedButAnExistingCopyIsNeverOverwritten) {
  SaveHarness h("save_existing", 2000);
  fs::create_directories(h.target);
  writeFile(h.target + "/other.txt", "keep");
  writeFile(h.target + "/repaired.mov", "precious");
  h.chooseTarget();
  ASSERT_EQ(h.fakes.alerts.shown.size(), 1u);
  EXPECT_EQ(h.fakes.alerts.shown[0].title, "! File already exists");
  EXPECT_EQ(readFile(h.target + "/repaired.mov"), "precious");
  EXPECT_EQ(h.fakes.background.submitted, 0);
  EXPECT_FALSE(h.c().savingProgress());

  // Without the old copy the existing folder takes the new one.
  fs::remove(h.target + "/repaired.mov");
  h.chooseTarget();
  h.finish();
  EXPECT_EQ(readFile(h.target + "/repaired.mov"), h.content);
  EXPECT_EQ(readFile(h.target + "/other.txt"), "keep");
}

TEST(AppSave, StopThenOkDeletesThePartialCopyAndKeepsTheRepair) {
  SaveHarness h("save_stop", 5000);
  auto& c = h.c();
  h.fakes.background.hold = true;
  h.chooseTarget();
  ASSERT_EQ(h.fakes.background.held.size(), 1u);
  h.fakes.mainQueue.drain();  // the saving page
  ASSERT_EQ(c.tabview->selectedIdentifier(), "savingTab");
  const std::string dest = h.target + "/repaired.mov";
  writeFile(h.target + "/neighbour.txt", "stays");

  c.stopSaving();
  EXPECT_TRUE(c.pauseSaving());
  EXPECT_FALSE(c.savingAnimation->animates());
  EXPECT_TRUE(h.fakes.dialogs.isShown(c.stopsavingwindow));
  // The copy starts while paused: it waits in 2 s polls.
  std::thread copy(h.fakes.background.held[0]);
  while (h.sleeps.load() < 3) std::this_thread::yield();
  EXPECT_TRUE(c.savingProgress());
  EXPECT_FALSE(c.window->close());  // the close guard holds during a save

  c.stopSavingOk();
  copy.join();
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_TRUE(fs::exists(h.target + "/neighbour.txt"));
  EXPECT_TRUE(fs::is_directory(h.target));
  EXPECT_FALSE(c.savingProgress());
  EXPECT_FALSE(c.pauseSaving());
  EXPECT_FALSE(h.fakes.dialogs.isShown(c.stopsavingwindow));
  h.fakes.mainQueue.drain();
  EXPECT_FALSE(h.fakes.dialogs.isShown(c.savecompletedwindow));  // a stopped save never completes
  // The repair is not lost: its details page is back with Save enabled.
  EXPECT_EQ(readFile(*c.repairedFilePath), h.content);
  EXPECT_EQ(c.tabview->selectedIdentifier(), "detailsTab");
  EXPECT_EQ(c.upperBoxField->text(), "Repaired Video File Details");
  EXPECT_TRUE(c.saveBtn->isEnabled());
  EXPECT_TRUE(c.prewTabHomeBtn->isEnabled());
  EXPECT_TRUE(c.homeBtn->isEnabled());

  // Saving again into the same folder works.
  h.fakes.background.hold = false;
  c.saveBtn->click();
  h.fakes.panels.answerSave(vr::kPanelOK, h.target);
  h.finish();
  EXPECT_TRUE(h.fakes.dialogs.isShown(c.savecompletedwindow));
  EXPECT_EQ(readFile(dest), h.content);
}

TEST(AppSave, AStoppedOrFailedSaveTakesOutTheFolderItMadeWhenEmpty) {
  struct Case {
    const char* name;
    bool folderThereBefore;
    bool fail;  // the copy fails instead of being stopped
    bool folderStays;
  };
  const Case cases[] = {
      {"stopped, folder made by the save", false, false, false},
      {"stopped, folder there before", true, false, true},
      {"failed, folder made by the save", false, true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SaveHarness h("save_stop_folder", 5000);
    auto& c = h.c();
    if (k.folderThereBefore) fs::create_directories(h.target);
    if (k.fail) {
      const std::string source = h.dir + "/a folder.mov";
      fs::create_directories(source);
      c.repairedFilePath = source;
      h.chooseTarget();
      h.finish();
      ASSERT_EQ(h.fakes.alerts.shown.size(), 1u);
    } else {
      h.fakes.background.hold = true;
      h.chooseTarget();
      ASSERT_EQ(h.fakes.background.held.size(), 1u);
      h.fakes.mainQueue.drain();
      ASSERT_TRUE(fs::exists(h.target + "/repaired.mov"));
      c.stopSaving();
      c.stopSavingOk();
      h.fakes.background.held[0]();
      h.fakes.mainQueue.drain();
    }
    EXPECT_FALSE(fs::exists(h.target + "/repaired.mov"));
    EXPECT_EQ(fs::is_directory(h.target), k.folderStays);
    EXPECT_TRUE(fs::is_directory(h.dir + "/out"));  // never the folder above it
    EXPECT_EQ(c.tabview->selectedIdentifier(), "detailsTab");
  }
}

TEST(AppSave, ACopyThatFinishesWhileTheStopQuestionIsOpenIsKept) {
  SaveHarness h("save_stop_late", 3000);
  auto& c = h.c();
  h.fakes.background.hold = true;
  h.chooseTarget();
  const std::string dest = h.target + "/repaired.mov";
  // The copy finishes; its completion waits on the main queue while the
  // user asks to stop.
  h.fakes.background.held[0]();
  c.stopSaving();
  ASSERT_TRUE(h.fakes.dialogs.isShown(c.stopsavingwindow));
  h.fakes.mainQueue.drain();
  EXPECT_FALSE(h.fakes.dialogs.isShown(c.stopsavingwindow));
  EXPECT_TRUE(h.fakes.dialogs.isShown(c.savecompletedwindow));
  EXPECT_EQ(c.saveCompletedText->text(), "The copy finished before it could be stopped. The saved file is kept.");
  EXPECT_FALSE(c.pauseSaving());
  // A confirmation that still arrives deletes nothing.
  c.stopSavingOk();
  EXPECT_EQ(readFile(dest), h.content);
  EXPECT_TRUE(h.fakes.dialogs.isShown(c.savecompletedwindow));
  c.saveCompletedOk();
  EXPECT_EQ(readFile(dest), h.content);

  // The next save's completion says only that it completed.
  SaveHarness plain("save_plain", 10);
  plain.chooseTarget();
  plain.finish();
  EXPECT_EQ(plain.c().saveCompletedText->text(), "Save completed");
}

TEST(AppSave, ElapsedTimeCountsTheSaveWithoutItsPauses) {
  SaveHarness h("save_clock", 3000);
  auto& c = h.c();
  c.timerCount = 3723;  // the repair's own clock stood at 01:02:03
  // Every reading of the clock is one second later; a pause's sleep lasts
  // 1000 s.
  std::mutex m;
  double now = 100;
  c.saveClock = [&]() {
    std::lock_guard<std::mutex> lock(m);
    return now += 1;
  };
  c.setSaveSleeper([&](double) {
    std::lock_guard<std::mutex> lock(m);
    now += 1000;
    h.fakes.mainQueue.post([&c]() { c.continueSaving(); });
    c.setPauseSaving(false);
  });
  h.fakes.background.hold = true;
  h.chooseTarget();
  c.stopSaving();  // paused from the first chunk on
  h.fakes.background.held[0]();
  std::vector<QString> shown;
  while (h.fakes.mainQueue.drainOne()) {
    if (shown.empty() || shown.back() != c.savingElapsedTime->text()) shown.push_back(c.savingElapsedTime->text());
  }
  ASSERT_TRUE(h.fakes.dialogs.isShown(c.savecompletedwindow));
  ASSERT_GE(shown.size(), 3u);
  EXPECT_EQ(shown.front(), "00:00:00");
  for (size_t i = 1; i < shown.size(); ++i) {
    EXPECT_NE(shown[i], "01:02:03");
    EXPECT_GT(shown[i], shown[i - 1]);  // fixed-width texts order as times
    EXPECT_LT(shown[i], "00:16:40");    // the 1000 s pause is not counted
  }
}

TEST(AppSave, ContinueSavingResumesTheCopy) {
  SaveHarness h("save_continue", 4096);
  auto& c = h.c();
  h.fakes.background.hold = true;
  h.chooseTarget();
  c.stopSaving();
  std::thread copy(h.fakes.background.held[0]);
  while (h.sleeps.load() < 2) std::this_thread::yield();
  c.continueSaving();
  EXPECT_TRUE(c.savingAnimation->animates());
  EXPECT_FALSE(h.fakes.dialogs.isShown(c.stopsavingwindow));
  copy.join();
  while (h.fakes.mainQueue.drainOne()) {
  }
  EXPECT_TRUE(h.fakes.dialogs.isShown(c.savecompletedwindow));
  EXPECT_EQ(readFile(h.target + "/repaired.mov"), h.content);
}

TEST(AppSave, AFailedCopyIsReportedAndKeepsTheTemporaryFile) {
  SaveHarness h("save_fail", 100);
  auto& c = h.c();
  // A source that can be opened but not read as a file.
  const std::string source = h.dir + "/a folder.mov";
  fs::create_directories(source);
  c.repairedFilePath = source;
  h.chooseTarget();
  h.finish();
  EXPECT_FALSE(h.fakes.dialogs.isShown(c.savecompletedwindow));
  ASSERT_EQ(h.fakes.alerts.shown.size(), 1u);
  EXPECT_EQ(h.fakes.alerts.shown[0].title, "! Saving failed");
  EXPECT_FALSE(fs::exists(h.target + "/repaired.mov"));
  EXPECT_TRUE(fs::exists(source));
  EXPECT_FALSE(c.savingProgress());
  EXPECT_EQ(c.tabview->selectedIdentifier(), "detailsTab");
  EXPECT_TRUE(c.prewTabHomeBtn->isEnabled());
}

TEST(AppPreview, PlayerOnPathOrTheAlertsTwoWays) {
  {
    SaveHarness h("preview_vlc", 10);
    h.fakes.workspace.programs["vlc"] = "/usr/bin/vlc";
    h.c().previewBtn->click();
    EXPECT_TRUE(h.fakes.alerts.shown.empty());
    ASSERT_EQ(h.fakes.workspace.openedWithName.size(), 1u);
    EXPECT_EQ(h.fakes.workspace.openedWithName[0].first, *h.c().repairedFilePath);
    EXPECT_EQ(h.fakes.workspace.openedWithName[0].second, "vlc");
  }
  {
    SaveHarness h("preview_other", 10);
    h.fakes.alerts.answers = {vr::kAlertAlternateReturn};
    h.c().repairedFilePath = h.dir + "/with space/it's.mov";
    h.c().preview();
    ASSERT_EQ(h.fakes.alerts.shown.size(), 1u);
    const vr::AlertSpec& a = h.fakes.alerts.shown[0];
    EXPECT_EQ(a.title, "You don't have \"VLC Player\" Installed");
    EXPECT_EQ(a.message,
              "Please install VLC player and try again\n(if it doesn't play with any players please contact our "
              "friendly customer support)");
    EXPECT_EQ(a.defaultButton, "Download VLC");
    EXPECT_EQ(a.alternateButton, "Open With Other Players..");
    const vr::OpenPanelOptions& o = h.fakes.panels.openOptions.at(0);
    EXPECT_EQ(o.directory, "/usr/bin/");
    EXPECT_TRUE(o.allowsExecutablesOnly);
    h.fakes.panels.answerOpen(vr::kPanelOK, {"/opt/My Player/player"});
    ASSERT_EQ(h.fakes.workspace.openedWithPath.size(), 1u);
    EXPECT_EQ(h.fakes.workspace.openedWithPath[0].first, h.dir + "/with space/it's.mov");
    EXPECT_EQ(h.fakes.workspace.openedWithPath[0].second, "/opt/My Player/player");
    EXPECT_TRUE(h.fakes.workspace.openedURLs.empty());
  }
  {
    SaveHarness h("preview_download", 10);
    h.c().preview();
    ASSERT_EQ(h.fakes.workspace.openedURLs.size(), 1u);
    EXPECT_EQ(h.fakes.workspace.openedURLs[0], h.settings.playerDownloadPage);
    EXPECT_TRUE(h.fakes.panels.openOptions.empty());
  }
}

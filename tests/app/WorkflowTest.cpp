// Repair workflow with the real window offscreen and a fake
// engine: the job's engine is never run; the test fires its delegate
// messages from a worker thread instead.

#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/AppTexts.h"
#include "app/controls/HoverButton.h"
#include "app/controls/WhiteLabelButton.h"
#include "app/platform/AnimatedImageView.h"
#include "app/platform/ProgressIndicator.h"
#include "app/platform/TabView.h"
#include "repair/mp4/RepairFile.h"
#include "repair/avi/RepairFileAvi.h"
#include "tests/app/support/ControllerHarness.h"

namespace fs = std::filesystem;
using vr::test::ControllerHarness;

namespace {

// An existing file is overwritten. Binary mode keeps the byte count equal to the string's length,
// which the size checks rely on, and the stream closes on return, so the file is complete before
// the next step reads it.
void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Runs `f` on a thread of its own, as the repair worker would, and waits.
template <typename F>
void onWorker(F f) {
  // Joining before the return means that whatever the messages changed directly is visible to the
  // checks that follow. Work they post to the main queue still waits for a drain.
  std::thread t(f);
  t.join();
}

// The usual order in a test is choose a file, repair, take the job's delegate, send its messages
// through onWorker, then drain the main queue. Skipping the drain leaves the pages as they were
// before the message.
struct WorkflowHarness : ControllerHarness {
  explicit WorkflowHarness(const std::string& name) : ControllerHarness(name) {
    fakes.background.hold = true;  // the engine itself never runs
    load();
    c().window->show();
  }
  // Chooses a damaged file through the open panel.
  void choose(const std::string& path) {
    // The panel has to be open before it can be answered; the answer then goes to the request just
    // made.
    c().openFinderWindow();
    fakes.panels.answerOpen(vr::kPanelOK, {path});
  }
  // The delegate the current job's engine reports to.
  RepairFileDelegate* jobDelegate() {
    // An MP4 job is looked for first, then an AVI job. With no job the result is null, as after
    // the aborted dialog's OK has dropped the engine, so a test that needs the delegate later has
    // to fetch it before that.
    if (c().repairEngine()) return c().repairEngine()->delegate();
    if (c().repairAviEngine()) return c().repairAviEngine()->delegate();
    return nullptr;
  }
  // Chooses an MP4 file, repairs it, and has the engine ask for a reference.
  void repairUntilTheReferenceRequest() {
    choose(mp4());
    c().repair();
    // The delegate is fetched on the test's thread, and the worker gets only the pointer.
    RepairFileDelegate* d = jobDelegate();
    onWorker([d]() { d->moveBackToSelectReferenceFile(); });
    fakes.mainQueue.drain();
  }
  // Meant to be asked for after repair() has started a job. Time passes only when a test fires
  // this timer, so one call of fire() is one tick.
  vr::test::FakeTimer* clock() { return fakes.timers.last(); }
  // The 64 bytes hold no MP4 structure. That is enough, because the engine never reads them and
  // choosing the file does not refuse it. Each call rewrites the same path, so two jobs in one
  // test work on the same file name.
  std::string mp4() {
    const std::string p = dir + "/damaged clip.mp4";
    writeFile(p, std::string(64, 'x'));
    return p;
  }
};

}  // namespace

// Follows one choice from the open panel to the reference page and on to a started job. Until an
// engine asks for a reference, the damaged file fills both roles, which is why Repair is enabled
// at once and the controls for choosing a reference stay hidden.
TEST(AppWorkflow, ChoosingAnMp4LeadsToTheReferencePageWithRepairEnabled) {
  WorkflowHarness h("choose_mp4");
  auto& c = h.c();
  const std::string file = h.mp4();
  h.choose(file);
  // This refers into the fake's own list, which a later panel may extend and so move. It is
  // therefore read only before the second choice. at(0) throws if no panel was opened.
  const vr::OpenPanelOptions& o = h.fakes.panels.openOptions.at(0);
  EXPECT_EQ(o.allowedFileTypes, (std::vector<std::string>{"mov", "mp4", "m4v", "avi"}));
  EXPECT_FALSE(o.allowsMultipleSelection);
  EXPECT_FALSE(o.canChooseDirectories);
  EXPECT_EQ(o.directory, h.fakes.folders.home);
  EXPECT_EQ(h.fakes.panels.sheetWindows.at(0), c.window);

  EXPECT_EQ(c.tabview->selectedIdentifier(), "referenceFileTab");
  EXPECT_TRUE(c.movFile);
  EXPECT_FALSE(c.aviFile);
  // value_or turns an unset path into an empty string, so a missing path fails the comparison
  // instead of being dereferenced.
  EXPECT_EQ(c.corruptFilePath.value_or(""), file);
  EXPECT_EQ(c.referenceFilePath.value_or(""), file);
  EXPECT_EQ(c.refTabFileStatus->text(), "File Selected");
  EXPECT_EQ(c.refTabCorruptPath->text(), QString::fromStdString("Corrupt File:" + file));
  // isHidden reports the widget's own hidden state, whereas isVisible would also be false merely
  // because the page or window around it is not shown.
  EXPECT_TRUE(c.refTabRefFilePath->isHidden());
  EXPECT_TRUE(c.selectRefFileBtn->isHidden());
  EXPECT_TRUE(c.nextstepTextField->isHidden());
  EXPECT_TRUE(c.whyMovFile->isHidden());
  EXPECT_TRUE(c.whyMovFile->text().contains("Why i need to select a reference file?"));
  EXPECT_TRUE(c.whyMovFile->text().contains(QString::fromStdString(h.settings.referenceHelpPage)));
  EXPECT_TRUE(c.refTabRepairBtn->isEnabled());
  ASSERT_EQ(c.fileClassArray.size(), 1u);
  EXPECT_EQ(c.fileClassArray[0]->filePath, file);
  EXPECT_TRUE(c.fileClassArray[0]->select);
  // The temporary repaired file: private, in the cache folder.
  ASSERT_TRUE(c.repairedFilePath);
  EXPECT_EQ(fs::path(*c.repairedFilePath).parent_path(), fs::path(h.dir + "/cache"));
  EXPECT_EQ(fs::path(*c.repairedFilePath).extension(), ".mov");

  // A second choice without a reset appends a second row.
  h.choose(file);
  EXPECT_EQ(c.fileClassArray.size(), 2u);

  // Repair runs with the damaged file as both reference and damaged file.
  c.refTabRepairBtn->click();
  EXPECT_EQ(c.tabview->selectedIdentifier(), "repairingTab");
  EXPECT_EQ(c.repCorruptFilePath->text(), QString::fromStdString("Corrupted File:" + file));
  EXPECT_EQ(c.repHealthyFilePath->text(), QString::fromStdString("Healthy File:" + file));
  // The job was handed to the background queue and is held there, so the page stays in its running
  // state for as long as the test needs.
  EXPECT_EQ(h.fakes.background.held.size(), 1u);
}

// A bad AVI is still accepted as a choice: its path and the Repair button appear. The refusal
// comes when Repair is clicked, as an alert, and no job is submitted.
TEST(AppWorkflow, AnInvalidAviStaysOnTheMainPage) {
  WorkflowHarness h("invalid_avi");
  auto& c = h.c();
  const std::string file = h.dir + "/broken.avi";
  writeFile(file, "not a RIFF file at all");
  h.choose(file);
  EXPECT_EQ(c.tabview->selectedIdentifier(), "mainTab");
  EXPECT_EQ(c.fileStatus->text(), "File Selected");
  EXPECT_EQ(c.filePathUp->text(), QString::fromStdString("Path:" + file));
  EXPECT_FALSE(c.repairbutton->isHidden());
  EXPECT_FALSE(c.backBtn->isHidden());
  EXPECT_TRUE(c.selectFileText->isHidden());

  c.repairbutton->click();
  // An assertion rather than an expectation, because the next lines index the first alert.
  ASSERT_EQ(h.fakes.alerts.shown.size(), 1u);
  EXPECT_EQ(h.fakes.alerts.shown[0].title, "Invalid corrupted file");
  EXPECT_EQ(h.fakes.alerts.shown[0].message, "Select a movie file");
  EXPECT_EQ(h.fakes.alerts.shown[0].defaultButton, "OK");
  EXPECT_EQ(c.tabview->selectedIdentifier(), "mainTab");
  EXPECT_FALSE(c.repairing());
  EXPECT_EQ(h.fakes.background.submitted, 0);
}

// The engine's messages only store the task and the percentage; the clock's tick copies them to
// the page. Elapsed time is counted in ticks, not read from the system clock, so firing the timer
// by hand gives exact values.
TEST(AppWorkflow, TheClockShowsTaskAndPercentAndPauseFreezesIt) {
  WorkflowHarness h("clock");
  auto& c = h.c();
  h.choose(h.mp4());
  c.repair();
  EXPECT_TRUE(c.repairing());
  EXPECT_EQ(c.elapsedTime->text(), "00:00:00");
  EXPECT_EQ(c.currentstatus->text(), "Repairing...");
  EXPECT_EQ(c.upperBoxField->text(), "Repairing Video File");
  EXPECT_FALSE(c.helppBtn->isEnabled());
  EXPECT_FALSE(c.homeBtn->isEnabled());
  EXPECT_TRUE(c.animView->animates());
  EXPECT_FALSE(c.repairingStartTimeField->text().isEmpty());

  RepairFileDelegate* d = h.jobDelegate();
  ASSERT_NE(d, nullptr);
  onWorker([d]() {
    d->repairFileDidStartPerformingTask("Analyzing video file...");
    d->repairFileCurrentTaskProgress(37);
  });
  EXPECT_EQ(c.currentstatus->text(), "Repairing...");  // nothing until the tick
  vr::test::FakeTimer* clock = h.clock();
  ASSERT_NE(clock, nullptr);
  // One tick stands for one second of elapsed time, so the interval has to be one second for the
  // display to be right.
  EXPECT_DOUBLE_EQ(clock->seconds, 1.0);
  clock->fire();
  EXPECT_EQ(c.elapsedTime->text(), "00:00:00");  // shown before it is raised
  EXPECT_EQ(c.currentstatus->text(), "Analyzing video file...");
  EXPECT_EQ(c.percent->text(), "37%");
  EXPECT_DOUBLE_EQ(c.progressbar->doubleValue(), 37);
  clock->fire();
  EXPECT_EQ(c.elapsedTime->text(), "00:00:01");

  // Pause: the clock stands, Stop is disabled, the engine is paused.
  c.pauseResumeBtn->click();
  EXPECT_EQ(c.pauseResumeBtn->title(), "Resume");
  EXPECT_FALSE(c.repCancelBtn->isEnabled());
  EXPECT_FALSE(c.animView->animates());
  // The button has to reach the engine too, not just the page; otherwise the work would go on
  // behind a standing clock.
  EXPECT_TRUE(c.repairEngine()->pauseRepairing());
  for (int i = 0; i < 3; ++i) clock->fire();
  // Each running tick shows the count and then raises it: the first shows 0 and leaves 1, the
  // second shows 1 and leaves 2. The three paused ticks change neither, so the first tick after
  // Resume shows 00:00:02.
  EXPECT_EQ(c.timerCount, 2);
  EXPECT_EQ(c.elapsedTime->text(), "00:00:01");
  c.pauseResumeBtn->click();
  EXPECT_EQ(c.pauseResumeBtn->title(), "Pause");
  EXPECT_TRUE(c.repCancelBtn->isEnabled());
  EXPECT_FALSE(c.repairEngine()->pauseRepairing());
  clock->fire();
  EXPECT_EQ(c.elapsedTime->text(), "00:00:02");
}

TEST(AppWorkflow, CompletionShowsTheDetailsPage) {
  WorkflowHarness h("complete");
  auto& c = h.c();
  const std::string file = h.mp4();
  h.choose(file);
  c.repair();
  // The engine never writes its output, so the test puts 2500 bytes at the temporary path. The
  // damaged file has only 64 bytes, so the 2.50 KB expected below can come only from this one. It
  // must exist before the completion is handled.
  writeFile(*c.repairedFilePath, std::string(2500, 'r'));
  RepairFileDelegate* d = h.jobDelegate();
  onWorker([d]() {
    d->repairFileAttribute("track", "2");
    d->repairFileAttribute("duration", "00:00:10");
    d->repairFileAttribute("video", "H.264");
    d->repairFileAttribute("fps", "30.00");
    d->repairFileAttribute("audio", "AAC");
    d->repairFileDidComplete();
  });
  // The worker's half: flags at once; the interface only on the main queue.
  EXPECT_FALSE(c.repairing());
  EXPECT_TRUE(c.stopElapsedTimeThread());
  // The flags have already changed, but widgets may be touched only on the main thread, so the
  // page has to wait for the drain.
  EXPECT_EQ(c.tabview->selectedIdentifier(), "repairingTab");
  h.fakes.mainQueue.drain();
  EXPECT_EQ(c.tabview->selectedIdentifier(), "detailsTab");
  EXPECT_EQ(c.upperBoxField->text(), "Repaired Video File Details");
  // The name shown is that of the file the user chose, while the size is that of the temporary
  // repaired file.
  EXPECT_EQ(c.fileNamefield->text(), "damaged clip.mp4");
  EXPECT_EQ(c.sizeField->text(), "2.50 KB");
  EXPECT_EQ(c.tracksField->text(), "2");
  EXPECT_EQ(c.durationField->text(), "00:00:10");
  EXPECT_EQ(c.videoCodecField->text(), "H.264");
  EXPECT_EQ(c.fpsField->text(), "30.00");
  EXPECT_EQ(c.currentstatus->text(), "");
  EXPECT_TRUE(c.homeBtn->isEnabled());
  EXPECT_TRUE(c.helppBtn->isEnabled());
  EXPECT_TRUE(c.prewTabHomeBtn->isEnabled());
  // The clock stops itself at its next tick.
  h.clock()->fire();
  EXPECT_FALSE(h.clock()->isValid());
}

// Stop first only pauses the engine and asks. Cancel lifts the pause and the job goes on; OK sets
// the stop flag, lifts the pause and shows the aborted dialog. The engine object stays until that
// dialog is answered, so a completion arriving in between still belongs to the current job.
TEST(AppWorkflow, StopCancelConfirmAndACompletionAfterTheStop) {
  WorkflowHarness h("stop");
  auto& c = h.c();
  h.choose(h.mp4());
  c.repair();
  c.repCancelBtn->click();  // stopProgress
  EXPECT_TRUE(h.fakes.dialogs.isShown(c.stoprepairwindow));
  // The engine's pause and the controller's own flag have to move together while the question is
  // open.
  EXPECT_TRUE(c.repairEngine()->pauseRepairing());
  EXPECT_TRUE(c.pauseRepairingFlag());

  c.stopRepairCancel();
  EXPECT_FALSE(h.fakes.dialogs.isShown(c.stoprepairwindow));
  EXPECT_FALSE(c.repairEngine()->pauseRepairing());
  EXPECT_FALSE(c.repairEngine()->stopflag());
  EXPECT_TRUE(c.repairing());

  c.stopProgress();
  c.stopRepairOk();
  EXPECT_TRUE(c.repairEngine()->stopflag());
  EXPECT_FALSE(c.repairEngine()->pauseRepairing());
  EXPECT_FALSE(c.repairing());
  EXPECT_FALSE(h.fakes.dialogs.isShown(c.stoprepairwindow));
  EXPECT_TRUE(h.fakes.dialogs.isShown(c.repairAbortedWindow));

  // The engine was writing and did not see the stop: its completion closes
  // the aborted dialog and shows the details.
  RepairFileDelegate* d = h.jobDelegate();
  // repairing() is already false here, yet the completion counts, because the aborted dialog has
  // not been answered and the job has not been dropped.
  onWorker([d]() { d->repairFileDidComplete(); });
  h.fakes.mainQueue.drain();
  EXPECT_FALSE(h.fakes.dialogs.isShown(c.repairAbortedWindow));
  EXPECT_EQ(c.tabview->selectedIdentifier(), "detailsTab");
}

// Once the aborted dialog is answered the job is dropped, and whatever its delegate still reports
// must be ignored, even while a new job is running. This is the counterpart of the completion that
// is still accepted before that answer.
TEST(AppWorkflow, AbortedDialogOkResetsAndTheAbandonedJobCannotTouchTheNextOne) {
  WorkflowHarness h("late_callback");
  auto& c = h.c();
  h.choose(h.mp4());
  c.repair();
  RepairFileDelegate* first = h.jobDelegate();
  // Holding the first engine keeps its address in use. Without this the second engine could be
  // allocated at the same address, and the comparison of the two pointers below would prove
  // nothing.
  std::shared_ptr<RepairFile> firstEngine = c.repairEngine();
  c.stopProgress();
  c.stopRepairOk();
  c.repairAbortedOk();
  EXPECT_FALSE(h.fakes.dialogs.isShown(c.repairAbortedWindow));
  EXPECT_EQ(c.tabview->selectedIdentifier(), "mainTab");
  EXPECT_EQ(c.repairEngine(), nullptr);

  // A second job starts; the first one, still running, ends late.
  h.choose(h.mp4());
  c.repair();
  ASSERT_NE(c.repairEngine(), firstEngine);
  // The old delegate sends progress, task, attribute, completion, failure and the request for a
  // reference, so each way of disturbing the new job is tried.
  onWorker([first]() {
    first->repairFileCurrentTaskProgress(99);
    first->repairFileDidStartPerformingTask("old");
    first->repairFileAttribute("track", "7");
    first->repairFileDidComplete();
    first->repairFileDidFailWithError(RepairError::make(101, "No Sample Found"));
    first->moveBackToSelectReferenceFile();
  });
  // The drain matters although nothing should happen: without it, a wrongly accepted message could
  // still be waiting in the queue while the checks pass.
  h.fakes.mainQueue.drain();
  EXPECT_TRUE(c.repairing());
  EXPECT_FALSE(c.stopElapsedTimeThread());
  // These are the values of a job that has just started; 99, "old" or 7 here would have come from
  // the first one.
  EXPECT_EQ(c.currentTaskProgress(), 0);
  EXPECT_EQ(c.currentPerformingTask(), "");
  EXPECT_EQ(c.tracksField->text(), "");
  EXPECT_EQ(c.tabview->selectedIdentifier(), "repairingTab");
  EXPECT_FALSE(h.fakes.dialogs.isShown(c.couldntRepair));
  // The close guard still holds for the running job.
  EXPECT_FALSE(c.window->close());
}

TEST(AppWorkflow, FailureStopsThePageAndTheDialogSaysWhyWithTheSupportLink) {
  WorkflowHarness h("failure");
  auto& c = h.c();
  h.choose(h.mp4());
  c.repair();
  RepairFileDelegate* d = h.jobDelegate();
  onWorker([d]() {
    d->repairFileDidStartPerformingTask("Locating audio / video data forks..");
    d->repairFileCurrentTaskProgress(99);
  });
  // This tick makes the page look busy first. Otherwise the checks for an emptied page after the
  // failure could pass on fields that had never been filled.
  h.clock()->fire();
  ASSERT_EQ(c.percent->text(), "99%");
  ASSERT_TRUE(c.animView->animates());
  ASSERT_TRUE(c.repCancelBtn->isEnabled());
  onWorker([d]() {
    d->repairFileDidFailWithError(RepairError::make(101, "No Sample Found", "no video unit fits the reference's stream"));
  });
  // As with completion, the running flag falls in the worker's half, before the dialog is shown
  // from the main queue.
  EXPECT_FALSE(c.repairing());
  h.fakes.mainQueue.drain();
  EXPECT_TRUE(h.fakes.dialogs.isShown(c.couldntRepair));
  // Behind the dialog the page no longer looks busy, also after a tick of
  // the clock (timers tick while a dialog runs).
  h.clock()->fire();
  EXPECT_EQ(c.currentstatus->text(), "");
  // The last progress reported was 99, so a tick that still copied the stored value would bring
  // "99%" back.
  EXPECT_EQ(c.percent->text(), "");
  EXPECT_FALSE(c.animView->animates());
  EXPECT_FALSE(c.pauseResumeBtn->isEnabled());
  EXPECT_FALSE(c.repCancelBtn->isEnabled());
  // The dialog says why, and what the engine found.
  EXPECT_FALSE(c.failureReasonField->isHidden());
  EXPECT_TRUE(c.failureReasonField->text().contains("Reason: No Sample Found"));
  // The dialog's text is rich text, where the apostrophe may stand escaped or plain; either form
  // is accepted.
  EXPECT_TRUE(c.failureReasonField->text().contains("no video unit fits the reference&#x27;s stream") ||
              c.failureReasonField->text().contains("no video unit fits the reference's stream"));
  const QString support = c.supportTextfield->text();
  EXPECT_TRUE(support.contains("Please "));
  EXPECT_TRUE(support.contains("contact support"));
  EXPECT_TRUE(support.contains(" for helping you with repairing this file."));
  EXPECT_TRUE(support.contains(QString::fromStdString(h.settings.supportContactPage)));
  EXPECT_TRUE(support.contains("13pt"));

  c.couldntRepairOk();
  EXPECT_FALSE(h.fakes.dialogs.isShown(c.couldntRepair));
  EXPECT_EQ(c.tabview->selectedIdentifier(), "mainTab");
  // The next job has its controls back.
  h.choose(h.mp4());
  c.repair();
  EXPECT_TRUE(c.animView->animates());
  EXPECT_TRUE(c.pauseResumeBtn->isEnabled());
  EXPECT_TRUE(c.repCancelBtn->isEnabled());
}

// When the engine asks for a reference the job ends, and the reference page returns with its
// chooser shown. Repair stays disabled until a reference is picked, unlike after the first choice,
// where the damaged file served as its own reference.
TEST(AppWorkflow, MoveBackAsksForAReferenceWithTheWayHomeOpen) {
  WorkflowHarness h("move_back");
  auto& c = h.c();
  h.repairUntilTheReferenceRequest();
  EXPECT_FALSE(c.repairing());
  EXPECT_EQ(c.tabview->selectedIdentifier(), "referenceFileTab");
  EXPECT_EQ(c.upperBoxField->text(), "Select a healthy reference file to repair");
  EXPECT_FALSE(c.selectRefFileBtn->isHidden());
  EXPECT_FALSE(c.nextstepTextField->isHidden());
  EXPECT_FALSE(c.whyMovFile->isHidden());
  EXPECT_TRUE(c.refTabRefFilePath->isHidden());
  EXPECT_FALSE(c.refTabRepairBtn->isEnabled());
  // The job is over: Home and Help work again.
  EXPECT_TRUE(c.homeBtn->isEnabled());
  EXPECT_TRUE(c.helppBtn->isEnabled());

  // A reference is chosen; Repair starts a new job with it.
  const std::string ref = h.dir + "/healthy.mov";
  writeFile(ref, "ref");
  c.selectRefFileBtn->click();
  // The damaged file's panel starts in the home folder; this one names no folder.
  EXPECT_TRUE(h.fakes.panels.openOptions.back().directory.empty());
  h.fakes.panels.answerOpen(vr::kPanelOK, {ref});
  EXPECT_EQ(c.referenceFilePath.value_or(""), ref);
  EXPECT_EQ(c.refTabRefFilePath->text(), QString::fromStdString("Healthy File:" + ref));
  EXPECT_FALSE(c.refTabRefFilePath->isHidden());
  EXPECT_TRUE(c.refTabRepairBtn->isEnabled());
  c.refTabRepairBtn->click();
  EXPECT_TRUE(c.repairing());
  EXPECT_EQ(c.repHealthyFilePath->text(), QString::fromStdString("Healthy File:" + ref));
  // The first job is still held as well, so the second brings the count to two.
  EXPECT_EQ(h.fakes.background.held.size(), 2u);
}

// Home from the reference page is a full reset, not just a change of page: the chosen path and the
// file rows are cleared, so the next choice does not add to old rows.
TEST(AppWorkflow, HomeAfterTheRequestForAReferenceReturnsToTheStartPage) {
  WorkflowHarness h("move_back_home");
  auto& c = h.c();
  h.repairUntilTheReferenceRequest();
  ASSERT_EQ(c.tabview->selectedIdentifier(), "referenceFileTab");
  c.homeBtn->click();
  EXPECT_EQ(c.tabview->selectedIdentifier(), "mainTab");
  EXPECT_EQ(c.upperBoxField->text(), "Select a video file to repair");
  EXPECT_FALSE(c.corruptFilePath.has_value());
  EXPECT_TRUE(c.fileClassArray.empty());
}

// Fractions are cut off, not rounded, so 59.9 gives 59 seconds. Hours wrap after a day: 90061 is
// 86400 + 3600 + 60 + 1 and shows 01:01:01. Negative, NaN and huge inputs give zeros; they need
// handling before any conversion, since casting a double that does not fit an integer type is
// undefined in C++.
TEST(AppWorkflow, TimeFormat) {
  const std::pair<double, const char*> cases[] = {
      {0, "00:00:00"},       {1, "00:00:01"},       {59.9, "00:00:59"},   {61, "00:01:01"},
      {3600, "01:00:00"},    {86399, "23:59:59"},   {86400, "00:00:00"},  {90061, "01:01:01"},
      {-1, "00:00:00"},      {std::nan(""), "00:00:00"}, {1e300, "00:00:00"},
  };
  for (const auto& [seconds, text] : cases) {
    EXPECT_EQ(Telva_Repair_MOVAppDelegate::getTimeFormStringForInterval(seconds), text) << seconds;
  }
}

// Units are steps of 1000, with KB the smallest, so 1 byte shows as 0.00 KB. The unit is picked
// from the exact size before rounding: 999999 bytes are 999.999 KB and print as 1000.00 KB, not
// 1.00 MB. The 5 GB case does not fit in 32 bits.
TEST(AppWorkflow, SizeFormat) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0.00 KB"},           {1, "0.00 KB"},          {999999, "1000.00 KB"},
      {1000000, "1.00 MB"},     {999999999, "1000.00 MB"}, {1000000000, "1.00 GB"},
      {5000000000ull, "5.00 GB"}, {2500, "2.50 KB"},
  };
  for (const auto& [size, text] : cases) {
    // The size is added to the message because a failure inside the loop would not otherwise name
    // its case.
    EXPECT_EQ(Telva_Repair_MOVAppDelegate::getFormattedStringForSize(size), text) << size;
  }
}

TEST(AppWorkflow, LinkText) {
  const vr::AttributedString s =
      Telva_Repair_MOVAppDelegate::getAttributedStringForLink("https://a.example/x", "contact support");
  EXPECT_EQ(s.text, "contact support");
  EXPECT_EQ(s.link, "https://a.example/x");
  EXPECT_TRUE(s.singleUnderline);
  EXPECT_EQ(s.color, vr::colors::blue());
  // Escaped as rich text.
  const vr::AttributedString evil = Telva_Repair_MOVAppDelegate::getAttributedStringForLink(
      "https://a.example/?a=1&b=\"2\"", "<b>x</b>");
  // The title must appear as characters, not act as markup. Both checks are needed, since the
  // absence of the raw tag alone would also hold for empty output.
  EXPECT_FALSE(evil.toHtml().contains("<b>x</b>"));
  EXPECT_TRUE(evil.toHtml().contains("&lt;b&gt;"));
}

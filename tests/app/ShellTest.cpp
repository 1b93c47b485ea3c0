// Application shell: splash timing, reset, close guard, help.

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/AppTexts.h"
#include "app/SplashScreenWindowController.h"
#include "app/controls/HoverButton.h"
#include "app/controls/SplashWindow.h"
#include "app/controls/WhiteLabelButton.h"
#include "app/platform/AnimatedImageView.h"
#include "app/platform/ProgressIndicator.h"
#include "app/platform/PropertyList.h"
#include "app/platform/TabView.h"
#include "repair/mp4/RepairFile.h"
#include "tests/app/support/ControllerHarness.h"

namespace fs = std::filesystem;
using vr::test::ControllerHarness;

namespace {

// Checks the application's shell from launch to quit: splash, reset, the guards on closing and
// resetting, clean-up of temporary files, help, and where the data is looked for. Apart from the
// layout test, which needs only AppSettings, each test builds a ControllerHarness, calls load(),
// acts on h.c() and then reads the widgets and the calls recorded in h.fakes. Temporary files are
// real ones under h.dir, so their removal is checked on disk. Two reset tests share dirty(), which
// moves the controller off its starting state; expectInitialState() demands that state back.
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

// The launch is stepped by hand: the two launch calls put up the splash, and each fire() stands
// for one second. Ticks 1 to 10 only move the bar; tick 11 swaps the windows, stops the timer and
// runs the automatic check.
TEST(AppShell, SplashShowsMainWindowOnTick11ThenChecksForUpdate) {
  ControllerHarness h("splash");
  // A newer version is announced, so the automatic check shows its alert.
  writeFile(h.settings.bundleInfoPath(),
            vr::PropertyList::xmlWithStrings({{"CFBundleShortVersionString", "1.0"},
                                              {"cloudPlistUrl", "https://updates.invalid/v.plist"}}));
  h.fakes.connectivity.online = true;
  // The announced 2.0 differs from this program's own 1.0, which is what makes the check raise an
  // alert. With equal versions there would be none, and the assertions on the alert at the end
  // would fail.
  h.fakes.fetcher.body = vr::PropertyList::xmlWithStrings({{"CFBundleShortVersionString", "2.0"}});
  h.load();
  auto& c = h.c();
  // Shown beforehand, so that finding it invisible after the launch proves that launching hides
  // it, not merely that it was never opened.
  c.window->show();

  c.applicationWillFinishLaunching();
  c.applicationDidFinishLaunching();
  EXPECT_FALSE(c.window->isVisible());
  ASSERT_NE(c.splashController(), nullptr);
  EXPECT_TRUE(c.splashController()->window()->isVisible());
  vr::test::FakeTimer* timer = h.fakes.timers.last();
  ASSERT_NE(timer, nullptr);
  EXPECT_DOUBLE_EQ(timer->seconds, 1.0);
  EXPECT_EQ(c.splashTimer, 0);
  EXPECT_TRUE(c.progressbar->usesThreadedAnimation());

  // The counter and the bar move in step. At tick 10 the bar has reached its maximum, yet the main
  // window is still hidden and the timer valid: the full bar stays up for one more second.
  for (int tick = 1; tick <= 10; ++tick) {
    timer->fire();
    EXPECT_EQ(c.splashTimer, tick);
    EXPECT_DOUBLE_EQ(c.splashController()->progressIndicator()->doubleValue(), tick);
    EXPECT_FALSE(c.window->isVisible()) << "tick " << tick;
    EXPECT_TRUE(timer->isValid());
  }
  // Being online with a newer version waiting, an early check would leave a trace in one of these
  // three records. All are empty, so the check waits for the end of the splash.
  EXPECT_EQ(h.fakes.connectivity.asked, 0);
  EXPECT_TRUE(h.fakes.fetcher.urls.empty());
  EXPECT_TRUE(h.fakes.alerts.shown.empty());

  timer->fire();  // tick 11
  EXPECT_EQ(c.splashTimer, 11);
  // The indicator's maximum is 10, so this shows that doubleValue() gives back what was set,
  // without limiting it to the range.
  EXPECT_DOUBLE_EQ(c.splashController()->progressIndicator()->doubleValue(), 11);
  EXPECT_FALSE(timer->isValid());
  EXPECT_TRUE(c.window->isVisible());
  EXPECT_FALSE(c.splashController()->window()->isVisible());
  // Then the automatic update check: fetched once, alert shown.
  EXPECT_EQ(h.fakes.connectivity.asked, 1);
  ASSERT_EQ(h.fakes.fetcher.urls.size(), 1u);
  // ASSERT ends the test here if no alert was shown; with EXPECT the next line would go on to read
  // element 0 of an empty list.
  ASSERT_EQ(h.fakes.alerts.shown.size(), 1u);
  EXPECT_EQ(h.fakes.alerts.shown[0].title, "A newer version of Varnek Video Repair is available");

  timer->fire();  // invalidated: nothing more
  EXPECT_EQ(c.splashTimer, 11);
}

TEST(AppShell, SplashWindowIsBorderlessBlackAndCentred) {
  ControllerHarness h("splash_window");
  h.load();
  // Made directly instead of through a launch, so there is no tick behind these values: they are
  // the splash's state as constructed.
  SplashScreenWindowController splash;
  EXPECT_EQ(SplashScreenWindowController::windowNibName(), "SplashScreenWindowController");
  SplashWindow* w = splash.window();
  EXPECT_TRUE(w->isBorderless());
  EXPECT_TRUE(w->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_EQ(w->palette().color(QPalette::Window), QColor(0, 0, 0));
  EXPECT_DOUBLE_EQ(splash.progressIndicator()->minValue(), 0);
  // The range fits the tick count: one tick is a tenth of the bar, so tick 5 fills it to the
  // middle.
  EXPECT_DOUBLE_EQ(splash.progressIndicator()->maxValue(), 10);
  EXPECT_TRUE(splash.progressIndicator()->isAnimating());
  EXPECT_FALSE(splash.imageView()->image().isNull());
  EXPECT_TRUE(splash.imageView()->animates());
}

namespace {

// Puts the controller and its interface into a state away from the initial one.
void dirty(Telva_Repair_MOVAppDelegate& c) {
  // Each value set in this function differs from the one expectInitialState() demands, so a field
  // the reset forgets shows up as a failure. A new field that the reset must restore belongs in
  // both functions. The repairing and saving flags are left alone on purpose of the guard: with
  // either one set, mainScreen() changes nothing.
  c.timerCount = 42;
  c.corruptFilePath = "/tmp/x.mp4";
  c.referenceFilePath = "/tmp/y.mp4";
  c.aviFile = true;
  c.movFile = true;
  c.setPauseSaving(true);
  c.setPauseRepairing(true);
  c.setCurrentPerformingTask("Analyzing the file..");
  c.setCurrentTaskProgress(55);
  c.uploadCompleted = true;
  c.fileClassArray.push_back(FileClass::initWithFilePath("/tmp/x.mp4"));
  c.errordelegate = nullptr;
  c.upperBoxField->setText("something");
  c.selectFileText->setHidden(true);
  for (QWidget* w : std::initializer_list<QWidget*>{c.repairbutton, c.backBtn, c.fileStatus, c.filePathUp,
                                                     c.nextstepTextField, c.refTabRefFilePath}) {
    w->setHidden(false);
  }
  c.fileStatus->setText("File Selected");
  c.filePathUp->setText("Path:/tmp/x.avi");
  c.refTabRefFilePath->setText("Healthy File:/tmp/y.mp4");
  for (QLabel* f : {c.fileNamefield, c.sizeField, c.tracksField, c.durationField, c.videoCodecField, c.fpsField}) {
    f->setText("value");
  }
  c.topButtonsSetEnabled(false);
  c.tabview->selectTabViewItemWithIdentifier("repairingTab");
}

// Used after the first and after a repeated reset. It leaves out the selected page and the two
// paths that survive a reset, repairedFilePath and savepath, which the calling test checks itself.
void expectInitialState(Telva_Repair_MOVAppDelegate& c) {
  EXPECT_EQ(c.timerCount, 0);
  EXPECT_FALSE(c.corruptFilePath);
  EXPECT_FALSE(c.referenceFilePath);
  EXPECT_FALSE(c.aviFile);
  EXPECT_FALSE(c.movFile);
  EXPECT_FALSE(c.pauseSaving());
  EXPECT_FALSE(c.pauseRepairingFlag());
  EXPECT_FALSE(c.savingProgress());
  // True is the resting value of this one, unlike the flags around it: with no job there is no
  // elapsed time to count.
  EXPECT_TRUE(c.stopElapsedTimeThread());
  EXPECT_EQ(c.repairEngine(), nullptr);
  EXPECT_EQ(c.repairAviEngine(), nullptr);
  EXPECT_EQ(c.currentPerformingTask(), "");
  EXPECT_EQ(c.currentTaskProgress(), 0);
  EXPECT_FALSE(c.uploadCompleted);
  EXPECT_TRUE(c.fileClassArray.empty());
  // dirty() cleared this pointer, so the reset has to set it again, to the controller itself.
  EXPECT_EQ(c.errordelegate, &c);

  EXPECT_EQ(c.upperBoxField->text(), "Select a video file to repair");
  // isHidden() reads the widget's own hidden flag, while isVisible() also depends on its parents.
  // The check therefore holds whichever page is in front and whether or not the window is open.
  EXPECT_FALSE(c.selectFileText->isHidden());
  EXPECT_TRUE(c.repairbutton->isHidden());
  EXPECT_TRUE(c.backBtn->isHidden());
  EXPECT_TRUE(c.fileStatus->isHidden());
  EXPECT_TRUE(c.filePathUp->isHidden());
  EXPECT_EQ(c.fileStatus->text(), "");
  EXPECT_EQ(c.filePathUp->text(), "");
  EXPECT_TRUE(c.nextstepTextField->isHidden());
  EXPECT_EQ(c.refTabRefFilePath->text(), "");
  EXPECT_TRUE(c.refTabRefFilePath->isHidden());
  EXPECT_TRUE(c.helppBtn->isEnabled());
  EXPECT_TRUE(c.homeBtn->isEnabled());
  for (QLabel* f : {c.fileNamefield, c.sizeField, c.tracksField, c.durationField, c.videoCodecField, c.fpsField}) {
    // Six labels share this assertion; the object name in the message tells which of them kept its
    // text.
    EXPECT_EQ(f->text(), "") << f->objectName().toStdString();
  }
}

}  // namespace

TEST(AppShell, ResetDeletesTheTemporaryFileAndRestoresEveryField) {
  ControllerHarness h("reset");
  h.load();
  auto& c = h.c();
  c.window->show();
  // The call does more than make up a name: the file exists as soon as it returns, before any
  // repair has run.
  const std::string temp = c.getRepairedFilePathFor("mov");
  ASSERT_TRUE(fs::is_regular_file(temp));
  EXPECT_EQ(fs::path(temp).parent_path(), fs::path(h.dir + "/cache"));
  // perms::all also covers the set-id and sticky bits, so the comparison asks for mode 0600
  // exactly: the owner may read and write, group and others get nothing.
  EXPECT_EQ(fs::status(temp).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  c.repairedFilePath = temp;
  dirty(c);
  // Set after dirty() because it belongs to neither helper: it must come through the reset
  // unchanged.
  c.savepath = "/tmp/keep";

  c.mainScreen();
  // The file goes, but its path stays in repairedFilePath, as checked below. After a reset a path
  // that is set is therefore no proof that a file is there.
  EXPECT_FALSE(fs::exists(temp));
  expectInitialState(c);
  EXPECT_EQ(c.tabview->selectedIdentifier(), "mainTab");
  // Kept by the reset.
  EXPECT_EQ(c.repairedFilePath.value_or(""), temp);
  EXPECT_EQ(c.savepath.value_or(""), "/tmp/keep");

  // A second reset finds no file and still resets the interface.
  dirty(c);
  c.mainScreen();
  expectInitialState(c);
  EXPECT_EQ(c.tabview->selectedIdentifier(), "mainTab");
}

TEST(AppShell, ResetIsGuardedByTheTwoJobFlags) {
  struct Case {
    bool repairing;
    bool saving;
  };
  // Each flag alone and both together; the case with neither set is the plain reset tested above.
  for (const Case& k : {Case{true, false}, Case{false, true}, Case{true, true}}) {
    ControllerHarness h("reset_guard");
    h.load();
    auto& c = h.c();
    const std::string temp = c.getRepairedFilePathFor("avi");
    c.repairedFilePath = temp;
    dirty(c);
    c.setRepairing(k.repairing);
    c.setSavingProgress(k.saving);
    // With a flag set the call has to return before its first change. The page, 42, "something"
    // and the single array entry checked below are exactly what dirty() left, and the temporary
    // file is still on disk.
    c.mainScreen();
    EXPECT_TRUE(fs::exists(temp)) << k.repairing << k.saving;
    EXPECT_EQ(c.tabview->selectedIdentifier(), "repairingTab");
    EXPECT_EQ(c.timerCount, 42);
    EXPECT_EQ(c.upperBoxField->text(), "something");
    EXPECT_EQ(c.fileClassArray.size(), 1u);
  }
}

TEST(AppShell, ResetDeletesOnlyTheFileThisRunCreated) {
  ControllerHarness h("reset_foreign");
  h.load();
  auto& c = h.c();
  // A file the controller did not make, and a link to one, at the path.
  const std::string foreign = h.dir + "/foreign.mov";
  writeFile(foreign, {1, 2, 3});
  c.repairedFilePath = foreign;
  c.mainScreen();
  // Standing in repairedFilePath is not enough to be deleted: the controller must have made the
  // file itself.
  EXPECT_TRUE(fs::exists(foreign));

  // Now the name is one the controller did make, but a link has taken the file's place. Neither a
  // known name nor a known path may lead to deletion here, so what stands at the path counts as
  // well.
  const std::string temp = c.getRepairedFilePathFor("mov");
  fs::remove(temp);
  fs::create_symlink(foreign, temp);
  c.repairedFilePath = temp;
  c.mainScreen();
  EXPECT_TRUE(fs::exists(foreign));
  // is_symlink() looks at the link itself, whereas exists() follows it. Together the two lines
  // show that both the target and the link were left in place.
  EXPECT_TRUE(fs::is_symlink(temp));
}

TEST(AppShell, RepairedFilePathKinds) {
  ControllerHarness h("kinds");
  h.load();
  auto& c = h.c();
  // The kind is matched without regard to case, and the extension comes out in lower case: "AVI"
  // gives ".avi" and "Mov" gives ".mov".
  const std::string avi = c.getRepairedFilePathFor("AVI");
  const std::string mov = c.getRepairedFilePathFor("Mov");
  const std::string mov2 = c.getRepairedFilePathFor("mov");
  EXPECT_EQ(fs::path(avi).extension(), ".avi");
  EXPECT_EQ(fs::path(mov).extension(), ".mov");
  // rfind() with position 0 can only match at the start, so a result of 0 means the name begins
  // with ".testfile".
  EXPECT_EQ(fs::path(mov).filename().string().rfind(".testfile", 0), 0u);
  EXPECT_NE(mov, mov2);  // unpredictable: a fresh name each time
  // For a kind other than avi or mov, here "mp4", the result is the cache folder itself with no
  // file name added. A caller must not take every result for the path of a file.
  EXPECT_EQ(c.getRepairedFilePathFor("mp4"), h.dir + "/cache");
}

TEST(AppShell, ClosingIsRefusedWithTheExactAlertWhileWorkRuns) {
  struct Case {
    bool repairing;
    bool saving;
    const char* message;
  };
  // The third row fixes the precedence: with both flags set, the repair message is the one shown.
  const Case cases[] = {{true, false, "Repairinig is in progress.."},
                        {false, true, "Saving is in progress.."},
                        {true, true, "Repairinig is in progress.."}};
  for (const Case& k : cases) {
    ControllerHarness h("close_guard");
    h.load();
    auto& c = h.c();
    c.window->show();
    c.setRepairing(k.repairing);
    c.setSavingProgress(k.saving);
    // QWidget::close() returns false when the window refuses its close event, so the guard is
    // tested along the same path a user's click on the close box takes.
    EXPECT_FALSE(c.window->close());
    EXPECT_TRUE(c.window->isVisible());
    ASSERT_EQ(h.fakes.alerts.shown.size(), 1u);
    EXPECT_EQ(h.fakes.alerts.shown[0].title, "Information");
    EXPECT_EQ(h.fakes.alerts.shown[0].message, k.message);
    EXPECT_EQ(h.fakes.alerts.shown[0].defaultButton, "Ok");
    // Empty titles for the other two buttons leave "Ok" as the only choice: the alert informs and
    // offers no way to close regardless.
    EXPECT_EQ(h.fakes.alerts.shown[0].alternateButton, "");
    EXPECT_EQ(h.fakes.alerts.shown[0].otherButton, "");
    EXPECT_EQ(h.fakes.app.terminated, 0);
  }
}

TEST(AppShell, EveryEndOfASessionRemovesItsTemporaryFile) {
  enum class End { Quit, Reset, NewFile };
  // A new harness for each ending keeps the folder, the alerts and the termination count of one
  // case out of the next.
  for (End end : {End::Quit, End::Reset, End::NewFile}) {
    ControllerHarness h("session_end");
    h.load();
    auto& c = h.c();
    c.window->show();
    // A file chosen: its temporary repaired file is made at once.
    const std::string damaged = h.dir + "/home/clip.mp4";
    writeFile(damaged, {0, 0, 0, 8});
    // The call returns with the panel still open. The choice arrives later, through answerOpen(),
    // and only then does the controller make the temporary file.
    c.openFinderWindow();
    h.fakes.panels.answerOpen(vr::kPanelOK, {damaged});
    ASSERT_TRUE(c.repairedFilePath);
    const std::string temp = *c.repairedFilePath;
    ASSERT_TRUE(fs::is_regular_file(temp));
    // Someone else's file in the cache folder stays whatever happens.
    const std::string foreign = h.dir + "/cache/notes.mov";
    writeFile(foreign, {1});

    switch (end) {
      case End::Quit:
        // With no job running the close is accepted without a question, and the application is
        // asked to terminate once.
        EXPECT_TRUE(c.window->close());
        EXPECT_TRUE(h.fakes.alerts.shown.empty());
        EXPECT_EQ(h.fakes.app.terminated, 1);
        break;
      case End::Reset:
        c.mainScreen();
        break;
      case End::NewFile:
        c.openFinderWindow();
        // The same damaged file is chosen again and still gets a new temporary file under a new
        // name, while the earlier one is deleted. Reusing the first file would fail the comparison
        // below.
        h.fakes.panels.answerOpen(vr::kPanelOK, {damaged});
        ASSERT_TRUE(c.repairedFilePath);
        EXPECT_NE(*c.repairedFilePath, temp);
        EXPECT_TRUE(fs::is_regular_file(*c.repairedFilePath));
        break;
    }
    // A scoped enum cannot be streamed, hence the cast; a failure prints 0 for Quit, 1 for Reset
    // and 2 for NewFile.
    EXPECT_FALSE(fs::exists(temp)) << int(end);
    EXPECT_TRUE(fs::exists(foreign)) << int(end);
  }
}

namespace {

// The number of a process that has ended (a child, waited for).
pid_t endedProcess() {
  const pid_t pid = ::fork();
  // _exit() leaves the child at once. A plain exit() would run the exit handlers and flush the
  // output buffers it inherited from the test program.
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The number is returned only after waitpid(): until then the ended child remains in the process
  // table and its number still counts as taken.
  return pid;
}

}  // namespace

TEST(AppShell, StartUpRemovesOnlyTheLeftoversOfEndedRuns) {
  ControllerHarness h("leftovers");
  h.load();
  auto& c = h.c();
  // This run's own name for a temporary file; the others are made from it.
  const std::string own = fs::path(c.getRepairedFilePathFor("mov")).filename().string();
  const std::string pidPart = "-" + std::to_string(::getpid()) + "-";
  // The host part is cut out by finding the process number. For process 4321 the search is for
  // "-4321-", so ".testfile-HOST-4321-a1B2c3.mov" yields ".testfile-HOST".
  const size_t at = own.find(pidPart);
  ASSERT_NE(at, std::string::npos) << own;
  const std::string hostStem = own.substr(0, at);  // ".testfile-HOST"
  const std::string ended = std::to_string(endedProcess());
  // The parent process is running and is not this one, so its number stands for a second instance
  // whose files must be left alone.
  const std::string running = std::to_string(::getppid());
  const std::string cache = h.dir + "/cache";

  struct Case {
    std::string name;
    bool removed;
  };
  // A file goes only if its name has this host, the number of an ended process, six characters
  // after it, and the extension mov or avi. The other rows each miss something: the process still
  // runs, the host differs, the extension is mp4, there are four characters instead of six, or the
  // host and process are absent.
  const Case cases[] = {
      {hostStem + "-" + ended + "-a1B2c3.mov", true},
      {hostStem + "-" + ended + "-Zz9yY8.avi", true},
      {hostStem + "-" + running + "-a1B2c3.mov", false},  // another instance still runs
      {".testfile-elsewhere.example-" + ended + "-a1B2c3.mov", false},  // another machine
      {hostStem + "-" + ended + "-a1B2c3.mp4", false},
      {hostStem + "-" + ended + "-a1B2.mov", false},
      {".testfile-a1B2c3.mov", false},
      {"clip.mov", false},
  };
  for (const Case& k : cases) writeFile(cache + "/" + k.name, {1, 2});
  // A folder and a link of the pattern, and a file of the pattern outside
  // the cache folder.
  const std::string linkName = hostStem + "-" + ended + "-L1nk00.mov";
  // This name and the link's both fit the pattern in full, six characters included, so only their
  // not being regular files can keep them.
  const std::string dirName = hostStem + "-" + ended + "-F0lder.mov";
  const std::string target = h.dir + "/home/target.mov";
  writeFile(target, {3});
  fs::create_symlink(target, cache + "/" + linkName);
  fs::create_directory(cache + "/" + dirName);
  const std::string outside = h.dir + "/" + hostStem + "-" + ended + "-a1B2c3.mov";
  writeFile(outside, {4});

  c.applicationWillFinishLaunching();
  // Each row is checked in both directions: a leftover that stays fails, and so does a file that
  // should have stayed and is gone.
  for (const Case& k : cases) EXPECT_EQ(!fs::exists(cache + "/" + k.name), k.removed) << k.name;
  EXPECT_TRUE(fs::is_symlink(cache + "/" + linkName));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_TRUE(fs::is_directory(cache + "/" + dirName));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(cache + "/" + own));  // this run's own file
}

TEST(AppShell, TopButtonsAndHelpLinks) {
  ControllerHarness h("help");
  h.load();
  auto& c = h.c();
  c.topButtonsSetEnabled(false);
  EXPECT_FALSE(c.helppBtn->isEnabled());
  EXPECT_FALSE(c.homeBtn->isEnabled());
  // A page other than the main one is put in front, so that a jump to the main page by the next
  // call would be noticed.
  c.tabview->selectTabViewItemWithIdentifier("referenceFileTab");
  c.setUIInitialize();
  EXPECT_TRUE(c.homeBtn->isEnabled());
  EXPECT_EQ(c.tabview->selectedIdentifier(), "referenceFileTab");  // selects no page

  // Without the manual, Help says where it was looked for and opens nothing.
  c.help3();
  EXPECT_TRUE(h.fakes.workspace.openedURLs.empty());
  ASSERT_EQ(h.fakes.alerts.shown.size(), 1u);
  EXPECT_EQ(h.fakes.alerts.shown[0].title, "The manual is not installed");
  EXPECT_EQ(h.fakes.alerts.shown[0].message, "No manual was found at " + h.dir + "/bundle/manual/index.html.");

  // The manual appears only after the first attempt, and the next one finds it: its presence is
  // looked up at each request for help, not once at the start.
  fs::create_directories(h.dir + "/bundle/manual");
  writeFile(h.dir + "/bundle/manual/index.html", {'<', 'p', '>'});
  c.help3();
  c.help1();
  c.help2();
  ASSERT_EQ(h.fakes.workspace.openedURLs.size(), 3u);
  EXPECT_EQ(h.fakes.workspace.openedURLs[0], h.settings.manualLocation);
  EXPECT_EQ(h.fakes.workspace.openedURLs[1], h.settings.earlierManualLocation);
  EXPECT_EQ(h.fakes.workspace.openedURLs[2], h.settings.earlierManualLocation);
  EXPECT_EQ(h.settings.manualLocation, "file://" + h.dir + "/bundle/manual/index.html");
  EXPECT_EQ(h.settings.earlierManualLocation, h.settings.manualLocation);
  EXPECT_EQ(h.fakes.alerts.shown.size(), 1u);

  // A desktop with nothing to open it (no xdg-open, no browser): Help says
  // so and where the manual is, instead of doing nothing.
  h.fakes.workspace.openSucceeds = false;
  c.help3();
  ASSERT_EQ(h.fakes.alerts.shown.size(), 2u);
  EXPECT_EQ(h.fakes.alerts.shown[1].title, "The manual cannot be opened");
  EXPECT_EQ(h.fakes.alerts.shown[1].message,
            "No program to show the manual was found (a web browser, or xdg-open). The manual is at " + h.dir +
                "/bundle/manual/index.html.");
  h.fakes.workspace.openSucceeds = true;

  // The help button opens the manual; the home button resets.
  c.helppBtn->click();
  EXPECT_EQ(h.fakes.workspace.openedURLs.back(), h.settings.manualLocation);
  // Away from the main page first; otherwise the home button could do nothing and the check would
  // still pass.
  c.tabview->selectTabViewItemWithIdentifier("repairingTab");
  c.homeBtn->click();
  EXPECT_EQ(c.tabview->selectedIdentifier(), "mainTab");
}

TEST(AppShell, DataIsFoundBesideTheProgramOrUnderItsInstallPrefix) {
  const std::string root = vr::test::scratchDir("app_layout");
  // An installed layout under a prefix with a space in its name.
  const std::string prefix = root + "/my apps";
  fs::create_directories(prefix + "/bin");
  fs::create_directories(prefix + "/share/varnek-video-repair/manual");
  // A build tree: the program's folder holds the data itself.
  const std::string tree = root + "/build/app";
  fs::create_directories(tree);

  struct Case {
    std::string folder, bundle, manual, url, icon, updater;
  };
  // In the first row the program sits in PREFIX/bin and finds its data in PREFIX/share, its icon
  // among the shared icons and the updater in PREFIX/lib. In the second everything lies beside the
  // program. The space becomes "%20" only in the URL; the file paths keep "my apps" as it is.
  const Case cases[] = {
      {prefix + "/bin", prefix + "/share/varnek-video-repair",
       prefix + "/share/varnek-video-repair/manual/index.html",
       "file://" + root + "/my%20apps/share/varnek-video-repair/manual/index.html",
       prefix + "/share/icons/hicolor/128x128/apps/varnek-video-repair.png",
       prefix + "/lib/varnek-video-repair/.Pellor/Pellor"},
      {tree, tree, tree + "/manual/index.html", "file://" + tree + "/manual/index.html",
       tree + "/varnek-video-repair.png", tree + "/.Pellor/Pellor"},
  };
  for (const Case& k : cases) {
    const vr::AppSettings s = vr::AppSettings::forExecutableFolder(k.folder);
    EXPECT_EQ(s.bundlePath, k.bundle);
    EXPECT_EQ(s.bundleInfoPath(), k.bundle + "/Contents/Info.plist");
    EXPECT_EQ(s.manualFile, k.manual);
    EXPECT_EQ(s.manualLocation, k.url);
    EXPECT_EQ(s.earlierManualLocation, k.url);
    EXPECT_EQ(s.referenceHelpPage, k.url + "#reference-file");
    EXPECT_EQ(s.iconFile, k.icon);
    EXPECT_EQ(s.updaterBundlePath, k.updater);
  }

  // This build's own program finds the manual and the icon the build made.
  const vr::AppSettings built = vr::AppSettings::forExecutableFolder(std::string(VR_BINARY_DIR) + "/app");
  // These three look at real build output, so they hold only once the build has put the manual,
  // the icon and the Info.plist in place.
  EXPECT_TRUE(fs::is_regular_file(built.manualFile)) << built.manualFile;
  EXPECT_TRUE(fs::is_regular_file(built.iconFile)) << built.iconFile;
  EXPECT_TRUE(fs::is_regular_file(built.bundleInfoPath()));
}

// The Qt implementations of the platform layer, offscreen.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/platform/ApplicationPicker.h"
#include "app/platform/DesktopApplications.h"
#include "app/platform/ModalState.h"
#include "app/platform/QtAlertPresenter.h"
#include "app/platform/QtDialogRunner.h"
#include "app/platform/QtMainQueue.h"
#include "app/platform/QtPanelPresenter.h"
#include "app/platform/QtTimerService.h"
#include "app/platform/QtWorkspace.h"
#include "support/MediaCheck.h"

namespace fs = std::filesystem;

namespace {

// Sets an environment variable for the scope, then puts the old value back.
class ScopedEnv {
 public:
  // Keeps the name pointer itself, not a copy, so the name has to outlive the object; a string
  // literal does.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // An unset variable leaves old_ empty, which is different from one set to an empty text: the
    // destructor removes the first and puts the second back.
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Creates the folders above the file first, so callers can name paths in folders that do not exist
// yet. The stream is a temporary and closes at the end of its line, so the text is on disk before
// the mode changes or a caller runs the file as a program.
void writeText(const std::string& path, const std::string& text, bool executable = false) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << text;
  if (executable) fs::permissions(path, fs::perms::owner_all);
}

std::string readText(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A program that writes each of its arguments on a line of `out`.
std::string argumentRecorder(const std::string& path, const std::string& out) {
  // The redirect stands after the loop, so the file is opened once and takes all the arguments.
  // One argument with spaces in it stays one line; had it been split, it would fill several.
  writeText(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + out + "'\n", true);
  return path;
}

// Polls for up to about 3 s (300 rounds of 10 ms) with the event loop running. The further 50 ms
// are for the content: a shell creates the file of a redirect before the command writes into it,
// so a file that exists can still be empty.
bool waitForFile(const std::string& path) {
  for (int i = 0; i < 300 && !fs::exists(path); ++i) QTest::qWait(10);
  QTest::qWait(50);
  return fs::exists(path);
}

}  // namespace

TEST(PlatformQt, AlertAnswersOneZeroMinusOne) {
  vr::QtAlertPresenter alerts;
  // The button's place decides the answer, not its text: the first gives 1, the second 0, the
  // third -1.
  const std::pair<const char*, int> cases[] = {{"Yes", 1}, {"No", 0}, {"Later", -1}};
  for (const auto& [press, expected] : cases) {
    // Queued before runAlert blocks, so it fires inside the alert's own event loop, when the box
    // is already the active modal widget. Clicking the button is what lets runAlert return.
    QTimer::singleShot(0, [press = QString(press)]() {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      for (QAbstractButton* b : box->buttons()) {
        if (b->text() == press) b->click();
      }
    });
    EXPECT_EQ(alerts.runAlert({"Title", "Message", "Yes", "No", "Later"}), expected) << press;
  }
}

TEST(PlatformQt, DialogRunsModallyUntilEnded) {
  vr::QtDialogRunner runner;
  QDialog dialog;
  bool shownDuringRun = false;
  int depthDuringRun = 0;
  // runModal does not return until endModal is called, so the end has to come from an event that
  // runs inside it. The same event notes the state that can only be seen during the run.
  QTimer::singleShot(0, [&]() {
    shownDuringRun = runner.isShown(&dialog);
    depthDuringRun = vr::ModalState::depth();
    runner.endModal(&dialog);
  });
  runner.runModal(&dialog);
  EXPECT_TRUE(shownDuringRun);
  // One modal run counts as a depth of 1, and it must be back at 0 afterwards: a count left behind
  // would look like a dialog that is still open.
  EXPECT_EQ(depthDuringRun, 1);
  EXPECT_FALSE(runner.isShown(&dialog));
  EXPECT_EQ(vr::ModalState::depth(), 0);
  runner.endModal(&dialog);  // harmless when not shown
}

TEST(PlatformQt, TimerTicksOnTheMainThreadAndSkipsModalRuns) {
  vr::QtTimerService timers;
  int ticks = 0;
  // The callback is handed its own timer, so it can stop it without the variable `timer`, which is
  // assigned only after scheduleRepeating has returned.
  auto timer = timers.scheduleRepeating(0.02, [&](vr::RepeatingTimer& t) {
    EXPECT_EQ(QThread::currentThread(), QApplication::instance()->thread());
    if (++ticks == 3) t.invalidate();
  });
  // Waits with the event loop running, as the ticks arrive on this same thread; a plain sleep
  // would hold them back.
  EXPECT_TRUE(QTest::qWaitFor([&]() { return !timer->isValid(); }, 2000));
  EXPECT_EQ(ticks, 3);
  QTest::qWait(80);
  EXPECT_EQ(ticks, 3);  // invalidated: no more ticks

  int modalTicks = 0;
  auto second = timers.scheduleRepeating(0.02, [&](vr::RepeatingTimer&) { ++modalTicks; });
  {
    // The scope stands for an open dialog. qWait still runs events during it, so a tick that is
    // not held back would get through and be counted.
    vr::ModalState::Scope modal;
    QTest::qWait(100);
  }
  EXPECT_EQ(modalTicks, 0);
  // The modal run only pauses the timer: once the scope has ended, the same timer ticks again
  // without being scheduled anew.
  EXPECT_TRUE(QTest::qWaitFor([&]() { return modalTicks > 0; }, 2000));
  EXPECT_GT(modalTicks, 0);
  // The callback refers to modalTicks on this stack, so the timer is stopped before the test
  // returns.
  second->invalidate();
}

TEST(PlatformQt, MainQueueRunsPostsFromAnyThreadInOrderOnTheMainThread) {
  vr::QtMainQueue queue;
  std::vector<int> order;
  bool allOnMain = true;
  std::thread worker([&]() {
    for (int i = 0; i < 5; ++i) {
      // `i` is captured by value because the loop has moved on by the time the job runs; the rest
      // is by reference and outlives the jobs, since the test waits for them.
      queue.post([&, i]() {
        allOnMain = allOnMain && QThread::currentThread() == QApplication::instance()->thread();
        order.push_back(i);
      });
    }
  });
  // This thread is blocked in join and runs no events, so the posts wait in the queue until the
  // worker has ended. They must survive their sender. `order` needs no lock as long as the jobs
  // run on the main thread only, which allOnMain checks.
  worker.join();
  EXPECT_TRUE(QTest::qWaitFor([&]() { return order.size() == 5; }, 2000));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(allOnMain);
}

TEST(PlatformQt, OpenPanelCompletesWithTheChoice) {
  const std::string dir = vr::test::scratchDir("platform_panel");
  // The ending is in capitals while the allowed type below is in small letters: the panel must
  // offer the file all the same.
  const std::string file = dir + "/clip.MP4";
  std::ofstream(file) << "x";
  QWidget window;
  window.show();
  vr::QtPanelPresenter panels;
  vr::OpenPanelOptions options;
  options.allowedFileTypes = {"mp4"};
  options.directory = dir;
  // A start value that the completion has to overwrite, so an answer that never came shows up as
  // -5.
  int answer = -5;
  std::vector<std::string> paths;
  panels.beginOpenPanel(options, &window, [&](int a, const std::vector<std::string>& p) {
    answer = a;
    paths = p;
  });
  // beginOpenPanel returns while the panel is still open, so the dialog can be found among the
  // window's children and driven from here.
  auto* dialog = window.findChild<QFileDialog*>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
  // Name patterns may be matched by case, so the filter has to hold the capital form beside the
  // one asked for.
  EXPECT_TRUE(dialog->nameFilters().join(" ").contains("*.MP4"));
  dialog->selectFile(QString::fromStdString(file));
  // accept is protected in QFileDialog but public in QDialog, hence the cast. The call is virtual,
  // so the file dialog's own accept still runs.
  static_cast<QDialog*>(dialog)->accept();
  EXPECT_EQ(answer, vr::kPanelOK);
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(fs::path(paths[0]).filename(), "clip.MP4");

  panels.beginOpenPanel(options, &window, [&](int a, const std::vector<std::string>&) { answer = a; });
  // findChild returns the first match. Deferred deletes are carried out here so that a finished
  // panel waiting for its deletion is not found in place of the new one.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  dialog = window.findChild<QFileDialog*>();
  ASSERT_NE(dialog, nullptr);
  static_cast<QDialog*>(dialog)->reject();
  EXPECT_EQ(answer, vr::kPanelCancel);
}

TEST(PlatformQt, WorkspaceStartsProgramsWithoutAShell) {
  const std::string dir = vr::test::scratchDir("platform_workspace");
  const std::string out = dir + "/argument.txt";
  const std::string program = dir + "/player";
  {
    // The inner block closes the stream, so the script is complete on disk before it is made
    // executable and started.
    std::ofstream p(program);
    p << "#!/bin/sh\nprintf '%s' \"$1\" > '" << out << "'\n";
  }
  fs::permissions(program, fs::perms::owner_all);
  // A shell would split this name at the spaces, run what follows the semicolon and replace $(id)
  // by that command's output. Handed over directly, it stays one argument.
  const std::string tricky = dir + "/my clip; touch pwned $(id).mov";
  vr::QtWorkspace workspace;
  ASSERT_TRUE(workspace.openFileWithApplicationAtPath(tricky, program));
  // The program runs beside the test, so its output is waited for, up to about 2 s, and then 50 ms
  // more for the text to follow the file's creation.
  for (int i = 0; i < 200 && !fs::exists(out); ++i) QTest::qWait(10);
  QTest::qWait(50);
  std::ifstream in(out);
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The script prints $1 without a line end, so the two texts can be compared whole.
  EXPECT_EQ(got, tricky);
  EXPECT_FALSE(fs::exists(dir + "/pwned"));

  EXPECT_TRUE(workspace.fullPathForApplication("sh").has_value());
  EXPECT_FALSE(workspace.fullPathForApplication("no-such-program-here").has_value());
  EXPECT_FALSE(workspace.launchApplicationAtPath(out));  // not executable
  EXPECT_FALSE(workspace.launchApplicationAtPath(dir + "/missing"));
  // An application that cannot be found is a failure; the file is not opened with some other
  // program instead.
  EXPECT_FALSE(workspace.openFileWithApplication(tricky, "no-such-program-here"));
}

TEST(PlatformQt, DesktopEntryExecLinesBecomeArguments) {
  vr::DesktopEntry entry;
  entry.name = "Film Player";
  entry.icon = "film";
  // Holds a space, a quote, $( ) and backticks. The expected arguments below carry it unchanged,
  // as nothing is to be quoted or escaped on the way.
  const std::string file = "/home/u/My Videos/it's $(id) `x`.mov";
  const std::string e = "/usr/share/applications/film.desktop";
  using Args = std::vector<std::string>;
  // No args means that the whole line is refused. In the lines that are accepted, %i becomes two
  // arguments, `--icon` and the icon's name, %c the entry's name and %k the entry's path. Codes
  // such as %d and %n vanish, so "player %d %D %n %N %v %m %f" leaves just the player and the
  // file. In "%d%%player %f" the %d gives nothing and %% a percent sign, which makes the program
  // "%player".
  struct Case {
    const char* exec;
    std::optional<Args> args;
  } cases[] = {
      {"player %f", Args{"player", file}},
      {"player --open=%u", Args{"player", "--open=" + file}},
      {"\"/opt/My Player/player\" %F", Args{"/opt/My Player/player", file}},
      {"player %U %i %c %k", Args{"player", file, "--icon", "film", "Film Player", e}},
      {"player", Args{"player", file}},  // no file code: the file goes last
      {"player %d %D %n %N %v %m %f", Args{"player", file}},
      {"player \"a \\\"quoted\\\" \\$arg\" 100%% \"\"", Args{"player", "a \"quoted\" $arg", "100%", "", file}},
      // Never inside a quoted command text: the file is an argument of its own.
      {"sh -c \"exec player %f\"", Args{"sh", "-c", "exec player %f", file}},
      {"  player\t%f  ", Args{"player", file}},
      {"player \"unterminated %f", std::nullopt},
      {"player %z", std::nullopt},
      {"player %", std::nullopt},
      {"", std::nullopt},
      // The program is never the file, the name or the icon.
      {"%f", std::nullopt},
      {"%i %f", std::nullopt},
      {"pre%c", std::nullopt},
      {"%d%%player %f", Args{"%player", file}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.exec);
    // Only the Exec line changes from case to case; name and icon stay as set above.
    entry.exec = k.exec;
    EXPECT_EQ(vr::execArguments(entry, e, file), k.args);
  }
  // Without an icon, %i gives no argument at all, not an `--icon` with an empty one after it.
  entry.icon.clear();
  entry.exec = "player %i %f";
  EXPECT_EQ(vr::execArguments(entry, e, file), (Args{"player", file}));
}

TEST(PlatformQt, DesktopEntryKeysComeFromItsOwnGroup) {
  // In the file's own text the Exec value reads my\splayer "back\\slash" %f. The first pass turns
  // \s into a space and the doubled backslash into one.
  const std::optional<vr::DesktopEntry> entry = vr::parseDesktopEntry(
      "# a comment\n[Desktop Entry]\nType = Application\nName=Film Player\nName[de]=Filmspieler\n"
      "Exec=my\\splayer \"back\\\\slash\" %f\nTryExec=player\nNoDisplay=false\n"
      "[Desktop Action new]\nName=New Window\nExec=player --new\nHidden=true\n");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->type, "Application");
  // Neither the translated Name[de] nor the action group's Name may replace the plain one.
  EXPECT_EQ(entry->name, "Film Player");
  EXPECT_EQ(entry->tryExec, "player");
  // Hidden=true stands in the action group, so it says nothing about the entry itself.
  EXPECT_FALSE(entry->hidden);
  EXPECT_FALSE(entry->noDisplay);
  // The value's own escapes first, then the Exec line's quoting.
  EXPECT_EQ(entry->exec, "my player \"back\\slash\" %f");
  // The space that came from \s now separates two arguments, as the Exec line is split after the
  // escapes are resolved. The single backslash inside the quotes stays, as it precedes an ordinary
  // letter.
  EXPECT_EQ(vr::execArguments(*entry, "x.desktop", "f"), (std::vector<std::string>{"my", "player", "back\\slash", "f"}));
  // Keys with no group heading above them belong to no entry.
  EXPECT_FALSE(vr::parseDesktopEntry("Name=x\nExec=y\n").has_value());
}

TEST(PlatformQt, ApplicationPanelListsTheInstalledApplicationsAndProgramsOnPath) {
  const std::string dir = vr::test::scratchDir("platform_apps");
  const std::string home = dir + "/home-data";
  const std::string sys1 = dir + "/sys1";
  const std::string sys2 = dir + "/sys2";
  const std::string bin = dir + "/bin";
  const std::string out = dir + "/arguments.txt";
  const std::string player = argumentRecorder(bin + "/clipplayer", out);
  // Lies in a PATH folder but has no execute permission, so it must not be listed.
  writeText(bin + "/notes.txt", "not a program");
  // A folder normally carries execute bits too, so a look at the permissions alone would take it
  // for a program.
  fs::create_directories(bin + "/a folder");
  writeText(sys1 + "/other-tool", "#!/bin/sh\n", true);
  const std::string entry = home + "/applications/film.desktop";
  writeText(entry, "[Desktop Entry]\nType=Application\nName=Film Player\nExec=clipplayer --fullscreen %U\n");
  // The same desktop-file ID further down the folders is hidden by the first.
  writeText(sys1 + "/applications/film.desktop", "[Desktop Entry]\nType=Application\nName=Old Film\nExec=x %f\n");
  // Lies one folder deeper than the others and names its program by a full path; both must work.
  writeText(sys1 + "/applications/vendor/editor.desktop",
            "[Desktop Entry]\nType=Application\nName=Cutter\nExec=" + player + " %f\n");
  // This entry and the four after it must stay out of the list, each for a reason of its own:
  // NoDisplay, Hidden, a TryExec that is not found, a type other than Application, and an Exec
  // line with an unknown code.
  writeText(sys2 + "/applications/helper.desktop",
            "[Desktop Entry]\nType=Application\nName=Helper\nNoDisplay=true\nExec=clipplayer %f\n");
  writeText(sys2 + "/applications/gone.desktop",
            "[Desktop Entry]\nType=Application\nName=Gone\nHidden=true\nExec=clipplayer %f\n");
  writeText(sys2 + "/applications/missing.desktop",
            "[Desktop Entry]\nType=Application\nName=Missing\nTryExec=no-such-program-here\nExec=x %f\n");
  writeText(sys2 + "/applications/site.desktop", "[Desktop Entry]\nType=Link\nName=Site\nURL=https://a.example\n");
  writeText(sys2 + "/applications/broken.desktop", "[Desktop Entry]\nType=Application\nName=Broken\nExec=x %q\n");
  // The three variables are set before the panel is opened and hold until the test ends, because
  // starting the program further down looks up `clipplayer` on the same PATH.
  ScopedEnv dataHome("XDG_DATA_HOME", home);
  ScopedEnv dataDirs("XDG_DATA_DIRS", sys1 + ":" + sys2);
  ScopedEnv path("PATH", bin + ":" + sys1 + ":/bin:/usr/bin");

  QWidget window;
  window.show();
  vr::QtPanelPresenter panels;
  vr::OpenPanelOptions options;
  // With this option the panel is the application picker, not a file dialog.
  options.allowsExecutablesOnly = true;
  options.directory = "/usr/bin/";
  int answer = -5;
  std::vector<std::string> paths;
  panels.beginOpenPanel(options, &window, [&](int a, const std::vector<std::string>& p) {
    answer = a;
    paths = p;
  });
  auto* picker = window.findChild<vr::ApplicationPicker*>();
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(picker->windowModality(), Qt::WindowModal);
  QStringList shown;
  for (int i = 0; i < picker->list()->count(); ++i) shown << picker->list()->item(i)->text();
  // The applications by name, then the programs of this PATH (its first
  // folder's, then the next one's; the system folders' after them).
  ASSERT_GE(shown.size(), 6);
  // Sorted by name across the folders: Cutter comes from sys1, yet stands before Film Player from
  // the home folder, which is searched first.
  EXPECT_EQ(shown.mid(0, 3), (QStringList{"Applications", "Cutter", "Film Player"}));
  EXPECT_EQ(shown[3], "Programs");
  EXPECT_TRUE(shown.contains("clipplayer"));
  EXPECT_TRUE(shown.contains("other-tool"));
  EXPECT_TRUE(shown.contains("sh"));
  for (const char* hidden : {"notes.txt", "a folder", "Old Film", "Helper", "Gone", "Missing", "Site", "Broken"}) {
    EXPECT_FALSE(shown.contains(hidden)) << hidden;
  }
  // Typing narrows the list.
  picker->filterField()->setText("film");
  int visible = 0;
  for (int i = 0; i < picker->list()->count(); ++i) visible += picker->list()->item(i)->isHidden() ? 0 : 1;
  EXPECT_EQ(visible, 3);  // the two headings and Film Player

  // Row numbers still count the hidden rows: 0 is the heading, 1 the hidden Cutter, 2 Film Player.
  picker->list()->setCurrentRow(2);  // Film Player
  picker->accept();
  EXPECT_EQ(answer, vr::kPanelOK);
  // The choice is the path of the desktop entry, not of the program it names.
  EXPECT_EQ(paths, (std::vector<std::string>{entry}));

  // The choice opens the file with the entry's program: the file is one
  // argument, as it is, and no shell sees it.
  const std::string tricky = dir + "/my clip; touch pwned $(id).mov";
  vr::QtWorkspace workspace;
  // The same call that took a program's path in the workspace test takes a desktop entry here and
  // builds the arguments from its Exec line.
  ASSERT_TRUE(workspace.openFileWithApplicationAtPath(tricky, paths[0]));
  ASSERT_TRUE(waitForFile(out));
  // `--fullscreen` comes from the Exec line and the file from its %U. The file's name fills
  // exactly one line, so it arrived as one argument.
  EXPECT_EQ(readText(out), "--fullscreen\n" + tricky + "\n");
  EXPECT_FALSE(fs::exists(dir + "/pwned"));

  // Cancel answers no choice.
  panels.beginOpenPanel(options, &window, [&](int a, const std::vector<std::string>& p) {
    answer = a;
    paths = p;
  });
  // Clears away the first picker if it still waits for its deletion, so that findChild gives the
  // second.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  picker = window.findChild<vr::ApplicationPicker*>();
  ASSERT_NE(picker, nullptr);
  picker->reject();
  EXPECT_EQ(answer, vr::kPanelCancel);
  // `paths` still held the first choice, so it is empty only because the cancelled panel passed an
  // empty list.
  EXPECT_TRUE(paths.empty());
  // An entry of type Link names no program to open the file with.
  EXPECT_FALSE(workspace.openFileWithApplicationAtPath(tricky, sys2 + "/applications/site.desktop"));
}

TEST(PlatformQt, OpeningAUrlWithNoProgramForItAnswersFalse) {
  // A desktop without xdg-open and without a browser: nothing can open it.
  const std::string dir = vr::test::scratchDir("platform_no_opener");
  const std::string page = dir + "/index.html";
  // The page really exists, so a false answer cannot come from a missing file.
  std::ofstream(page) << "<p>";
  const QByteArray path = qgetenv("PATH"), browser = qgetenv("BROWSER");
  // qgetenv gives an empty text both for an unset variable and for an empty one; this flag keeps
  // the two apart when the value is put back.
  const bool hadBrowser = qEnvironmentVariableIsSet("BROWSER");
  // The folder holds nothing but the page, so a search on PATH finds no program.
  qputenv("PATH", QByteArray::fromStdString(dir));
  qunsetenv("BROWSER");
  vr::QtWorkspace workspace;
  // The answer is kept and checked only after the environment has been restored for the tests that
  // follow.
  const bool opened = workspace.openURL(QUrl::fromLocalFile(QString::fromStdString(page)).toString().toStdString());
  qputenv("PATH", path);
  if (hadBrowser) qputenv("BROWSER", browser);
  EXPECT_FALSE(opened);
}

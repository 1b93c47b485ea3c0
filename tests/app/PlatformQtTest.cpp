// The Qt implementations of the platform layer, offscreen.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/platform/ModalState.h"
#include "app/platform/QtAlertPresenter.h"
#include "app/platform/QtDialogRunner.h"
#include "app/platform/QtMainQueue.h"
#include "app/platform/QtPanelPresenter.h"
#include "app/platform/QtTimerService.h"
#include "app/platform/QtWorkspace.h"
#include "support/MediaCheck.h"

namespace fs = std::filesystem;

// runAlert() blocks, so the press is queued beforehand with a zero timer, which fires inside the
// alert's own event loop. Each round presses one of the three buttons by its text and expects that
// button's answer.
TEST(PlatformQt, AlertAnswersOneZeroMinusOne) {
  vr::QtAlertPresenter alerts;
  const std::pair<const char*, int> cases[] = {{"Yes", 1}, {"No", 0}, {"Later", -1}};
  for (const auto& [press, expected] : cases) {
    // The lambda owns its QString, so it does not depend on the loop's variables.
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
  // The state is recorded inside the modal run and judged after it, when both values are back to
  // their resting state.
  bool shownDuringRun = false;
  int depthDuringRun = 0;
  QTimer::singleShot(0, [&]() {
    shownDuringRun = runner.isShown(&dialog);
    depthDuringRun = vr::ModalState::depth();
    // This is what lets runModal() below return; without it the test would hang.
    runner.endModal(&dialog);
  });
  runner.runModal(&dialog);
  EXPECT_TRUE(shownDuringRun);
  EXPECT_EQ(depthDuringRun, 1);
  EXPECT_FALSE(runner.isShown(&dialog));
  EXPECT_EQ(vr::ModalState::depth(), 0);
  runner.endModal(&dialog);  // harmless when not shown
}

TEST(PlatformQt, TimerTicksOnTheMainThreadAndSkipsModalRuns) {
  vr::QtTimerService timers;
  int ticks = 0;
  auto timer = timers.scheduleRepeating(0.02, [&](vr::RepeatingTimer& t) {
    EXPECT_EQ(QThread::currentThread(), QApplication::instance()->thread());
    // The timer is stopped from inside its own callback, on the third tick.
    if (++ticks == 3) t.invalidate();
  });
  EXPECT_TRUE(QTest::qWaitFor([&]() { return !timer->isValid(); }, 2000));
  EXPECT_EQ(ticks, 3);
  // 80 ms is four periods of 20 ms, time enough for a stray tick to show.
  QTest::qWait(80);
  EXPECT_EQ(ticks, 3);  // invalidated: no more ticks

  int modalTicks = 0;
  auto second = timers.scheduleRepeating(0.02, [&](vr::RepeatingTimer&) { ++modalTicks; });
  {
    // The scope marks a modal run without opening a dialog. Five periods pass inside it and none
    // may tick; the wait after the block shows that the timer was only skipped, not stopped.
    vr::ModalState::Scope modal;
    QTest::qWait(100);
  }
  EXPECT_EQ(modalTicks, 0);
  EXPECT_TRUE(QTest::qWaitFor([&]() { return modalTicks > 0; }, 2000));
  EXPECT_GT(modalTicks, 0);
  // The callback refers to a local of this test, so the timer is stopped before that goes away.
  second->invalidate();
}

TEST(PlatformQt, MainQueueRunsPostsFromAnyThreadInOrderOnTheMainThread) {
  vr::QtMainQueue queue;
  std::vector<int> order;
  bool allOnMain = true;
  std::thread worker([&]() {
    for (int i = 0; i < 5; ++i) {
      queue.post([&, i]() {
        allOnMain = allOnMain && QThread::currentThread() == QApplication::instance()->thread();
        order.push_back(i);
      });
    }
  });
  // The join comes before any event is processed on this thread, so all five posts are waiting
  // when qWaitFor() starts the loop. Jobs run on the main thread alone can touch `order` without a
  // lock.
  worker.join();
  EXPECT_TRUE(QTest::qWaitFor([&]() { return order.size() == 5; }, 2000));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(allOnMain);
}

TEST(PlatformQt, OpenPanelCompletesWithTheChoice) {
  const std::string dir = vr::test::scratchDir("platform_panel");
  const std::string file = dir + "/clip.MP4";
  std::ofstream(file) << "x";
  QWidget window;
  window.show();
  vr::QtPanelPresenter panels;
  vr::OpenPanelOptions options;
  options.allowedFileTypes = {"mp4"};
  options.directory = dir;
  // A start value that shows whether the completion has been called at all.
  int answer = -5;
  std::vector<std::string> paths;
  panels.beginOpenPanel(options, &window, [&](int a, const std::vector<std::string>& p) {
    answer = a;
    paths = p;
  });
  auto* dialog = window.findChild<QFileDialog*>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
  // The option says "mp4" but the file is clip.MP4, so the filter must list the upper-case pattern
  // too for file systems that tell case apart.
  EXPECT_TRUE(dialog->nameFilters().join(" ").contains("*.MP4"));
  dialog->selectFile(QString::fromStdString(file));
  // QFileDialog makes accept() protected, while QDialog has it public; the call is virtual, so the
  // file dialog's own version still runs.
  static_cast<QDialog*>(dialog)->accept();
  EXPECT_EQ(answer, vr::kPanelOK);
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(fs::path(paths[0]).filename(), "clip.MP4");

  panels.beginOpenPanel(options, &window, [&](int a, const std::vector<std::string>&) { answer = a; });
  // Carries out any pending deleteLater() of the first dialog, so that findChild() can't return
  // the old one.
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
    std::ofstream p(program);
    p << "#!/bin/sh\nprintf '%s' \"$1\" > '" << out << "'\n";
  }
  fs::permissions(program, fs::perms::owner_all);
  // A shell would split this name at the space and the semicolon, run touch and expand $(id).
  // Passed as one plain argument, it arrives unchanged and no "pwned" file appears.
  const std::string tricky = dir + "/my clip; touch pwned $(id).mov";
  vr::QtWorkspace workspace;
  ASSERT_TRUE(workspace.openFileWithApplicationAtPath(tricky, program));
  for (int i = 0; i < 200 && !fs::exists(out); ++i) QTest::qWait(10);
  // The script's redirection creates the file before printf fills it, so its existence alone does
  // not mean that the text is there. The loop above waits at most about 200 * 10 ms = 2 s.
  QTest::qWait(50);
  std::ifstream in(out);
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, tricky);
  EXPECT_FALSE(fs::exists(dir + "/pwned"));

  EXPECT_TRUE(workspace.fullPathForApplication("sh").has_value());
  EXPECT_FALSE(workspace.fullPathForApplication("no-such-program-here").has_value());
  EXPECT_FALSE(workspace.launchApplicationAtPath(out));  // not executable
  EXPECT_FALSE(workspace.launchApplicationAtPath(dir + "/missing"));
  EXPECT_FALSE(workspace.openFileWithApplication(tricky, "no-such-program-here"));
}

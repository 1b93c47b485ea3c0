// Every window of the application inside a small screen: a picture of the
// screen as the user would see it must hold each window's top edge and its
// close control. Escape does what a window's close control does. The
// pictures land in <build>/test-output/app.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <functional>
#include <string>
#include <vector>

#include "app/SplashScreenWindowController.h"
#include "app/controls/ErrorPageBtn.h"
#include "app/controls/HoverButton.h"
#include "app/controls/SplashWindow.h"
#include "app/controls/ViewTransparent.h"
#include "app/controls/coreWindow.h"
#include "app/platform/ProgressIndicator.h"
#include "app/platform/QtDialogRunner.h"
#include "app/platform/TabView.h"
#include "app/platform/WindowPlacement.h"
#include "app/report/ViewTable.h"
#include "tests/app/support/ControllerHarness.h"

using vr::test::ControllerHarness;

namespace {

QScreen* screen() { return QGuiApplication::primaryScreen(); }

// The display and its size ("offscreen-1024x600"): the same tests run on
// several screens at once, each with files of its own.
std::string screenTag() {
  const QSize s = screen()->geometry().size();
  return QGuiApplication::platformName().toStdString() + "-" + std::to_string(s.width()) + "x" +
         std::to_string(s.height());
}

// The screen as the user sees it. A real display server is asked for its
// picture; offscreen, where windows have no common picture, the shown
// windows are painted in their stacking order (bottom first) at their
// places, and whatever lies outside the screen is lost as it would be.
QImage screenPicture(const std::vector<QWidget*>& bottomToTop) {
  const QRect area = screen()->geometry();
  if (QGuiApplication::platformName() != "offscreen") {
    QApplication::processEvents();
    QTest::qWait(200);
    QApplication::processEvents();
    return screen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
  }
  QImage picture(area.size(), QImage::Format_RGB32);
  picture.fill(Qt::black);
  QPainter painter(&picture);
  for (QWidget* w : bottomToTop) {
    if (w && w->isVisible()) painter.drawPixmap(w->geometry().topLeft() - area.topLeft(), w->grab());
  }
  return picture;
}

QImage windowPicture(QWidget* w) { return w->grab().toImage().convertToFormat(QImage::Format_RGB32); }

// `part` of `window` (window coordinates) appears on the screen picture
// exactly as the window draws it. Pixels off the screen are not in the
// picture (QImage::copy gives black there), so a part that hangs over an
// edge does not match.
::testing::AssertionResult shownOnScreen(const QImage& picture, QWidget* window, const QRect& part,
                                         const char* what) {
  const QImage drawn = windowPicture(window).copy(part);
  // The part really draws something, so that matching it means something.
  bool varied = false;
  for (int y = 0; y < drawn.height() && !varied; ++y) {
    for (int x = 0; x < drawn.width() && !varied; ++x) varied = drawn.pixel(x, y) != drawn.pixel(0, 0);
  }
  const QRect onScreen = part.translated(window->geometry().topLeft() - screen()->geometry().topLeft());
  const QImage seen = picture.copy(onScreen);
  if (!screen()->availableGeometry().contains(part.translated(window->geometry().topLeft()))) {
    return ::testing::AssertionFailure() << what << " of " << window->objectName().toStdString() << " at "
                                         << onScreen.x() << "," << onScreen.y() << " " << onScreen.width() << "x"
                                         << onScreen.height() << " lies outside the available screen area";
  }
  if (drawn.width() == 0 || seen != drawn) {
    return ::testing::AssertionFailure() << what << " of " << window->objectName().toStdString()
                                         << " is not seen on the screen";
  }
  if (!varied && what != std::string("top edge")) {
    return ::testing::AssertionFailure() << what << " draws nothing";
  }
  return ::testing::AssertionSuccess();
}

// The window's top edge (its frame's top rows) and its close control.
void expectReachable(const QImage& picture, QWidget* window, QWidget* closeControl) {
  SCOPED_TRACE(window->objectName().toStdString());
  EXPECT_TRUE(shownOnScreen(picture, window, QRect(0, 0, window->width(), 3), "top edge"));
  ASSERT_NE(closeControl, nullptr);
  const QRect control(closeControl->mapTo(window, QPoint(0, 0)), closeControl->size());
  EXPECT_TRUE(shownOnScreen(picture, window, control, "close control"));
}

QPushButton* buttonTitled(QWidget* window, const QString& title) {
  for (QPushButton* b : window->findChildren<QPushButton*>()) {
    if (b->text() == title) return b;
  }
  return nullptr;
}

struct WindowHarness : ControllerHarness {
  explicit WindowHarness(const std::string& name) : ControllerHarness(name + "-" + screenTag()) {
    load();
    c().window->setObjectName("mainWindow");
    c().window->show();
    QApplication::processEvents();
  }
  void openReport() {
    c().showRepairFailed();
    c().openErrorReportWindow();
    fakes.mainQueue.drain();
    QApplication::processEvents();
  }
  // A message on the upload window, shown as the dialog runner shows it.
  void showUploadWindow() {
    c().runAlertWithMessage("Please add files to upload.", "information-icon", true);
    fakes.mainQueue.drain();
    c().errorUploadWindow->show();
    c().errorUploadWindow->raise();
    QApplication::processEvents();
  }
  QWidget* reportClose() { return c().errorReportWindow->findChild<HoverButton*>("reportCloseButton"); }
  void save(const QImage& picture, const std::string& name) {
    picture.save(QString::fromStdString(vr::test::testOutputDir() + "/" + name + "-" + screenTag() + ".png"));
  }
};

}  // namespace

TEST(AppWindowPictures, EveryWindowLiesInsideASmallScreen) {
  const QRect area = screen()->availableGeometry();
  // A screen too small for windows taller than the 540-pixel main window
  // plus a little; the default offscreen screen is 800x600.
  ASSERT_LE(area.height(), 800) << "run on a small screen";
  WindowHarness h("window_pictures");
  auto& c = h.c();
  const QImage withMain = screenPicture({c.window});
  // The main window's top edge and its Home button.
  expectReachable(withMain, c.window, c.homeBtn);

  h.openReport();
  ASSERT_TRUE(c.errorReportWindow->isVisible());
  c.errorReportWindow->setObjectName("errorReportWindow");
  const QImage withReport = screenPicture({c.window, c.errorReportWindow});
  h.save(withReport, "screen-report-window");
  expectReachable(withReport, c.errorReportWindow, h.reportClose());

  h.showUploadWindow();
  const QImage withUpload = screenPicture({c.window, c.errorReportWindow, c.errorUploadWindow});
  h.save(withUpload, "screen-upload-window");
  expectReachable(withUpload, c.errorUploadWindow, c.errorUploadCloseBtn);
  // The upload window stands apart from the white report window beneath
  // it: all round, its edge is drawn in the frame colour, and right outside
  // it the report window shows (white where it has nothing else).
  const QPoint origin = screen()->geometry().topLeft();
  const QRect u = c.errorUploadWindow->geometry().translated(-origin);
  const QRect r = c.errorReportWindow->geometry().translated(-origin);
  ASSERT_TRUE(r.contains(u.adjusted(-4, -4, 4, 4)));
  const QImage report = windowPicture(c.errorReportWindow);
  int whiteOutside = 0;
  for (const QPoint& edge : {QPoint(u.left(), u.center().y()), QPoint(u.right(), u.center().y()),
                             QPoint(u.center().x(), u.top()), QPoint(u.center().x(), u.bottom())}) {
    EXPECT_EQ(QColor(withUpload.pixel(edge)), coreWindow::frameColour());
    const QPoint outside = edge + QPoint(edge.x() == u.left() ? -3 : edge.x() == u.right() ? 3 : 0,
                                         edge.y() == u.top() ? -3 : edge.y() == u.bottom() ? 3 : 0);
    EXPECT_EQ(withUpload.pixel(outside), report.pixel(outside - r.topLeft()));
    whiteOutside += QColor(withUpload.pixel(outside)) == QColor(Qt::white) ? 1 : 0;
  }
  EXPECT_GT(whiteOutside, 0);
  c.errorUploadWindow->hide();

  // The dialogs, each with the control that ends it.
  struct Dialog {
    QDialog* dialog;
    const char* closeTitle;
  } dialogs[] = {{c.stoprepairwindow, "Cancel"},
                 {c.repairAbortedWindow, "OK"},
                 {c.couldntRepair, "OK"},
                 {c.savecompletedwindow, "OK"},
                 {c.stopsavingwindow, "Cancel"}};
  c.closeErrorReportWindow();
  for (const Dialog& d : dialogs) {
    d.dialog->setObjectName(d.dialog->windowTitle());
    d.dialog->show();
    QApplication::processEvents();
    const QImage picture = screenPicture({c.window, d.dialog});
    expectReachable(picture, d.dialog, buttonTitled(d.dialog, d.closeTitle));
    d.dialog->hide();
  }
}

TEST(AppWindowPictures, ASplashAndAWindowTooTallForTheScreenKeepTheirTopInside) {
  const QRect area = screen()->availableGeometry();
  WindowHarness h("window_pictures_tall");
  auto& c = h.c();
  c.applicationWillFinishLaunching();
  SplashWindow* splash = c.splashController()->window();
  splash->setObjectName("splash");
  EXPECT_TRUE(area.contains(splash->frameGeometry()));
  splash->close();

  // A report window made taller than the screen shrinks to what its
  // layout allows and keeps its top edge and close control on the screen.
  h.openReport();
  c.errorReportWindow->setObjectName("errorReportWindow");
  c.errorReportWindow->setMaximumHeight(area.height() + 300);
  c.errorReportWindow->resize(c.errorReportWindow->width(), area.height() + 300);
  c.errorReportWindow->centreOver(c.window);
  EXPECT_LE(c.errorReportWindow->height(), area.height());
  expectReachable(screenPicture({c.window, c.errorReportWindow}), c.errorReportWindow, h.reportClose());
}

TEST(AppWindows, EscapeDoesWhatEachWindowsCloseControlDoes) {
  WindowHarness h("escape");
  auto& c = h.c();
  // Report window: Escape from the window and from a field in it.
  struct Case {
    const char* name;
    std::function<QWidget*()> focus;  // where the key goes
  } cases[] = {{"the window", [&c] { return static_cast<QWidget*>(c.errorReportWindow); }},
               {"the e-mail field", [&c] { return static_cast<QWidget*>(c.emailId); }},
               {"the description", [&c] { return static_cast<QWidget*>(c.errorDetails); }}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    h.openReport();
    ASSERT_TRUE(c.errorReportWindow->isVisible());
    QTest::keyClick(k.focus(), Qt::Key_Escape);
    EXPECT_FALSE(c.errorReportWindow->isVisible());
    int overlays = 0;
    for (QObject* child : c.window->children()) overlays += dynamic_cast<ViewTransparent*>(child) ? 1 : 0;
    EXPECT_EQ(overlays, 0);
    EXPECT_EQ(c.tabview->selectedIdentifier(), "mainTab");  // as the close control: the start page
  }

  // Upload window: Escape is its close button; the report stays open.
  h.openReport();
  h.showUploadWindow();
  ASSERT_TRUE(c.errorUploadWindow->isVisible());
  QTest::keyClick(c.errorUploadWindow, Qt::Key_Escape);
  EXPECT_FALSE(c.errorUploadWindow->isVisible());
  EXPECT_TRUE(c.errorReportWindow->isVisible());

  // A dialog: Escape runs its cancel action.
  c.stopsavingwindow->show();
  c.setPauseSaving(true);
  QTest::keyClick(c.stopsavingwindow, Qt::Key_Escape);
  EXPECT_FALSE(c.pauseSaving());  // continueSaving ran
}

namespace {

// Under a real display server with a window manager, a click of the user's
// through the server (xdotool), so that the window manager sees it as it
// sees a user's; elsewhere the window is asked to become active as a click
// would make it.
void clickWindowAt(QWidget* window, const QPoint& local) {
  const QPoint global = window->mapToGlobal(local);
  const QString xdotool = QStandardPaths::findExecutable("xdotool");
  if (QGuiApplication::platformName() == "xcb" && !xdotool.isEmpty()) {
    QProcess::execute(xdotool, {"mousemove", QString::number(global.x()), QString::number(global.y()), "click", "1"});
  } else {
    window->activateWindow();
    window->raise();
  }
  for (int i = 0; i < 10; ++i) {
    QApplication::processEvents();
    QTest::qWait(30);
  }
}

// The window that has the keyboard focus, once the window system has said so.
QWidget* activeWindowAfterEvents() {
  for (int i = 0; i < 20 && !QApplication::activeWindow(); ++i) QTest::qWait(20);
  return QApplication::activeWindow();
}

}  // namespace

TEST(AppWindowPictures, TheReportWindowsStayAboveTheMainWindowAndKeepTheFocus) {
  WindowHarness h("report_stacking");
  auto& c = h.c();
  QTest::qWait(100);
  h.openReport();
  ASSERT_TRUE(c.errorReportWindow->isVisible());
  c.errorReportWindow->setObjectName("errorReportWindow");
  // The window system knows them as the main window's own (transient for
  // it), which is what keeps them above it.
  ASSERT_TRUE(c.errorReportWindow->windowHandle());
  EXPECT_EQ(c.errorReportWindow->windowHandle()->transientParent(), c.window->windowHandle());


  // A click on the main window, beside the report window.
  const QRect report = c.errorReportWindow->frameGeometry();
  const QRect main = c.window->frameGeometry();
  const QPoint beside = report.left() - main.left() > 20 ? QPoint(10, main.height() / 2)
                                                         : QPoint(main.width() / 2, 30);
  clickWindowAt(c.window, beside);
  const QImage afterClick = screenPicture({c.window, c.errorReportWindow});
  h.save(afterClick, "screen-report-after-a-click-on-the-main-window");
  const QRect inner(0, 0, c.errorReportWindow->width(), c.errorReportWindow->height());
  EXPECT_TRUE(shownOnScreen(afterClick, c.errorReportWindow, inner, "the whole window"));
  EXPECT_EQ(activeWindowAfterEvents(), c.errorReportWindow);
  // Typing reaches the report.
  c.emailId->setFocus();
  QTest::keyClicks(QApplication::focusWidget(), "me@example.org");
  EXPECT_EQ(c.emailId->text().toStdString(), "me@example.org");

  // The Add File panel belongs to the report window and gives it back the
  // focus.
  c.addFileToUpload();
  ASSERT_FALSE(h.fakes.panels.sheetWindows.empty());
  EXPECT_EQ(h.fakes.panels.sheetWindows.back(), c.errorReportWindow);
  h.fakes.panels.answerOpen(vr::kPanelCancel, {});

  // The upload window, over the report: the same after a click on the main
  // window.
  h.showUploadWindow();
  c.errorUploadWindow->setObjectName("errorUploadWindow");
  ASSERT_TRUE(c.errorUploadWindow->windowHandle());
  EXPECT_NE(c.errorUploadWindow->windowHandle()->transientParent(), nullptr);
  clickWindowAt(c.window, beside);
  const QImage withUpload = screenPicture({c.window, c.errorReportWindow, c.errorUploadWindow});
  h.save(withUpload, "screen-upload-after-a-click-on-the-main-window");
  EXPECT_TRUE(shownOnScreen(withUpload, c.errorUploadWindow,
                            QRect(0, 0, c.errorUploadWindow->width(), c.errorUploadWindow->height()),
                            "the whole window"));
  EXPECT_EQ(activeWindowAfterEvents(), c.errorUploadWindow);
  c.errorUploadWindow->hide();
  c.closeErrorReportWindow();
}

TEST(AppWindowPictures, TheReportsFileListShowsThreeRows) {
  WindowHarness h("report_rows");
  auto& c = h.c();
  h.openReport();
  c.errorReportWindow->setObjectName("errorReportWindow");
  for (const char* name : {"/first clip.mov", "/second clip.mp4", "/third clip.m4v"}) {
    c.addFileToUpload();
    h.fakes.panels.answerOpen(vr::kPanelOK, {h.dir + name});
  }
  QApplication::processEvents();
  ASSERT_EQ(c.tableView->numberOfRows(), 3);
  const QImage picture = screenPicture({c.window, c.errorReportWindow});
  h.save(picture, "screen-report-three-files");
  // The window fits, and each of the three rows lies whole inside the part
  // of the list that is shown, its path drawn on the screen.
  expectReachable(picture, c.errorReportWindow, h.reportClose());
  auto* viewport = c.tableView->findChild<QScrollArea*>()->viewport();
  const QRect shown(viewport->mapTo(c.errorReportWindow, QPoint(0, 0)), viewport->size());
  for (int row = 0; row < 3; ++row) {
    SCOPED_TRACE(row);
    QWidget* path = c.tableView->viewAtColumn(1, row);
    ASSERT_NE(path, nullptr);
    const QRect r(path->mapTo(c.errorReportWindow, QPoint(0, 0)), path->size());
    EXPECT_TRUE(shown.contains(r)) << r.y() << "+" << r.height() << " outside " << shown.y() << "+"
                                   << shown.height();
    EXPECT_TRUE(shownOnScreen(picture, c.errorReportWindow, r.intersected(shown), "a row"));
  }
  c.closeErrorReportWindow();
}

TEST(AppWindowPictures, DialogsStandAtOneSpotThatLeavesThePagesFiguresReadable) {
  WindowHarness h("dialog_spot");
  auto& c = h.c();
  QTest::qWait(100);
  struct Case {
    const char* name;
    QDialog* dialog;
    const char* page;  // the page the dialog is shown over
    std::vector<QWidget*> figures;
  } cases[] = {
      {"save-completed", c.savecompletedwindow, "savingTab",
       {c.savingStartTime, c.savingElapsedTime, c.saveProgressBarr, c.savingPercentage, c.destinationPath}},
      {"stop-saving", c.stopsavingwindow, "savingTab",
       {c.savingStartTime, c.savingElapsedTime, c.saveProgressBarr, c.savingPercentage}},
      {"stop-repairing", c.stoprepairwindow, "repairingTab",
       {c.repairingStartTimeField, c.elapsedTime, c.currentstatus, c.progressbar, c.percent}},
      {"repair-failed", c.couldntRepair, "repairingTab",
       {c.repairingStartTimeField, c.elapsedTime, c.progressbar}},
  };
  c.savingStartTime->setText("10:41:07");
  c.savingElapsedTime->setText("00:01:23");
  c.savingPercentage->setText("100%");
  c.destinationPath->setText("Destination Path:/home/user/Repaired/repaired.mov");
  c.repairingStartTimeField->setText("10:39:44");
  c.elapsedTime->setText("00:00:42");
  c.currentstatus->setText("Locating audio / video data forks..");
  c.percent->setText("37%");
  c.showRepairFailed(RepairError::make(101, "No Sample Found", "no video unit fits the reference's stream"));
  h.fakes.dialogs.endModal(c.couldntRepair);
  vr::QtDialogRunner runner;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    if (std::string(k.page) == "savingTab") {
      c.tabview->selectTabViewItemWithIdentifier("repairingTab");
      c.tabview->selectNextTabViewItem();
      c.tabview->selectNextTabViewItem();
    } else {
      c.tabview->selectTabViewItemWithIdentifier(k.page);
    }
    ASSERT_EQ(c.tabview->selectedIdentifier(), k.page);
    // Two runs of the dialog, as the real runner runs it.
    std::vector<QRect> spots;
    QImage picture;
    for (int run = 0; run < 2; ++run) {
      QTimer::singleShot(300, [&]() {
        spots.push_back(k.dialog->geometry());
        if (run == 0) picture = screenPicture({c.window, k.dialog});
        runner.endModal(k.dialog);
      });
      runner.runModal(k.dialog);
      QApplication::processEvents();
    }
    ASSERT_EQ(spots.size(), 2u);
    EXPECT_EQ(spots[0], spots[1]) << "the dialog moved between runs";
    h.save(picture, std::string("screen-dialog-") + k.name);
    const QRect over(c.window->mapToGlobal(QPoint(0, 0)), c.window->size());
    EXPECT_TRUE(over.contains(spots[0])) << "over the window";
    for (QWidget* figure : k.figures) {
      SCOPED_TRACE(figure->objectName().toStdString() + " " + figure->metaObject()->className());
      const QRect r(figure->mapToGlobal(QPoint(0, 0)), figure->size());
      EXPECT_FALSE(r.intersects(spots[0])) << "the dialog covers a figure at y " << r.y() - over.y();
      const QRect inWindow(figure->mapTo(c.window, QPoint(0, 0)), figure->size());
      if (auto* text = qobject_cast<QLabel*>(figure); text && !text->text().isEmpty()) {
        EXPECT_TRUE(shownOnScreen(picture, c.window, inWindow, "a figure"));
      }
    }
  }
}

// Pictures of the splash and of the main window's first page, grabbed
// offscreen into <build>/test-output/app for a person to look at, and
// checked where their parts stand: the splash image over the half-filled
// progress bar, the first page's header, text and buttons in their places.

#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>

#include "app/AppTexts.h"
#include "app/SplashScreenWindowController.h"
#include "app/controls/HoverButton.h"
#include "app/controls/SplashWindow.h"
#include "app/controls/WhiteLabelButton.h"
#include "app/platform/ImageLibrary.h"
#include "app/platform/ProgressIndicator.h"
#include "app/platform/TabView.h"
#include "tests/app/support/ControllerHarness.h"
#include "tests/app/support/PictureChecks.h"

using vr::test::colourAt;
using vr::test::ControllerHarness;
using vr::test::inkIn;
using vr::test::rectIn;

TEST(AppScreenshots, SplashAndFirstPage) {
  ControllerHarness h("screenshots");
  h.load();
  auto& c = h.c();
  const std::string out = vr::test::testOutputDir();

  c.applicationWillFinishLaunching();
  vr::test::FakeTimer* timer = h.fakes.timers.last();
  for (int i = 0; i < 5; ++i) timer->fire();  // half way
  SplashWindow* splash = c.splashController()->window();
  const QPixmap splashShot = splash->grab();
  ASSERT_FALSE(splashShot.isNull());
  ASSERT_TRUE(splashShot.save(QString::fromStdString(out + "/splash.png")));
  {
    const QImage shot = splashShot.toImage();
    ASSERT_EQ(shot.size(), QSize(560, 346));
    // The image fills the top 320 rows as it is (the view's own size); the
    // spinner turns in its bottom-right corner, which is left out here.
    auto* view = splash->findChild<QWidget*>("imageView");
    ASSERT_TRUE(view);
    EXPECT_EQ(rectIn(view, splash), QRect(0, 0, 560, 320));
    const QImage source =
        vr::imageNamed(vr::texts::kSplashImage).toImage().scaled(560, 320, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    ASSERT_EQ(source.size(), QSize(560, 320));
    for (int y = 10; y < 320; y += 37) {
      for (int x = 10; x < 480; x += 43) {
        EXPECT_TRUE(colourAt(shot, QPoint(x, y), source.pixelColor(x, y), 8)) << x << "," << y;
      }
    }
    // Under the image: black, with the bar 40 px in from each side, filled
    // in the control blue up to its middle (tick 5 of 10), dark beyond.
    auto* bar = splash->findChild<QWidget*>("progressIndicator");
    ASSERT_TRUE(bar);
    const QRect b = rectIn(bar, splash);
    EXPECT_EQ(b.left(), 40);
    EXPECT_EQ(shot.width() - 1 - b.right(), 40);
    EXPECT_GT(b.top(), 320);
    EXPECT_TRUE(colourAt(shot, QPoint(10, b.center().y()), Qt::black));
    EXPECT_TRUE(colourAt(shot, QPoint(b.left() + b.width() / 4, b.center().y()), QColor(0x05, 0x89, 0xEF), 12));
    EXPECT_TRUE(colourAt(shot, QPoint(b.left() + b.width() * 3 / 4, b.center().y()), QColor(0x20, 0x2a, 0x38), 12));
  }

  for (int i = 0; i < 6; ++i) timer->fire();  // tick 11: the main window
  ASSERT_TRUE(c.window->isVisible());
  EXPECT_EQ(c.tabview->selectedIdentifier(), "mainTab");
  const QPixmap mainShot = c.window->grab();
  ASSERT_FALSE(mainShot.isNull());
  ASSERT_TRUE(mainShot.save(QString::fromStdString(out + "/main-window-first-page.png")));
  const QImage shot = mainShot.toImage();
  QWidget* w = c.window;
  ASSERT_EQ(shot.size(), w->size());
  const QColor header(0x8d, 0xa2, 0xbb), page(250, 251, 253);
  // The header band across the top, the state text on its left, Help then
  // Home on its right.
  EXPECT_TRUE(colourAt(shot, QPoint(4, 4), header));
  EXPECT_TRUE(colourAt(shot, QPoint(w->width() / 2, 60), header));
  EXPECT_TRUE(colourAt(shot, QPoint(4, 70), page));
  EXPECT_EQ(c.upperBoxField->text().toStdString(), vr::texts::kSelectAVideoFile);
  const QRect state = rectIn(c.upperBoxField, w), help = rectIn(c.helppBtn, w), home = rectIn(c.homeBtn, w);
  EXPECT_LE(state.left(), 24);
  EXPECT_LT(state.bottom(), 64);
  EXPECT_GT(inkIn(shot, state, header), 200) << "the state text is drawn";
  EXPECT_EQ(c.helppBtn->title().toStdString(), "Help");
  EXPECT_EQ(c.homeBtn->title().toStdString(), "Home");
  EXPECT_LT(state.right(), help.left());
  EXPECT_LT(help.right(), home.left());
  EXPECT_LE(w->width() - 1 - home.right(), 16);
  EXPECT_LT(home.bottom(), 64);
  // Centred on the page: the prompt, under it the Browse button, and at the
  // bottom the update link; the file's status, Back and Repair are not shown
  // before a file is chosen.
  const QRect prompt = rectIn(c.selectFileText, w), browse = rectIn(c.browsebutton, w);
  auto* update = w->findChild<QWidget*>("checkForUpdates");
  ASSERT_TRUE(update);
  const QRect link = rectIn(update, w);
  EXPECT_TRUE(c.selectFileText->text().startsWith("Choose the damaged MP4, MOV, M4V or AVI file"));
  EXPECT_EQ(c.browsebutton->title().toStdString(), "Browse File");
  for (const QRect& r : {prompt, browse, link}) {
    EXPECT_NEAR(r.center().x(), w->width() / 2, 2);
    EXPECT_TRUE(shot.rect().contains(r));
  }
  EXPECT_GT(prompt.top(), 64);
  EXPECT_LT(prompt.bottom(), browse.top());
  EXPECT_LT(browse.bottom(), link.top());
  EXPECT_GE(browse.width(), 220);
  EXPECT_GE(browse.height(), 44);
  EXPECT_GT(inkIn(shot, prompt, page), 500) << "the prompt is drawn";
  EXPECT_GT(inkIn(shot, browse, page, 8), browse.width() * browse.height() / 2) << "the button face is drawn";
  EXPECT_GT(inkIn(shot, link, page), 100) << "the update link is drawn";
  EXPECT_FALSE(c.backBtn->isVisible());
  EXPECT_FALSE(c.repairbutton->isVisible());
  EXPECT_TRUE(c.fileStatus->text().isEmpty());
  // Nothing is drawn between the Browse button and the update link.
  EXPECT_EQ(inkIn(shot, QRect(0, browse.bottom() + 4, w->width(), link.top() - browse.bottom() - 8), page, 8), 0);
}

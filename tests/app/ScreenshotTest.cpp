// Pictures of the splash and of the main window's first page, grabbed
// offscreen into <build>/test-output/app for a person to look at.

#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>

#include "app/SplashScreenWindowController.h"
#include "app/controls/SplashWindow.h"
#include "app/platform/TabView.h"
#include "tests/app/support/ControllerHarness.h"

using vr::test::ControllerHarness;

namespace {

// The picture is not blank: it has more than a handful of distinct colours.
int distinctColours(const QImage& image) {
  QSet<QRgb> seen;
  for (int y = 0; y < image.height(); y += 3) {
    for (int x = 0; x < image.width(); x += 3) seen.insert(image.pixel(x, y));
  }
  return seen.size();
}

}  // namespace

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
  EXPECT_GT(distinctColours(splashShot.toImage()), 20);
  ASSERT_TRUE(splashShot.save(QString::fromStdString(out + "/splash.png")));

  for (int i = 0; i < 6; ++i) timer->fire();  // tick 11: the main window
  ASSERT_TRUE(c.window->isVisible());
  EXPECT_EQ(c.tabview->selectedIdentifier(), "mainTab");
  const QPixmap mainShot = c.window->grab();
  ASSERT_FALSE(mainShot.isNull());
  EXPECT_GT(distinctColours(mainShot.toImage()), 20);
  ASSERT_TRUE(mainShot.save(QString::fromStdString(out + "/main-window-first-page.png")));
}

// Custom window controls: looks by tag, overlay, core window.

#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "app/controls/ErrorPageBtn.h"
#include "app/controls/HoverButton.h"
#include "app/controls/ViewTransparent.h"
#include "app/controls/WhiteLabelButton.h"
#include "app/controls/coreWindow.h"
#include "app/platform/AttributedString.h"

namespace c = vr::colors;

namespace {

// Checks the custom buttons and the report window by the state they give out (image name,
// attributed title, layer, tooltip, geometry), not by drawn pixels. Each button is built in code
// and given its awakeFromNib call by hand; its look is then compared at rest, under the mouse and,
// in most tests, after the mouse has left. The window tests register a QWidget on the stack as the
// application's main window, show a coreWindow over it and try mouse and keys on the controls
// beneath. That registration is static and outlives a test, so each of them ends by clearing it.
struct Look {
  QString image;    // empty: no image expected (not checked)
  QColor title;     // invalid: not checked
  double size = 0;  // 0: not checked
  QString tooltip;  // empty: not checked
};

// Fields left at their defaults are skipped, so a table row states only what matters for its tag;
// a centred title is demanded of every look. The trace names phase and tag, since one loop runs
// through many buttons.
void expectLook(const WhiteLabelButton& b, const Look& look, const char* when) {
  SCOPED_TRACE(std::string(when) + " tag " + std::to_string(b.tag()));
  if (!look.image.isEmpty()) {
    EXPECT_EQ(b.imageName(), look.image);
  }
  if (look.title.isValid()) {
    EXPECT_EQ(b.attributedTitle().color, look.title);
  }
  if (look.size > 0) {
    EXPECT_DOUBLE_EQ(b.attributedTitle().pointSize, look.size);
  }
  if (!look.tooltip.isEmpty()) {
    EXPECT_EQ(b.toolTip(), look.tooltip);
  }
  EXPECT_TRUE(b.attributedTitle().centred);
}

// The mouse really entering and leaving, as the window system reports it.
void enter(QWidget* w) {
  // Local, window and global position are the same here. sendEvent delivers before it returns, so
  // the look can be checked on the next line without an event loop.
  QEnterEvent e(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
  QApplication::sendEvent(w, &e);
}
void leave(QWidget* w) {
  QEvent e(QEvent::Leave);
  QApplication::sendEvent(w, &e);
}

}  // namespace

TEST(WindowControls, WhiteLabelButtonLooksByTag) {
  struct Case {
    int tag;
    Look normal, hover;
  };
  // Only image and tooltip are read from these rows: the loop puts in gray and 16 itself, so the
  // empty colour and the 0 are placeholders. Tag 101 has the same image in both states, and 203
  // must keep its tooltip under the mouse.
  const Case cases[] = {
      {101, {"Button Small Hover", {}, 0, {}}, {"Button Small Hover", {}, 0, {}}},
      {102, {"Button Large Normal", {}, 0, {}}, {"Button Large Hover", {}, 0, {}}},
      {203, {"window Close", {}, 0, "Close"}, {"window Close 2", {}, 0, "Close"}},
      {7, {"Button Small Normal", {}, 0, {}}, {"Button Small Hover", {}, 0, {}}},
  };
  for (const Case& k : cases) {
    WhiteLabelButton b(k.tag, "Title");
    b.awakeFromNib();
    // The layout's title comes back gray at 16 pt and keeps that colour on hover.
    expectLook(b, {k.normal.image, c::gray(), 16, k.normal.tooltip}, "normal");
    enter(&b);
    expectLook(b, {k.hover.image, c::gray(), 16, k.hover.tooltip}, "hover");
    // Leaving has to restore the whole resting look, image included, not just stop the hover.
    leave(&b);
    expectLook(b, {k.normal.image, c::gray(), 16, k.normal.tooltip}, "left");
  }
}

TEST(WindowControls, HoverButtonLooksByTag) {
  struct Case {
    int tag;
    Look normal, hover;
  };
  // Here the rows go to expectLook as they are. An empty image or tooltip means unchecked, not
  // absent: the hover of 203 says nothing about its tooltip. Names are compared with case, so
  // "window close" here and "window Close" of the other class are different images. Tag 202 keeps
  // its colour under the mouse.
  const Case cases[] = {
      {201, {{}, c::blue(), 13, {}}, {{}, c::darkGray(), 13, {}}},
      {202, {{}, c::darkGray(), 13, {}}, {{}, c::darkGray(), 13, {}}},
      {203, {"window close", c::darkGray(), 16, "Close"}, {"window close 2", c::white(), 16, {}}},
      {0, {{}, c::darkGray(), 16, {}}, {{}, c::white(), 16, {}}},
  };
  for (const Case& k : cases) {
    HoverButton b(k.tag, "Title");
    b.awakeFromNib();
    expectLook(b, k.normal, "normal");
    EXPECT_TRUE(b.layer().backed);
    EXPECT_EQ(b.layer().background.alpha(), 0);  // clear layer
    enter(&b);
    expectLook(b, k.hover, "hover");
    leave(&b);
    expectLook(b, k.normal, "left");
  }
}

TEST(WindowControls, ErrorPageButtonLooksByTag) {
  ErrorPageBtn blue(111, "Submit");
  blue.awakeFromNib();
  ErrorPageBtn plain(5, "Add Files");
  plain.awakeFromNib();

  // What both tags share. The border colour is set on the blue button too, although its width of 0
  // keeps it from showing. The loop goes over pointers because widgets cannot be copied.
  for (ErrorPageBtn* b : {&blue, &plain}) {
    SCOPED_TRACE(b->tag());
    EXPECT_TRUE(b->layer().backed);
    EXPECT_DOUBLE_EQ(b->layer().cornerRadius, 2);
    EXPECT_EQ(b->layer().borderColor, c::darkGray());
  }
  EXPECT_EQ(blue.layer().background, c::brandBlue());
  // The line before passes whatever the constant holds; this one pins its actual components.
  EXPECT_EQ(blue.layer().background, QColor(5, 137, 239));
  EXPECT_DOUBLE_EQ(blue.layer().borderWidth, 0);
  EXPECT_EQ(blue.attributedTitle().color, c::white());
  EXPECT_EQ(plain.layer().background, c::white());
  EXPECT_DOUBLE_EQ(plain.layer().borderWidth, 1);
  EXPECT_EQ(plain.attributedTitle().color, c::darkGray());

  // Calls the handler directly, without an event. The plain button takes on the resting look of
  // the blue one: blue ground, no border, white title.
  plain.mouseEntered();
  EXPECT_EQ(plain.layer().background, c::brandBlue());
  EXPECT_DOUBLE_EQ(plain.layer().borderWidth, 0);
  EXPECT_EQ(plain.attributedTitle().color, c::white());
  plain.mouseExited();
  EXPECT_EQ(plain.layer().background, c::white());
  EXPECT_DOUBLE_EQ(plain.layer().borderWidth, 1);
  EXPECT_EQ(plain.attributedTitle().color, c::darkGray());
  // The title has been recoloured twice by now; its size must have come through.
  EXPECT_DOUBLE_EQ(plain.attributedTitle().pointSize, 16);
}

TEST(WindowControls, DisabledErrorPageButtonTurnsWhiteAndStays) {
  ErrorPageBtn b(5, "Retry");
  b.awakeFromNib();
  b.setEnabled(false);
  b.mouseEntered();
  EXPECT_EQ(b.attributedTitle().color, c::white());
  // For the same tag enabled, entering turns the ground brand blue, as the test above shows.
  // Disabled, only the title differs from the resting look.
  EXPECT_EQ(b.layer().background, c::white());  // the look is kept
  b.mouseExited();
  EXPECT_EQ(b.attributedTitle().color, c::white());
  EXPECT_EQ(b.layer().background, c::white());

  // This call changes the title colour at once, in both directions, with no mouse event in
  // between.
  b.setEnabledState(true);
  EXPECT_TRUE(b.isEnabled());
  EXPECT_EQ(b.attributedTitle().color, c::darkGray());
  b.setEnabledState(false);
  EXPECT_EQ(b.attributedTitle().color, c::white());
}

TEST(WindowControls, SetTitleColours) {
  WhiteLabelButton w(0, "a");
  w.awakeFromNib();
  // A title set later is white, whereas the one from the layout comes out gray in this class.
  // HoverButton below gives dark gray in both cases.
  w.setTitle("White");
  EXPECT_EQ(w.attributedTitle().text, "White");
  EXPECT_EQ(w.attributedTitle().color, c::white());
  EXPECT_DOUBLE_EQ(w.attributedTitle().pointSize, 16);
  EXPECT_TRUE(w.attributedTitle().centred);

  HoverButton h(0, "b");
  h.awakeFromNib();
  h.setTitle("Gray");
  EXPECT_EQ(h.attributedTitle().color, c::darkGray());
  EXPECT_DOUBLE_EQ(h.attributedTitle().pointSize, 16);
  EXPECT_TRUE(h.attributedTitle().centred);

  // The first argument is sought in the second; swapped, "Repair" would not be found in "pair".
  EXPECT_TRUE(HoverButton::substring("pair", "Repair"));
  EXPECT_FALSE(HoverButton::substring("x", "Repair"));
}

TEST(WindowControls, CoreWindowIgnoresCloseAndOverlayBlocksTheMainWindow) {
  QWidget main;
  main.resize(400, 300);
  auto* covered = new QPushButton("Covered", &main);
  covered->setGeometry(150, 130, 100, 40);
  main.show();
  coreWindow::setApplicationMainWindow(&main);

  auto report = std::make_unique<coreWindow>();
  report->resize(200, 120);
  EXPECT_TRUE(report->windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_EQ(report->windowTitle(), "");
  EXPECT_EQ(report->palette().color(QPalette::Window), c::white());
  report->showWindow();
  EXPECT_TRUE(report->isVisible());
  // showWindow takes no argument, so the parent can only come from the registered main window.
  EXPECT_EQ(report->parentWidget(), &main);
  EXPECT_FALSE(report->windowFlags().testFlag(Qt::WindowStaysOnTopHint));

  // The standard close command does nothing.
  EXPECT_FALSE(report->close());
  EXPECT_TRUE(report->isVisible());

  // The overlay covers the whole content and takes the clicks.
  ASSERT_EQ(report->overlays().size(), 1u);
  ViewTransparent* overlay = report->overlays()[0];
  EXPECT_EQ(overlay->geometry(), QRect(0, 0, 400, 300));
  EXPECT_TRUE(overlay->acceptsFirstResponder());
  // childAt gives the topmost visible child. For the button at (150, 130) of 100 by 40 the centre
  // is (199, 149). The overlay starts at (0, 0), so the same point serves as its own coordinate in
  // the click below.
  QWidget* hit = main.childAt(covered->geometry().center());
  EXPECT_EQ(hit, overlay);
  QSignalSpy clicked(covered, &QPushButton::clicked);
  QTest::mouseClick(hit, Qt::LeftButton, {}, covered->geometry().center());
  EXPECT_EQ(clicked.count(), 0);

  // A second showing lays a second overlay; the report code takes them out.
  report->showWindowOnWindow(&main);
  EXPECT_EQ(report->overlays().size(), 2u);
  report->closeWindow();
  EXPECT_FALSE(report->isVisible());
  report->removeOverlays();
  // Widgets removed by deferred deletion stay until an event loop handles it. None runs here, so
  // the test delivers those events itself before it looks beneath.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(main.childAt(covered->geometry().center()), covered);
  // The main window is the parent by now and would delete its remaining children, so the report
  // goes first.
  report.reset();
  coreWindow::setApplicationMainWindow(nullptr);
}

TEST(WindowControls, OverlayAlsoBlocksTheKeyboardToTheControlsBeneath) {
  QWidget main;
  main.resize(400, 300);
  auto* button = new QPushButton("Go", &main);
  button->setGeometry(20, 20, 100, 40);
  auto* field = new QLineEdit(&main);
  field->setGeometry(20, 80, 200, 30);
  auto* other = new QPushButton("Other", &main);
  other->setGeometry(20, 130, 100, 40);
  main.show();
  main.activateWindow();
  // Focus needs an active window. Without this the check that "Other" has no focus would pass for
  // the wrong reason.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
  coreWindow::setApplicationMainWindow(&main);
  QSignalSpy clicked(button, &QPushButton::clicked);

  // What the keys do to the controls: press the button with Space, type
  // into the field, move the focus with Tab.
  auto typeEverything = [&]() {
    button->setFocus();
    // keyClick delivers to the widget it is given, focused or not, so the overlay must stop the
    // events themselves; withholding the focus would not do.
    QTest::keyClick(button, Qt::Key_Space);
    QTest::keyClicks(field, "abc");
    field->setFocus();
    // Tab order follows creation: button, field, other. Tab from the field therefore lands on
    // "Other".
    QTest::keyClick(field, Qt::Key_Tab);
  };

  auto report = std::make_unique<coreWindow>();
  report->resize(200, 120);
  report->showWindow();
  ASSERT_EQ(report->overlays().size(), 1u);
  QApplication::setActiveWindow(&main);  // the user goes back to the covered window
  typeEverything();
  EXPECT_EQ(clicked.count(), 0);
  EXPECT_EQ(field->text(), "");
  EXPECT_FALSE(other->hasFocus());
  // The report window's own controls still take keys.
  auto* reportField = new QLineEdit(report.get());
  // A child added to a window already shown stays hidden until it is shown itself.
  reportField->show();
  QTest::keyClicks(reportField, "ok");
  EXPECT_EQ(reportField->text(), "ok");

  // Without the overlay the same keys reach the controls again.
  report->closeWindow();
  report->removeOverlays();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QApplication::setActiveWindow(&main);
  // The counter-check: the zeros above prove something only if the same keys do arrive now. The
  // spy has counted from the start, so 1 is the total of both rounds.
  typeEverything();
  EXPECT_EQ(clicked.count(), 1);
  EXPECT_EQ(field->text(), "abc");
  EXPECT_TRUE(other->hasFocus());
  report.reset();
  coreWindow::setApplicationMainWindow(nullptr);
}

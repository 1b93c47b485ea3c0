// One whole road in the real window (offscreen) with the real engine: a
// damaged file without a movie atom, the request for a reference, the
// repair, the details page against ffprobe, the save and a clean decode of
// the saved copy. Pictures of each page go to <build>/test-output/app.

#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/AppTexts.h"
#include "app/controls/WhiteLabelButton.h"
#include "app/platform/TabView.h"
#include "support/MediaCheck.h"
#include "tests/app/support/ControllerHarness.h"
#include "tests/app/support/PictureChecks.h"

namespace fs = std::filesystem;
using vr::test::ControllerHarness;

namespace {

// Drives the real pages through the controller while panels, timers, the background runner and the
// main queue are fakes the test moves by hand. The order is the same throughout: a click starts or
// queues a job, its thread is joined, the main queue is drained so that the results reach the
// widgets on the test's own thread, and only then is the page checked. The repaired file is
// measured apart from the application, by ffprobe and a decode, and compared with the fields
// shown. The last test draws dialogs and measures the pictures. An ASSERT inside shoot leaves only
// shoot; the calling test goes on.
void shoot(QWidget* w, const std::string& name) {
  const QPixmap shot = w->grab();
  ASSERT_FALSE(shot.isNull());
  ASSERT_TRUE(shot.save(QString::fromStdString(vr::test::testOutputDir() + "/" + name + ".png")));
}

// "H:M:S" as the engine writes it, in seconds.
double hms(const std::string& text) {
  // The two characters between the numbers are read but not checked. "0:1:30" gives 0 * 3600 + 1 *
  // 60 + 30 = 90; what cannot be read counts as 0.
  std::istringstream in(text);
  double h = 0, m = 0, s = 0;
  char c1 = 0, c2 = 0;
  in >> h >> c1 >> m >> c2 >> s;
  return h * 3600 + m * 60 + s;
}

// The output options drop section marks and key names, so that only the bare value is left, such
// as "30/1"; the loop takes off its line end.
std::string ffprobeValue(const std::string& path, const std::string& entry) {
  std::string out;
  vr::test::runCommand("ffprobe -v error -select_streams v:0 -show_entries stream=" + entry +
                           " -of default=nw=1:nk=1 '" + path + "'",
                       &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// ffmpeg's complaints other than the null muxer's note on repeated
// timestamps, which is the engine's matter (the repaired file's tables), not
// the interface's or the save's.
std::string decodeErrorsBeyondTimestamps(const std::string& errors) {
  std::istringstream in(errors);
  std::string line, rest;
  while (std::getline(in, line)) {
    // Blank lines are dropped as well, so an empty result means nothing but timestamp notes was
    // reported.
    if (line.empty() || line.find("non monotonically increasing dts") != std::string::npos) continue;
    rest += line + "\n";
  }
  return rest;
}

// A file that cannot be opened reads as an empty string, the same as an empty file, so a
// comparison of two results needs one of the files known to exist.
std::string readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// "30000/1001" gives about 29.97, a number without a slash is taken as it is, and "0/0" gives 0
// instead of a division by zero. atof stops at the slash, so the whole text can be passed for the
// numerator.
double rate(const std::string& fraction) {
  const size_t slash = fraction.find('/');
  if (slash == std::string::npos) return std::atof(fraction.c_str());
  const double d = std::atof(fraction.c_str() + slash + 1);
  return d == 0 ? 0 : std::atof(fraction.c_str()) / d;
}

}  // namespace

TEST(AppWorkflowMedia, DamagedFileReferenceRepairDetailsSaveAndDecode) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  ControllerHarness h("end_to_end");
  h.load();
  auto& c = h.c();
  c.window->show();
  const std::string damaged = vr::test::fixture("h264_aac_nomoov.mp4");
  const std::string reference = vr::test::fixture("h264_aac_ref.mp4");

  shoot(c.window, "page-1-main");
  c.browsebutton->click();
  h.fakes.panels.answerOpen(vr::kPanelOK, {damaged});
  ASSERT_EQ(c.tabview->selectedIdentifier(), "referenceFileTab");
  shoot(c.window, "page-2-reference-offered");

  // The first job: the damaged file as its own reference has no movie atom.
  h.fakes.background.hold = true;
  // With the job held, the click changes the page but the engine has not started, which leaves
  // time to draw the repairing page.
  c.refTabRepairBtn->click();
  ASSERT_EQ(c.tabview->selectedIdentifier(), "repairingTab");
  h.fakes.timers.last()->fire();
  shoot(c.window, "page-3-repairing");
  ASSERT_EQ(h.fakes.background.held.size(), 1u);
  // The thread gets a copy of the job, so the entry is not used up by running it. That is why the
  // save further down takes the last entry and not the first.
  std::thread(h.fakes.background.held[0]).join();
  // What the job posted for the interface runs here, on the thread that owns the widgets; before
  // this the page has not yet changed.
  h.fakes.mainQueue.drain();
  ASSERT_EQ(c.tabview->selectedIdentifier(), "referenceFileTab");
  EXPECT_FALSE(c.selectRefFileBtn->isHidden());
  shoot(c.window, "page-4-reference-asked");

  // The reference, then the real repair on a worker.
  c.selectRefFileBtn->click();
  h.fakes.panels.answerOpen(vr::kPanelOK, {reference});
  h.fakes.background.hold = false;
  // Nothing is held now, so the job starts with the click and joinAll waits for its end.
  c.refTabRepairBtn->click();
  h.fakes.background.joinAll();
  h.fakes.mainQueue.drain();
  for (int i = 0; i < 2; ++i) h.fakes.timers.last()->fire();
  ASSERT_EQ(c.tabview->selectedIdentifier(), "detailsTab");
  shoot(c.window, "page-5-details");

  ASSERT_TRUE(c.repairedFilePath);
  // Copied, because the path is still needed after the save is confirmed, to see that the file is
  // gone.
  const std::string repaired = *c.repairedFilePath;
  const vr::test::MediaInfo probe = vr::test::probeMedia(repaired);
  ASSERT_TRUE(probe.opened);
  EXPECT_EQ(decodeErrorsBeyondTimestamps(probe.decodeErrors), "");
  EXPECT_GT(probe.videoFrames, 0);
  // The page names the file the user chose, not the temporary one being measured.
  EXPECT_EQ(c.fileNamefield->text().toStdString(), "h264_aac_nomoov.mp4");
  EXPECT_EQ(c.tracksField->text().toInt(), probe.streams);
  EXPECT_EQ(probe.videoCodec, "h264");
  // Two names of one codec: the page shows the sample entry's code, ffprobe the codec's name.
  EXPECT_EQ(c.videoCodecField->text().toLower().toStdString(), "avc1");
  // The page's rate is a decimal text and ffprobe's a fraction, so they can agree only to within
  // rounding: 29.97 against 29.97003.
  EXPECT_NEAR(c.fpsField->text().toDouble(), rate(ffprobeValue(repaired, "r_frame_rate")), 0.01);
  EXPECT_NEAR(hms(c.durationField->text().toStdString()), probe.duration, 1.0);
  // The expected text comes from the application's own formatter, so this checks which size is
  // shown, not how it is written.
  EXPECT_EQ(c.sizeField->text(),
            Telva_Repair_MOVAppDelegate::getFormattedStringForSize(fs::file_size(repaired)));

  // Save into a new folder.
  const std::string folder = h.dir + "/saved copy";
  // Reports 2^40 bytes free, so the save does not depend on the test machine's disk. The cast
  // comes before the shift because a plain int is too narrow for it.
  c.freeSpaceQuery = [](const std::string&) { return std::optional<uint64_t>(uint64_t(1) << 40); };
  h.fakes.background.hold = true;
  c.saveBtn->click();
  h.fakes.panels.answerSave(vr::kPanelOK, folder);
  // The copy is still held; draining now lets the saving page appear before any of it is written.
  h.fakes.mainQueue.drain();
  ASSERT_EQ(c.tabview->selectedIdentifier(), "savingTab");
  shoot(c.window, "page-6-saving");
  std::thread(h.fakes.background.held.back()).join();
  h.fakes.mainQueue.drain();
  EXPECT_TRUE(h.fakes.dialogs.isShown(c.savecompletedwindow));
  shoot(c.savecompletedwindow, "dialog-save-completed");
  // The panel's answer is used as a folder, and the copy gets a fixed name inside it: ".mov" here
  // although the damaged file was an ".mp4", ".avi" in the next test.
  const std::string saved = folder + "/repaired.mov";
  // Byte for byte. The repaired file was opened by the probe above, so this cannot be two
  // unreadable files comparing equal.
  EXPECT_EQ(readAll(saved), readAll(repaired));
  const vr::test::MediaInfo savedProbe = vr::test::probeMedia(saved);
  EXPECT_EQ(decodeErrorsBeyondTimestamps(savedProbe.decodeErrors), "");
  EXPECT_EQ(savedProbe.videoFrames, probe.videoFrames);
  EXPECT_EQ(savedProbe.videoCodec, "h264");
  // Confirming the dialog ends the job: the temporary file is removed and only the user's copy
  // stays.
  c.saveCompletedOk();
  EXPECT_EQ(c.tabview->selectedIdentifier(), "mainTab");
  EXPECT_FALSE(fs::exists(repaired));
  EXPECT_TRUE(fs::exists(saved));
}

TEST(AppWorkflowMedia, DamagedAviRepairDetailsAndSave) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  ControllerHarness h("end_to_end_avi");
  h.load();
  auto& c = h.c();
  c.window->show();
  const std::string damaged = vr::test::fixture("avi_trunc.avi");
  c.browsebutton->click();
  h.fakes.panels.answerOpen(vr::kPanelOK, {damaged});
  // An AVI needs no reference, so the window stays on the main page and offers the repair there.
  ASSERT_EQ(c.tabview->selectedIdentifier(), "mainTab");
  EXPECT_FALSE(c.repairbutton->isHidden());
  shoot(c.window, "page-1-avi-selected");

  c.repairbutton->click();
  EXPECT_TRUE(h.fakes.alerts.shown.empty());
  h.fakes.background.joinAll();
  h.fakes.mainQueue.drain();
  ASSERT_EQ(c.tabview->selectedIdentifier(), "detailsTab");
  shoot(c.window, "page-5-details-avi");
  ASSERT_TRUE(c.repairedFilePath);
  const std::string repaired = *c.repairedFilePath;
  EXPECT_EQ(fs::path(repaired).extension(), ".avi");
  const vr::test::MediaInfo probe = vr::test::probeMedia(repaired);
  ASSERT_TRUE(probe.opened);
  // Unlike the test before, this one asks only that pictures come out, not that the decode is free
  // of complaints.
  EXPECT_GT(probe.videoFrames, 0);
  EXPECT_EQ(c.fileNamefield->text().toStdString(), "avi_trunc.avi");
  EXPECT_EQ(c.tracksField->text().toInt(), probe.streams);

  const std::string folder = h.dir + "/avi copy";
  c.freeSpaceQuery = [](const std::string&) { return std::optional<uint64_t>(uint64_t(1) << 40); };
  c.saveBtn->click();
  h.fakes.panels.answerSave(vr::kPanelOK, folder);
  h.fakes.background.joinAll();
  h.fakes.mainQueue.drain();
  EXPECT_TRUE(h.fakes.dialogs.isShown(c.savecompletedwindow));
  const std::string saved = folder + "/repaired.avi";
  EXPECT_EQ(readAll(saved), readAll(repaired));
  EXPECT_EQ(vr::test::probeMedia(saved).videoFrames, probe.videoFrames);
}

// The dialogs as drawn: each one's title, its texts from top to bottom and
// its buttons from left to right in one row under them, the last button at
// the right edge; every text and button drawn inside the picture, and the
// margin under the buttons left empty.
TEST(AppPictures, Dialogs) {
  ControllerHarness h("dialog_pictures");
  h.load();
  auto& c = h.c();
  // Fills in the reason that the first dialog's third text is checked for. The other dialogs need
  // no such preparation, as grab draws a widget that was never shown.
  c.showRepairFailed(RepairError::make(101, "No Sample Found", "no video unit fits the reference's stream"));
  struct Case {
    QDialog* dialog;
    const char* picture;
    QString title;
    std::vector<QString> texts;  // a text, or (for rich text) a part of it
    std::vector<QString> buttons;
  } cases[] = {
      {c.couldntRepair, "dialog-could-not-repair", "Repair Failed",
       {"Sorry, this file could not be repaired.", vr::texts::kContactSupport, "Reason: No Sample Found"},
       {"Send Problem Report", vr::texts::kOK}},
      {c.stoprepairwindow, "dialog-stop-repairing", "Stop Repairing",
       {"Do you want to stop repairing this file?"}, {"Cancel", vr::texts::kOK}},
      {c.repairAbortedWindow, "dialog-repair-stopped", "Repair Stopped", {"Repairing has been stopped."},
       {vr::texts::kOK}},
      {c.stopsavingwindow, "dialog-stop-saving", "Stop Saving",
       {"Do you want to stop saving the repaired file?"}, {"Cancel", vr::texts::kOK}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.picture);
    shoot(k.dialog, k.picture);
    const QImage image = k.dialog->grab().toImage();
    // Equal sizes mean one image pixel per widget unit. At a device ratio of 2 the rectangles
    // below would point at the wrong pixels.
    ASSERT_EQ(image.size(), k.dialog->size());
    EXPECT_EQ(k.dialog->windowTitle().toStdString(), k.title.toStdString());
    // A point near the corner, taken as clear of texts and buttons, gives the colour all drawing
    // is measured against.
    const QColor background = image.pixelColor(2, 2);

    // findChildren follows the object tree, not the layout, so the widgets are sorted by place.
    // isVisibleTo asks whether a child would show if the dialog did; isVisible would be false for
    // all children of a hidden dialog.
    auto byPlace = [&](auto list, bool byX) {
      std::vector<QWidget*> out;
      for (QWidget* w : list)
        if (w->isVisibleTo(k.dialog)) out.push_back(w);
      std::sort(out.begin(), out.end(), [&](QWidget* a, QWidget* b) {
        const QRect ra = vr::test::rectIn(a, k.dialog), rb = vr::test::rectIn(b, k.dialog);
        return byX ? ra.left() < rb.left() : ra.top() < rb.top();
      });
      return out;
    };
    const auto labels = byPlace(k.dialog->findChildren<QLabel*>(), false);
    const auto buttons = byPlace(k.dialog->findChildren<QPushButton*>(), true);
    // The loops index the expected lists by the widgets found, so unequal counts must end the test
    // here.
    ASSERT_EQ(labels.size(), k.texts.size());
    ASSERT_EQ(buttons.size(), k.buttons.size());
    int textsBottom = 0;
    for (size_t i = 0; i < labels.size(); ++i) {
      auto* l = static_cast<QLabel*>(labels[i]);
      EXPECT_TRUE(l->text().contains(k.texts[i])) << l->text().toStdString();
      const QRect r = vr::test::rectIn(l, k.dialog);
      EXPECT_TRUE(image.rect().contains(r)) << i;
      EXPECT_GT(vr::test::inkIn(image, r, background), 100) << "text " << i << " is drawn";
      // The lowest edge of all texts; it has to be complete before the buttons are compared with
      // it.
      textsBottom = std::max(textsBottom, r.bottom());
    }
    const QRect last = vr::test::rectIn(buttons.back(), k.dialog);
    for (size_t i = 0; i < buttons.size(); ++i) {
      auto* b = static_cast<QPushButton*>(buttons[i]);
      EXPECT_EQ(b->text().toStdString(), k.buttons[i].toStdString());
      const QRect r = vr::test::rectIn(b, k.dialog);
      EXPECT_TRUE(image.rect().contains(r)) << i;
      EXPECT_GT(r.top(), textsBottom) << "button " << i << " under the texts";
      EXPECT_NEAR(r.center().y(), last.center().y(), 2) << "button " << i << " in the row";
      EXPECT_GT(vr::test::inkIn(image, r, background, 20), 100) << "button " << i << " is drawn";
    }
    EXPECT_TRUE(static_cast<QPushButton*>(buttons.back())->isDefault());
    // right() is the last column inside the button. With a width of 400 and right() at 379, 20
    // columns are free, within the 24 allowed.
    EXPECT_LE(image.width() - 1 - last.right(), 24) << "the last button at the right edge";
    // bottom() is the button's last row; the strip starts two rows further down, leaving one row
    // for a soft edge. With a height of 200 and bottom() at 179 it covers rows 181 to 199.
    EXPECT_EQ(vr::test::inkIn(image, QRect(0, last.bottom() + 2, image.width(), image.height() - last.bottom() - 2),
                              background, 20),
              0)
        << "the bottom margin is empty";
  }
}

// One whole road in the real window (offscreen) with the real engine: a
// damaged file without a movie atom, the request for a reference, the
// repair, the details page against ffprobe, the save and a clean decode of
// the saved copy. Pictures of each page go to <build>/test-output/app.

#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QPixmap>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/controls/WhiteLabelButton.h"
#include "app/platform/TabView.h"
#include "support/MediaCheck.h"
#include "tests/app/support/ControllerHarness.h"

namespace fs = std::filesystem;
using vr::test::ControllerHarness;

namespace {

// A failed ASSERT_ only returns from the function it stands in, which is why this helper returns
// void. A picture that can't be taken or saved marks the test as failed, but the caller goes on
// with its next step.
void shoot(QWidget* w, const std::string& name) {
  const QPixmap shot = w->grab();
  ASSERT_FALSE(shot.isNull());
  ASSERT_TRUE(shot.save(QString::fromStdString(vr::test::testOutputDir() + "/" + name + ".png")));
}

// "H:M:S" as the engine writes it, in seconds.
double hms(const std::string& text) {
  // The two chars swallow the colons: "0:01:02.5" gives 0 * 3600 + 1 * 60 + 2.5 = 62.5. Parts that
  // can't be read stay 0.
  std::istringstream in(text);
  double h = 0, m = 0, s = 0;
  char c1 = 0, c2 = 0;
  in >> h >> c1 >> m >> c2 >> s;
  return h * 3600 + m * 60 + s;
}

// The output format drops section wrappers and keys, so only the bare value comes back. The
// command's exit status is not looked at; a run that prints nothing yields an empty string, which
// rate() turns into 0.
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
    // Blank lines are dropped too, so output holding nothing but the timestamp note compares equal
    // to "".
    if (line.empty() || line.find("non monotonically increasing dts") != std::string::npos) continue;
    rest += line + "\n";
  }
  return rest;
}

// Reads in binary mode so that two copies can be compared byte for byte. A file that can't be
// opened gives an empty string.
std::string readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// ffprobe prints rates as fractions: "30000/1001" gives 30000 / 1001 = 29.97, as atof stops at the
// slash. A plain number is taken as it is, and a zero denominator ("0/0") gives 0 instead of a
// division by zero.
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
  // With hold set, the job is kept in `held` instead of being run, so the window stays on the
  // repairing page long enough to be checked and pictured.
  c.refTabRepairBtn->click();
  ASSERT_EQ(c.tabview->selectedIdentifier(), "repairingTab");
  h.fakes.timers.last()->fire();
  shoot(c.window, "page-3-repairing");
  ASSERT_EQ(h.fakes.background.held.size(), 1u);
  // The held job runs on a thread of its own, as a worker would. The join must come before the
  // drain: what the job posts for the main thread is then already queued, and draining applies it
  // here.
  std::thread(h.fakes.background.held[0]).join();
  h.fakes.mainQueue.drain();
  ASSERT_EQ(c.tabview->selectedIdentifier(), "referenceFileTab");
  EXPECT_FALSE(c.selectRefFileBtn->isHidden());
  shoot(c.window, "page-4-reference-asked");

  // The reference, then the real repair on a worker.
  c.selectRefFileBtn->click();
  h.fakes.panels.answerOpen(vr::kPanelOK, {reference});
  // Hold is lifted before the click, so this job starts by itself and joinAll() has a worker to
  // wait for.
  h.fakes.background.hold = false;
  c.refTabRepairBtn->click();
  h.fakes.background.joinAll();
  h.fakes.mainQueue.drain();
  // The timers are fakes that move only when fired. The details page is expected after the drain
  // and two more ticks, not straight after the repair.
  for (int i = 0; i < 2; ++i) h.fakes.timers.last()->fire();
  ASSERT_EQ(c.tabview->selectedIdentifier(), "detailsTab");
  shoot(c.window, "page-5-details");

  ASSERT_TRUE(c.repairedFilePath);
  // A copy of the path, because it is needed after saveCompletedOk() to check that the file is
  // gone.
  const std::string repaired = *c.repairedFilePath;
  const vr::test::MediaInfo probe = vr::test::probeMedia(repaired);
  ASSERT_TRUE(probe.opened);
  EXPECT_EQ(decodeErrorsBeyondTimestamps(probe.decodeErrors), "");
  EXPECT_GT(probe.videoFrames, 0);
  EXPECT_EQ(c.fileNamefield->text().toStdString(), "h264_aac_nomoov.mp4");
  // From here on the page's texts are held against what ffprobe reports for the same file, so
  // neither side is a hard-coded number.
  EXPECT_EQ(c.tracksField->text().toInt(), probe.streams);
  EXPECT_EQ(probe.videoCodec, "h264");
  // The page shows the sample entry code of the MP4 family, while ffprobe names the codec; "avc1"
  // and "h264" are the same format.
  EXPECT_EQ(c.videoCodecField->text().toLower().toStdString(), "avc1");
  EXPECT_NEAR(c.fpsField->text().toDouble(), rate(ffprobeValue(repaired, "r_frame_rate")), 0.01);
  // A whole second of tolerance lets the page's text be rounded or cut to full seconds.
  EXPECT_NEAR(hms(c.durationField->text().toStdString()), probe.duration, 1.0);
  EXPECT_EQ(c.sizeField->text(),
            Telva_Repair_MOVAppDelegate::getFormattedStringForSize(fs::file_size(repaired)));

  // Save into a new folder.
  const std::string folder = h.dir + "/saved copy";
  // Reports 2^40 bytes (1 TiB) free, so the save does not depend on the disk of the machine
  // running the test.
  c.freeSpaceQuery = [](const std::string&) { return std::optional<uint64_t>(uint64_t(1) << 40); };
  h.fakes.background.hold = true;
  c.saveBtn->click();
  h.fakes.panels.answerSave(vr::kPanelOK, folder);
  h.fakes.mainQueue.drain();
  ASSERT_EQ(c.tabview->selectedIdentifier(), "savingTab");
  shoot(c.window, "page-6-saving");
  // back() takes the newest held job, the save, whatever earlier entries the list still has.
  std::thread(h.fakes.background.held.back()).join();
  h.fakes.mainQueue.drain();
  EXPECT_TRUE(h.fakes.dialogs.isShown(c.savecompletedwindow));
  shoot(c.savecompletedwindow, "dialog-save-completed");
  const std::string saved = folder + "/repaired.mov";
  // The comparison has to come before saveCompletedOk(), after which the repaired working file no
  // longer exists.
  EXPECT_EQ(readAll(saved), readAll(repaired));
  const vr::test::MediaInfo savedProbe = vr::test::probeMedia(saved);
  EXPECT_EQ(decodeErrorsBeyondTimestamps(savedProbe.decodeErrors), "");
  EXPECT_EQ(savedProbe.videoFrames, probe.videoFrames);
  EXPECT_EQ(savedProbe.videoCodec, "h264");
  // Confirming the dialog returns to the main page and removes the working file; the user's copy
  // must stay.
  c.saveCompletedOk();
  EXPECT_EQ(c.tabview->selectedIdentifier(), "mainTab");
  EXPECT_FALSE(fs::exists(repaired));
  EXPECT_TRUE(fs::exists(saved));
}

// The AVI road needs no reference: choosing the file leaves the main page in place with its repair
// button visible, and one click leads to the details. Hold is never set here, so both the repair
// and the save start by themselves and are awaited with joinAll() before the queue is drained.
TEST(AppWorkflowMedia, DamagedAviRepairDetailsAndSave) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  ControllerHarness h("end_to_end_avi");
  h.load();
  auto& c = h.c();
  c.window->show();
  const std::string damaged = vr::test::fixture("avi_trunc.avi");
  c.browsebutton->click();
  h.fakes.panels.answerOpen(vr::kPanelOK, {damaged});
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
  // The container is kept: an AVI comes back as .avi, and the saved name below follows it.
  EXPECT_EQ(fs::path(repaired).extension(), ".avi");
  const vr::test::MediaInfo probe = vr::test::probeMedia(repaired);
  ASSERT_TRUE(probe.opened);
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

TEST(AppPictures, Dialogs) {
  ControllerHarness h("dialog_pictures");
  h.load();
  auto& c = h.c();
  c.showRepairFailed();
  // grab() renders a widget even when it is not on screen, so the dialogs below need not be run
  // modally to be pictured.
  shoot(c.couldntRepair, "dialog-could-not-repair");
  shoot(c.stoprepairwindow, "dialog-stop-repairing");
  shoot(c.repairAbortedWindow, "dialog-repair-stopped");
  shoot(c.stopsavingwindow, "dialog-stop-saving");
}

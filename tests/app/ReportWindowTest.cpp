// The problem report's windows through the controller: the
// submit checks in their order, the upload list, the upload window's pages
// and buttons, the link report's mail, and an upload against the blob-store
// emulator; pictures of both windows for a person to look at.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSysInfo>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "CloudTestSupport.h"
#include "app/controls/ErrorPageBtn.h"
#include "app/controls/ViewTransparent.h"
#include "app/controls/coreWindow.h"
#include "app/platform/ImageLibrary.h"
#include "app/platform/ProgressIndicator.h"
#include "app/platform/TabView.h"
#include "app/report/CheckBtn.h"
#include "app/report/ReportServices.h"
#include "app/report/ViewTable.h"
#include "tests/app/support/ControllerHarness.h"

using vr::test::ControllerHarness;

namespace {

// Records every mail request and answers with `status`, on the caller's
// thread.
struct RecordingPoster : vr::HttpPoster {
  struct Posted {
    std::string url;
    std::map<std::string, std::string> headers;
    std::string body;
  };
  void post(const std::string& url, const std::map<std::string, std::string>& headers,
            const std::string& body, std::function<void(vr::HttpResult)> done) override {
    {
      std::lock_guard l(m);
      posted.push_back({url, headers, body});
    }
    vr::HttpResult r;
    r.status = status;
    if (done) done(r);
  }
  std::vector<Posted> all() {
    std::lock_guard l(m);
    return posted;
  }
  std::mutex m;
  std::vector<Posted> posted;
  std::atomic<int> status{202};
};

// A blob store that answers every request at once on a thread of its own,
// except the container creation, which waits until the test opens the gate.
struct GatedBlobClient : vr::BlobStoreClient {
  ~GatedBlobClient() override {
    open();
    std::lock_guard l(m);
    // A completion that drops the upload's last reference runs on one of
    // these threads: that one ends by itself rather than joining itself.
    for (auto& t : threads) {
      if (t.get_id() == std::this_thread::get_id())
        t.detach();
      else
        t.join();
    }
  }
  void later(std::function<void()> f) {
    std::lock_guard l(m);
    threads.emplace_back(std::move(f));
  }
  void open() {
    std::lock_guard l(gateMutex);
    if (!opened) {
      opened = true;
      gate.set_value();
    }
  }
  void createContainerIfNotExists(const std::string&, vr::BlobCompletion done) override {
    later([this, done] {
      gateFuture.wait();
      done(std::nullopt);
    });
  }
  void uploadText(const std::string&, const std::string&, const std::string&, vr::BlobCompletion done) override {
    later([done] { done(std::nullopt); });
  }
  void putBlock(const std::string&, const std::string&, const std::string&, std::vector<uint8_t>,
                vr::BlobCompletion done) override {
    later([done] { done(std::nullopt); });
  }
  void putBlockList(const std::string&, const std::string&, const std::vector<std::string>&,
                    vr::BlobCompletion done) override {
    later([done] { done(std::nullopt); });
  }
  void deleteContainer(const std::string&, vr::BlobCompletion done) override {
    ++deletions;
    later([done] { done(std::nullopt); });
  }
  std::string blobUrl(const std::string& c, const std::string& b) const override {
    return "http://127.0.0.1:1/devstoreaccount1/" + c + "/" + b;
  }

  std::mutex m;
  std::vector<std::thread> threads;
  std::mutex gateMutex;
  bool opened = false;
  std::promise<void> gate;
  std::shared_future<void> gateFuture = gate.get_future().share();
  std::atomic<int> deletions{0};
};

const vr::Sleeper kFastSleeper = [](double s) {
  std::this_thread::sleep_for(std::chrono::duration<double>(s / 100.0));
};

struct ReportHarness : ControllerHarness {
  explicit ReportHarness(const std::string& name) : ControllerHarness("report_" + name) {
    load();
    fakes.connectivity.online = true;
    vr::ReportServices s;
    s.deployment.mailEndpoint = "http://127.0.0.1:9/v3/mail/send";
    s.deployment.mailKey = "SG.test-key-for-the-fake-poster";
    s.deployment.mailSender = "reports@varnek.example";
    s.deployment.storageConnectionString = "unused";
    s.poster = poster;
    s.clientFactory = [this](const std::string&) -> std::shared_ptr<vr::BlobStoreClient> { return client; };
    s.sleeper = kFastSleeper;
    c().setReportServices(std::move(s));
    c().openErrorReportWindow();
    fakes.mainQueue.drain();
  }
  ~ReportHarness() {
    if (client) client->open();
  }

  // Runs the main queue until `done` holds (upload threads post meanwhile).
  bool pumpUntil(const std::function<bool()>& done, int seconds = 60) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      fakes.mainQueue.drain();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  void fillForm(const std::string& email, const std::string& details) {
    c().emailId->setText(QString::fromStdString(email));
    c().errorDetails->setPlainText(QString::fromStdString(details));
  }
  void addRow(const std::string& path, bool checked) {
    auto row = FileClass::initWithFilePath(path);
    row->setSelected(checked);
    c().fileClassArray.push_back(row);
  }
  std::string page() { return c().errorTabView->selectedIdentifier().toStdString(); }
  bool uploadWindowShown() { return fakes.dialogs.isShown(c().errorUploadWindow); }

  std::shared_ptr<RecordingPoster> poster = std::make_shared<RecordingPoster>();
  std::shared_ptr<GatedBlobClient> client = std::make_shared<GatedBlobClient>();
};

bool sameImage(const QPixmap& a, const QPixmap& b) {
  return !a.isNull() && a.toImage().convertToFormat(QImage::Format_ARGB32) ==
                            b.toImage().convertToFormat(QImage::Format_ARGB32);
}

// Every checkbox among the cell's children (any kind, so that a stray one
// shows up too).
std::vector<QCheckBox*> checkboxesIn(QWidget* cell) {
  std::vector<QCheckBox*> out;
  if (!cell) return out;
  for (QObject* child : cell->children()) {
    if (auto* b = dynamic_cast<QCheckBox*>(child)) out.push_back(b);
  }
  return out;
}

// The overlays over the main window (by C++ type: the class has no
// meta-object of its own).
int overlaysOver(QWidget* window) {
  int n = 0;
  for (QObject* child : window->children()) n += dynamic_cast<ViewTransparent*>(child) ? 1 : 0;
  return n;
}

QJsonObject json(const std::string& body) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
}

}  // namespace

TEST(ReportWindow, SubmitChecksRunInOrderAndTheFirstFailureIsShown) {
  ReportHarness h("submit");
  auto& c = h.c();
  struct Case {
    const char* email;
    const char* details;
    bool uploadMode;
    int rows;  // -1 none; 0 listed but unchecked; 1 one checked
    const char* link;
    const char* message;
    const char* image;
  } cases[] = {
      {"", "", true, -1, "", "Please enter email address.", "Mail"},
      {"", "it broke", false, 1, "x", "Please enter email address.", "Mail"},
      {"not an address", "", true, -1, "", "Please provide more information about the issue.", "information-icon"},
      {"me@@example.org", "it broke", true, 1, "", "Enter a valid Email Address.", "Mail"},
      {"@example.org", "it broke", true, 1, "", "Enter a valid Email Address.", "Mail"},
      {"me@example.org", "it broke", true, -1, "", "Please add files to upload.", "information-icon"},
      // A description of blanks counts as given.
      {"me@example.org", "   ", true, -1, "", "Please add files to upload.", "information-icon"},
      {"me@example.org", "it broke", true, 0, "", "Select a file to upload.", "information-icon"},
      {"me@example.org", "it broke", false, -1, "", "Please provide the file link of Google drive.", "information-icon"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.email) + " / " + k.details + " / " + k.message);
    c.fileClassArray.clear();
    if (k.rows >= 0) h.addRow(h.dir + "/a.mov", k.rows == 1);
    h.fillForm(k.email, k.details);
    c.radioBtnClicked(k.uploadMode ? c.radioBtn1 : c.radioBtn2);
    c.DriveLink->setText(k.link);
    const size_t runsBefore = h.fakes.dialogs.runs.size();
    c.alertMessage->clear();
    c.submitErrorReport();
    // Nothing changes before the main queue runs the page change.
    EXPECT_NE(c.alertMessage->text().toStdString(), k.message);
    h.fakes.mainQueue.drain();
    EXPECT_EQ(c.alertMessage->text().toStdString(), k.message);
    EXPECT_TRUE(sameImage(c.alertIcon->pixmap(), vr::imageNamed(k.image)));
    EXPECT_EQ(h.page(), "5");
    EXPECT_EQ(c.errorUploadCloseBtn->title(), "OK");
    EXPECT_TRUE(c.errorUploadRetryBtn->isHidden());
    EXPECT_EQ(h.fakes.dialogs.runs.size(), runsBefore + 1);
    EXPECT_TRUE(h.uploadWindowShown());
    // Nothing else happened: no upload, no mail.
    EXPECT_EQ(c.currentUpload(), nullptr);
    EXPECT_TRUE(h.poster->all().empty());
    c.closeUploadWindow();  // page "5": closes, the report stays open
    EXPECT_FALSE(h.uploadWindowShown());
    EXPECT_TRUE(c.errorReportWindow->isVisible());
  }
}

TEST(ReportWindow, EmailCheck) {
  const struct {
    const char* address;
    bool ok;
  } cases[] = {
      {"a@b.co", true},          {"a@b.c", false},         {"@b.co", false},
      {"a@b@c.co", false},       {"a b@c.co", true},       {" @b.co", true},
      {"me@mail.example.org", true}, {"me@my-host.info", true}, {"me@b.co1", false},
      {"me@.co", false},         {"me@b..co", false},      {"me@b.co\n", false},
      {"me@b_c.co", false},      {"me@example", false},    {"", false},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(Telva_Repair_MOVAppDelegate::validateEmailWithString(k.address), k.ok) << k.address;
  }
}

TEST(ReportWindow, RandomSuffixAndSubject) {
  EXPECT_EQ(Telva_Repair_MOVAppDelegate::randomStringWithLength(0), "");
  EXPECT_EQ(Telva_Repair_MOVAppDelegate::randomStringWithLength(-3), "");
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const std::string s = Telva_Repair_MOVAppDelegate::randomStringWithLength(10);
    EXPECT_TRUE(QRegularExpression("^[A-Za-z0-9]{10}$").match(QString::fromStdString(s)).hasMatch()) << s;
    seen.insert(s);
  }
  EXPECT_EQ(seen.size(), 20u);
  EXPECT_TRUE(QRegularExpression("^Varnek Video Repair Linux - Error Report x[A-Za-z0-9]{10}$")
                  .match(QString::fromStdString(Telva_Repair_MOVAppDelegate::reportMailSubject()))
                  .hasMatch());
}

TEST(ReportWindow, OpeningSelectsUploadModeOverTheMainWindow) {
  ReportHarness h("open");
  auto& c = h.c();
  EXPECT_TRUE(c.errorReportWindow->isVisible());
  EXPECT_EQ(c.errorReportWindow->parentWidget(), c.window);
  EXPECT_TRUE(c.radioBtn1->isChecked());
  EXPECT_FALSE(c.radioBtn2->isChecked());
  EXPECT_FALSE(c.DriveLink->isEnabled());
  EXPECT_FALSE(c.pasteLink->isEnabled());
  EXPECT_TRUE(c.tableView->isEnabled());
  c.radioBtnClicked(c.radioBtn2);
  EXPECT_TRUE(c.radioBtn2->isChecked());
  EXPECT_FALSE(c.radioBtn1->isChecked());
  EXPECT_TRUE(c.DriveLink->isEnabled());
  EXPECT_TRUE(c.pasteLink->isEnabled());
  EXPECT_FALSE(c.tableView->isEnabled());
  EXPECT_FALSE(c.addFilesToUpload->isEnabled());
  EXPECT_FALSE(c.removeFiles->isEnabled());
  // The paste goes into the focused field.
  QApplication::clipboard()->setText("https://drive.example/file/1");
  c.DriveLink->clear();
  c.DriveLink->setFocus();
  c.pasteGDriveLink();
  EXPECT_EQ(c.DriveLink->text(), "https://drive.example/file/1");
  // One overlay over the main window while the report is open.
  EXPECT_EQ(overlaysOver(c.window), 1);
}

TEST(ReportWindow, AddDeleteAndCheckInTheUploadList) {
  ReportHarness h("list");
  auto& c = h.c();
  const std::string a = h.dir + "/a.mov";
  std::ofstream(a) << "x";
  auto add = [&](int answer, const std::string& path) {
    c.addFileToUpload();
    ASSERT_FALSE(h.fakes.panels.openOptions.empty());
    h.fakes.panels.answerOpen(answer, {path});
    h.fakes.mainQueue.drain();
  };
  add(vr::kPanelOK, a);
  const vr::OpenPanelOptions& o = h.fakes.panels.openOptions.back();
  EXPECT_EQ(o.allowedFileTypes, (std::vector<std::string>{"mov", "mp4", "m4v", "avi"}));
  EXPECT_EQ(o.directory, h.fakes.folders.home);
  EXPECT_TRUE(o.canChooseFiles);
  EXPECT_FALSE(o.canChooseDirectories);
  EXPECT_FALSE(o.allowsMultipleSelection);
  EXPECT_FALSE(o.treatsFilePackagesAsDirectories);
  // The panel belongs to the report window, which it returns to.
  EXPECT_EQ(h.fakes.panels.sheetWindows.back(), c.errorReportWindow);
  ASSERT_EQ(c.fileClassArray.size(), 1u);
  EXPECT_TRUE(c.fileClassArray[0]->select);
  EXPECT_TRUE(c.fileClassArray[0]->btn->isChecked());
  EXPECT_EQ(c.tableView->numberOfRows(), 1);

  add(vr::kPanelCancel, h.dir + "/b.mov");
  EXPECT_EQ(c.fileClassArray.size(), 1u);

  add(vr::kPanelOK, a);  // the same path again
  EXPECT_EQ(c.fileClassArray.size(), 1u);
  EXPECT_EQ(c.alertMessage->text(), "Slected file is already in list.");
  EXPECT_TRUE(sameImage(c.alertIcon->pixmap(), vr::imageNamed("information-icon")));
  EXPECT_EQ(h.page(), "5");
  c.closeUploadWindow();

  add(vr::kPanelOK, h.dir + "/./a.mov");  // the same file by another path text
  add(vr::kPanelOK, h.dir + "/c.mp4");
  ASSERT_EQ(c.fileClassArray.size(), 3u);
  EXPECT_EQ(c.tableView->numberOfRows(), 3);
  EXPECT_EQ(c.getselectFile(), 3);

  // Clicking a row's checkbox mirrors into its row.
  c.fileClassArray[1]->btn->click();
  EXPECT_FALSE(c.fileClassArray[1]->select);
  EXPECT_EQ(c.getselectFile(), 2);
  c.fileClassArray[1]->btn->click();
  EXPECT_TRUE(c.fileClassArray[1]->select);

  // Deleting without a selected row only shows the message.
  c.tableView->selectRow(-1);
  c.removeFileToUpload();
  h.fakes.mainQueue.drain();
  EXPECT_EQ(c.alertMessage->text(), "Click on the file to remove.");
  EXPECT_TRUE(sameImage(c.alertIcon->pixmap(), vr::imageNamed("information-icon")));
  EXPECT_EQ(c.fileClassArray.size(), 3u);
  c.closeUploadWindow();

  c.tableView->selectRow(0);
  c.removeFileToUpload();
  ASSERT_EQ(c.fileClassArray.size(), 2u);
  EXPECT_EQ(c.fileClassArray[0]->filePath, h.dir + "/./a.mov");
  EXPECT_EQ(c.tableView->numberOfRows(), 2);
  EXPECT_TRUE(std::filesystem::exists(a));  // the file itself stays
}

TEST(ReportWindow, ReusedCellsShowEachRowsOwnCheckbox) {
  ReportHarness h("cells");
  auto& c = h.c();
  for (int i = 0; i < 4; ++i) h.addRow(h.dir + "/f" + std::to_string(i) + ".mov", i % 2 == 0);
  c.tableView->reloadData();
  auto check = [&]() {
    ASSERT_EQ(c.tableView->numberOfRows(), int(c.fileClassArray.size()));
    for (int r = 0; r < c.tableView->numberOfRows(); ++r) {
      const auto& row = c.fileClassArray[size_t(r)];
      EXPECT_EQ(checkboxesIn(c.tableView->viewAtColumn(0, r)), std::vector<QCheckBox*>{row->btn.get()}) << r;
      EXPECT_EQ(row->btn->isChecked(), row->select) << r;
      EXPECT_EQ(row->btn->pos(), QPoint(5, 8));
      auto* text = c.tableView->viewAtColumn(1, r)->findChild<QLabel*>("textField");
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(text->text().toStdString(), row->filePath);
    }
  };
  check();
  // Which row each cell showed.
  std::map<QWidget*, FileClass*> shown;
  for (int r = 0; r < 4; ++r) shown[c.tableView->viewAtColumn(0, r)] = c.fileClassArray[size_t(r)].get();
  const int made = c.tableView->cellViewCount();

  c.fileClassArray.erase(c.fileClassArray.begin());
  c.tableView->reloadData();
  check();
  // The cells were reused, and at least one now shows another row.
  EXPECT_EQ(c.tableView->cellViewCount(), made);
  int moved = 0;
  for (int r = 0; r < 3; ++r) {
    QWidget* cell = c.tableView->viewAtColumn(0, r);
    ASSERT_TRUE(shown.count(cell));
    moved += shown[cell] != c.fileClassArray[size_t(r)].get() ? 1 : 0;
  }
  EXPECT_GT(moved, 0);
  c.tableView->reloadData();
  check();
  // A row that goes takes its checkbox with it; the others keep theirs.
  c.fileClassArray.pop_back();
  c.tableView->reloadData();
  check();
}

TEST(ReportWindow, DelegateCallsTakeEffectOnTheMainQueueInOrder) {
  ReportHarness h("delegate");
  auto& c = h.c();
  std::thread worker([&c] {
    c.updatePercentageForErrorUpload(37.9);
    c.changeUploadFileName("Uploading (1/2): a.mov");
    c.failedUploadWithHeader("1 File uploaded sucessfully.");
    c.failedUploadWithHeaderState(false);
    c.changeErrorTabViewWithIdentifier("2", "Cancel", true);
    c.changeErrorTabViewWithIdentifier("1", "Close", false);
  });
  worker.join();
  EXPECT_NE(c.uploadingFileName->text(), "Uploading (1/2): a.mov");
  EXPECT_EQ(h.fakes.mainQueue.pending(), 6u);
  h.fakes.mainQueue.drain();
  EXPECT_DOUBLE_EQ(c.errorUploadProgress->doubleValue(), 37.9);
  EXPECT_EQ(c.errorUploadingPercentage->text(), "37%");
  EXPECT_EQ(c.uploadingFileName->text(), "Uploading (1/2): a.mov");
  EXPECT_EQ(c.failedUploadHeaderText->text(), "1 File uploaded sucessfully.");
  EXPECT_FALSE(c.failedUploadHeaderText->isHidden());
  EXPECT_TRUE(c.failedUploadAbortedHeaderText->isHidden());
  EXPECT_EQ(h.page(), "1");  // the later call wins
  EXPECT_EQ(c.errorUploadCloseBtn->title(), "Close");
  EXPECT_FALSE(c.errorUploadRetryBtn->isHidden());
  c.failedUploadWithHeaderState(true);
  h.fakes.mainQueue.drain();
  EXPECT_TRUE(c.failedUploadHeaderText->isHidden());
  EXPECT_FALSE(c.failedUploadAbortedHeaderText->isHidden());
}

TEST(ReportWindow, ClosingDuringAnUploadAsksFirstAndRetryWaits) {
  ReportHarness h("abort");
  auto& c = h.c();
  std::ofstream(h.dir + "/a.mov") << "some bytes";
  h.addRow(h.dir + "/a.mov", true);
  h.fillForm("me@example.org", "it broke");
  c.submitErrorReport();
  h.fakes.mainQueue.drain();
  ASSERT_TRUE(c.uploadRunning());
  EXPECT_EQ(h.page(), "2");
  EXPECT_EQ(c.errorUploadCloseBtn->title(), "Cancel");
  EXPECT_TRUE(h.uploadWindowShown());
  EXPECT_FALSE(c.errorUploadRetryBtn->isEnabled());

  // "NO": nothing changes.
  h.fakes.alerts.answers = {vr::kAlertAlternateReturn};
  c.closeUploadWindow();
  ASSERT_EQ(h.fakes.alerts.shown.size(), 1u);
  EXPECT_EQ(h.fakes.alerts.shown[0].message, "Do you really want to abort the process?");
  EXPECT_EQ(h.fakes.alerts.shown[0].defaultButton, "YES");
  EXPECT_EQ(h.fakes.alerts.shown[0].alternateButton, "NO");
  EXPECT_FALSE(c.AbortError);
  EXPECT_TRUE(h.uploadWindowShown());
  EXPECT_EQ(std::count(h.fakes.dialogs.ends.begin(), h.fakes.dialogs.ends.end(), c.errorUploadWindow), 0);

  // Retry starts nothing while the upload runs.
  auto running = c.currentUpload();
  c.retryClicked();
  EXPECT_EQ(c.currentUpload(), running);
  EXPECT_TRUE(h.uploadWindowShown());

  // "YES": the abort flag, the waiting text; the window stays.
  h.fakes.alerts.answers = {vr::kAlertDefaultReturn};
  c.closeUploadWindow();
  EXPECT_TRUE(c.AbortError);
  h.fakes.mainQueue.drain();
  EXPECT_EQ(c.uploadingFileName->text(), "Aborting please wait...");
  EXPECT_TRUE(h.uploadWindowShown());
  EXPECT_EQ(h.page(), "2");

  // The upload sees the flag, deletes its container and ends on page "3".
  h.client->open();
  ASSERT_TRUE(h.pumpUntil([&] { return !c.uploadRunning(); }));
  h.fakes.mainQueue.drain();
  EXPECT_EQ(h.page(), "3");
  EXPECT_EQ(c.errorUploadCloseBtn->title(), "Close");
  EXPECT_GE(h.client->deletions.load(), 1);
  EXPECT_TRUE(h.poster->all().empty());
  EXPECT_TRUE(c.errorUploadRetryBtn->isEnabled());
  // Now the close button closes, and the report stays open (nothing sent).
  c.closeUploadWindow();
  EXPECT_EQ(h.fakes.alerts.shown.size(), 2u);
  EXPECT_FALSE(h.uploadWindowShown());
  EXPECT_TRUE(c.errorReportWindow->isVisible());
}

TEST(ReportWindow, OfflineAtTheStartShowsTheConnectionMessageWithRetry) {
  ReportHarness h("offline");
  auto& c = h.c();
  std::ofstream(h.dir + "/a.mov") << "x";
  h.addRow(h.dir + "/a.mov", true);
  h.fillForm("me@example.org", "it broke");
  h.fakes.connectivity.online = false;
  c.submitErrorReport();
  h.fakes.mainQueue.drain();
  EXPECT_FALSE(c.uploadRunning());
  EXPECT_EQ(h.page(), "5");
  EXPECT_EQ(c.alertMessage->text(), "Please check your internet connection and try again.");
  EXPECT_FALSE(c.errorUploadRetryBtn->isHidden());
  EXPECT_TRUE(c.errorUploadRetryBtn->isEnabled());
  EXPECT_TRUE(h.uploadWindowShown());
  // Retry, now online: the upload starts without another check of the form.
  h.fakes.connectivity.online = true;
  c.emailId->clear();
  c.retryClicked();
  h.fakes.mainQueue.drain();
  EXPECT_TRUE(c.uploadRunning());
  EXPECT_EQ(h.page(), "2");
  EXPECT_TRUE(h.uploadWindowShown());
  h.client->open();
  ASSERT_TRUE(h.pumpUntil([&] { return !c.uploadRunning(); }));
}

TEST(ReportWindow, LinkReportMailAndClosingAfterItWasSent) {
  ReportHarness h("link");
  auto& c = h.c();
  h.fillForm("  me@example.org", "The file stops after ten seconds.");
  c.radioBtnClicked(c.radioBtn2);
  c.DriveLink->setText("https://drive.example/file/d/abc/view");
  c.submitErrorReport();
  h.fakes.mainQueue.drain();

  const auto posted = h.poster->all();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].url, "http://127.0.0.1:9/v3/mail/send");
  EXPECT_EQ(posted[0].headers.at("Authorization"), "Bearer SG.test-key-for-the-fake-poster");
  EXPECT_EQ(posted[0].headers.at("Content-Type"), "application/json");
  const QJsonObject body = json(posted[0].body);
  const QString subject = body["subject"].toString();
  EXPECT_TRUE(QRegularExpression("^Varnek Video Repair Linux - Error Report x[A-Za-z0-9]{10}$").match(subject).hasMatch())
      << subject.toStdString();
  EXPECT_EQ(body["personalizations"].toArray()[0].toObject()["subject"].toString(), subject);
  // The fixed sender; the typed address (as typed) to reply to.
  EXPECT_EQ(body["from"].toObject()["email"].toString(), "reports@varnek.example");
  EXPECT_EQ(body["reply_to"].toObject()["email"].toString(), "  me@example.org");
  const QString text = body["content"].toArray()[0].toObject()["value"].toString();
  const QRegularExpressionMatch m =
      QRegularExpression("^(.*)\n\n(.*)\n\nLinux : (.*)\n\nUID : ([0-9a-f]{32})$",
                         QRegularExpression::DotMatchesEverythingOption)
          .match(text);
  ASSERT_TRUE(m.hasMatch()) << text.toStdString();
  EXPECT_EQ(m.captured(1), "The file stops after ten seconds.");
  EXPECT_EQ(m.captured(2), "https://drive.example/file/d/abc/view");
  EXPECT_EQ(m.captured(3), QSysInfo::prettyProductName());

  EXPECT_TRUE(c.uploadCompleted);
  EXPECT_EQ(h.page(), "4");
  EXPECT_EQ(c.errorUploadCloseBtn->title(), "Close");
  EXPECT_TRUE(c.errorUploadRetryBtn->isHidden());
  EXPECT_TRUE(h.uploadWindowShown());

  // Closing after a sent report also closes the report and resets the main
  // window (it is on its start page, not on "Item 2").
  c.tabview->selectTabViewItemWithIdentifier("repairingTab");
  c.closeUploadWindow();
  EXPECT_FALSE(h.uploadWindowShown());
  EXPECT_FALSE(c.errorReportWindow->isVisible());
  EXPECT_EQ(overlaysOver(c.window), 0);
  EXPECT_EQ(c.tabview->selectedIdentifier(), "mainTab");
  EXPECT_FALSE(c.uploadCompleted);  // the reset
}

TEST(ReportWindow, RefusedLinkMailIsNotReportedAsSent) {
  ReportHarness h("linkrefused");
  auto& c = h.c();
  h.poster->status = 401;
  h.fillForm("me@example.org", "details");
  c.radioBtnClicked(c.radioBtn2);
  c.DriveLink->setText("https://drive.example/x");
  c.submitErrorReport();
  h.fakes.mainQueue.drain();
  EXPECT_EQ(h.poster->all().size(), 1u);
  EXPECT_FALSE(c.uploadCompleted);
  EXPECT_EQ(h.page(), "5");
  EXPECT_EQ(c.alertMessage->text(), "Please check your internet connection and try again.");
  c.closeUploadWindow();
  EXPECT_TRUE(c.errorReportWindow->isVisible());
}

// Services that upload to the blob-store emulator at `endpoint` and send
// the mail to a port where nothing listens.
vr::ReportServices emulatorServices(ReportHarness& h, const std::string& endpoint) {
  vr::ReportServices s;
  s.deployment.mailEndpoint = "http://127.0.0.1:9/v3/mail/send";
  s.deployment.mailKey = "SG.test";
  s.deployment.storageConnectionString = vr::test::connection(endpoint);
  s.poster = h.poster;
  s.clientFactory = [](const std::string& cs) -> std::shared_ptr<vr::BlobStoreClient> {
    auto a = vr::StorageAccount::fromConnectionString(cs);
    return a ? std::make_shared<vr::SharedKeyBlobClient>(*a, 20000) : nullptr;
  };
  s.sleeper = kFastSleeper;
  return s;
}

TEST(CloudReportWindow, UploadThroughTheControllerAndTheErrorLog) {
  REQUIRE_EMULATOR();
  ReportHarness h("cloud");
  auto& c = h.c();
  c.setReportServices(emulatorServices(h, endpoint));

  std::string big(1048576 + 1, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 7 + 3);
  std::ofstream(h.dir + "/big movie.mov", std::ios::binary) << big;
  std::ofstream(h.dir + "/small.mp4", std::ios::binary) << "small";
  h.addRow(h.dir + "/big movie.mov", true);
  h.addRow(h.dir + "/unchecked.avi", false);  // missing: logged, and the upload fails
  h.addRow(h.dir + "/small.mp4", true);
  h.fillForm("me@example.org", "Two files.");

  c.submitErrorReport();
  ASSERT_TRUE(c.uploadRunning());
  ASSERT_TRUE(h.pumpUntil([&] { return !c.uploadRunning(); }));
  h.fakes.mainQueue.drain();
  const std::string id = c.currentUpload()->reportId();

  // Page "1": two sent, one missing; the mail carries the two links.
  EXPECT_EQ(h.page(), "1");
  EXPECT_EQ(c.failedUploadHeaderText->text(), "2 File uploaded sucessfully.");
  EXPECT_FALSE(c.failedUploadHeaderText->isHidden());
  EXPECT_EQ(c.uploadingFileName->text(), "Uploading (2/2): small.mp4");
  EXPECT_FALSE(c.uploadCompleted);
  const auto posted = h.poster->all();
  ASSERT_EQ(posted.size(), 1u);
  const QString text = json(posted[0].body)["content"].toArray()[0].toObject()["value"].toString();
  const std::string container = endpoint + "/" + id + "/";
  EXPECT_TRUE(text.startsWith(QString::fromStdString("Two files.\n\n" + container + "big%20movie.mov\n\n" +
                                                     container + "small.mp4\n\nLinux : ")))
      << text.toStdString();
  EXPECT_TRUE(text.endsWith(QString::fromStdString("\n\nUID : " + id)));

  // The blobs hold the files' bytes.
  auto account = *vr::StorageAccount::fromConnectionString(vr::test::connection(endpoint));
  vr::SharedKeyBlobClient reader(account, 20000);
  EXPECT_EQ(vr::test::signedGet(reader, account, "/" + id + "/email.txt", {}).body, "me@example.org");
  EXPECT_TRUE(vr::test::signedGet(reader, account, "/" + id + "/big%20movie.mov", {}).body == big);
  EXPECT_EQ(vr::test::signedGet(reader, account, "/" + id + "/small.mp4", {}).body, "small");

  // The error log on the desktop names the missing file; it opens on request
  // and goes when the report closes.
  const std::string log = h.fakes.folders.desktop + "/errorlog.txt";
  std::ifstream in(log);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, h.dir + "/unchecked.avi Failed to upload.");
  c.openTxtFile();
  ASSERT_FALSE(h.fakes.workspace.openedURLs.empty());
  EXPECT_EQ(h.fakes.workspace.openedURLs.back(), "file://" + log);

  c.closeUploadWindow();  // page "1": the report stays open
  EXPECT_TRUE(c.errorReportWindow->isVisible());
  c.closeErrorReportWindow();
  EXPECT_FALSE(std::filesystem::exists(log));
  EXPECT_FALSE(c.errorReportWindow->isVisible());
}

TEST(CloudReportWindow, AllSentEndsOnTheSentPageAndClosesTheReport) {
  REQUIRE_EMULATOR();
  ReportHarness h("cloudsent");
  auto& c = h.c();
  c.setReportServices(emulatorServices(h, endpoint));
  std::ofstream(h.dir + "/a.mov", std::ios::binary) << std::string(3000, 'a');
  h.addRow(h.dir + "/a.mov", true);
  h.fillForm("me@example.org", "One file.");
  c.submitErrorReport();
  ASSERT_TRUE(h.pumpUntil([&] { return !c.uploadRunning(); }));
  h.fakes.mainQueue.drain();
  EXPECT_EQ(h.page(), "4");
  EXPECT_TRUE(c.uploadCompleted);
  EXPECT_EQ(h.poster->all().size(), 1u);
  EXPECT_EQ(c.errorUploadingPercentage->text(), "0%");
  c.closeUploadWindow();
  EXPECT_FALSE(c.errorReportWindow->isVisible());
  EXPECT_EQ(c.tabview->selectedIdentifier(), "mainTab");
}

TEST(ReportScreenshots, ReportWindowAndEveryUploadPage) {
  ReportHarness h("shots");
  auto& c = h.c();
  const std::string out = vr::test::testOutputDir();
  h.addRow("/home/tester/Videos/holiday-2026.mov", true);
  h.addRow("/home/tester/Videos/interview take 3.mp4", false);
  c.tableView->reloadData();
  h.fillForm("me@example.org", "The video stops after ten seconds and the sound is missing.");
  QApplication::processEvents();
  const QPixmap report = c.errorReportWindow->grab();
  ASSERT_FALSE(report.isNull());
  ASSERT_TRUE(report.save(QString::fromStdString(out + "/report-window.png")));

  c.errorUploadWindow->show();
  struct Page {
    const char* id;
    std::function<void()> fill;
  } pages[] = {
      {"1", [&] {
         c.failedUploadWithHeader("1 File uploaded sucessfully.");
         c.failedUploadWithHeaderState(false);
         c.changeErrorTabViewWithIdentifier("1", "Close", true);
       }},
      {"2", [&] {
         c.changeErrorTabViewWithIdentifier("2", "Cancel", true);
         c.changeUploadFileName("Uploading (1/2): holiday-2026.mov");
         c.updatePercentageForErrorUpload(42.8);
       }},
      {"3", [&] { c.changeErrorTabViewWithIdentifier("3", "Close", true); }},
      {"4", [&] { c.changeErrorTabViewWithIdentifier("4", "Close", true); }},
      {"5", [&] { c.runAlertWithMessage("Please check your internet connection and try again.", "information-icon", false); }},
  };
  for (auto& p : pages) {
    p.fill();
    h.fakes.mainQueue.drain();
    ASSERT_EQ(h.page(), p.id);
    QApplication::processEvents();
    const QPixmap shot = c.errorUploadWindow->grab();
    ASSERT_FALSE(shot.isNull());
    ASSERT_TRUE(shot.save(QString::fromStdString(out + "/upload-page-" + p.id + ".png")));
  }
}

TEST(ReportWindow, MissingSettingsAreNamedBeforeAnythingIsTried) {
  struct Case {
    bool uploadMode;
    std::string storage, endpoint, key;
    const char* message;
  };
  const std::string prefix = "Problem reports are not set up on this computer: ";
  const Case cases[] = {
      {true, "", "", "", "the settings VR_STORAGE_CONNECTION_STRING, VR_MAIL_ENDPOINT and VR_MAIL_KEY are not configured."},
      {true, "", "https://mail.example/send", "SG.secret-key", "the setting VR_STORAGE_CONNECTION_STRING is not configured."},
      {true, "unused", "https://mail.example/send", "", "the setting VR_MAIL_KEY is not configured."},
      {false, "", "https://mail.example/send", "", "the setting VR_MAIL_KEY is not configured."},
      {false, "", "ftp://mail.example/send", "SG.secret-key", "the setting VR_MAIL_ENDPOINT does not hold a usable value."},
  };
  for (const Case& k : cases) {
    ReportHarness h("unconfigured");
    auto& c = h.c();
    vr::ReportServices s;
    s.deployment.storageConnectionString = k.storage;
    s.deployment.mailEndpoint = k.endpoint;
    s.deployment.mailKey = k.key;
    s.poster = h.poster;
    s.clientFactory = [&h](const std::string&) -> std::shared_ptr<vr::BlobStoreClient> { return h.client; };
    c.setReportServices(std::move(s));
    std::ofstream(h.dir + "/a.mov") << "x";
    h.addRow(h.dir + "/a.mov", true);
    h.fillForm("me@example.org", "it broke");
    if (!k.uploadMode) {
      c.radioBtnClicked(c.radioBtn2);
      c.DriveLink->setText("https://drive.example/x");
    }
    c.submitErrorReport();
    h.fakes.mainQueue.drain();
    EXPECT_EQ(h.page(), "5") << k.message;
    EXPECT_EQ(c.alertMessage->text().toStdString(), prefix + k.message);
    EXPECT_TRUE(c.errorUploadRetryBtn->isHidden());  // a retry would not help
    EXPECT_TRUE(h.uploadWindowShown());
    EXPECT_FALSE(c.uploadRunning());
    EXPECT_TRUE(h.poster->all().empty());
    EXPECT_EQ(c.alertMessage->text().indexOf("secret"), -1);  // a value is never shown
    EXPECT_EQ(c.alertMessage->text().indexOf("mail.example"), -1);
  }
}

// Problem report: the report window's actions, the
// upload list, the pages of the upload window, and the hand-over to the
// upload (vr::ReportUpload) and the mail (vr::ReportMailer).

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSysInfo>
#include <QThread>
#include <QUrl>

#include <stdexcept>

#include "app/AppTexts.h"
#include "app/Telva_Repair_MOVAppDelegate.h"
#include "app/controls/ErrorPageBtn.h"
#include "app/controls/ViewTransparent.h"
#include "app/controls/coreWindow.h"
#include "app/platform/ImageLibrary.h"
#include "app/platform/ProgressIndicator.h"
#include "app/platform/QtHttpPoster.h"
#include "app/platform/TabView.h"
#include "app/report/CheckBtn.h"
#include "app/report/ErrorReportInterface.h"
#include "app/report/ReportSession.h"
#include "app/report/ReportSetup.h"
#include "app/report/ReportTexts.h"
#include "app/report/ViewTable.h"
#include "media/Log.h"

namespace rt = vr::report;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Also false while no application object exists, so code that asks this before startup takes the
// path for other threads.
bool onMainThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

// Replaces the services and the mailer together. The mailer is built on the poster that the
// services own, so the old mailer goes before the old services and the new one is made last.
void installServices(vr::ReportSession& r, vr::ReportServices services) {
  // A caller may leave the poster empty. The HTTP poster fills the gap here, because the mailer
  // below dereferences it.
  if (!services.poster) services.poster = std::make_shared<vr::QtHttpPoster>();
  r.mailer.reset();
  r.services = std::make_unique<vr::ReportServices>(std::move(services));
  r.mailer = std::make_unique<vr::ReportMailer>(*r.services->poster, r.services->deployment);
}

// Services put in earlier through setReportServices() stay; the standard set is installed just
// when there is none.
void ensureServices(vr::ReportSession& r) {
  if (!r.services) installServices(r, vr::ReportServices::standard());
}

}  // namespace

// ---- The report's state

void Telva_Repair_MOVAppDelegate::ReportSessionDeleter::operator()(vr::ReportSession* s) const {
  if (!s) return;
  // The delegate is shared by all checkboxes. It is cleared just when it still points to this
  // report's owner, so another controller that has registered since then keeps its place.
  if (CheckBtn::applicationDelegate() == s->owner) CheckBtn::setApplicationDelegate(nullptr);
  delete s;
}

// Builds the report's state on first use and returns the same object afterwards. Many actions call
// this and ignore the result: they need the state to exist, because postReportTask() drops tasks
// without it.
vr::ReportSession& Telva_Repair_MOVAppDelegate::report() {
  if (!report_) {
    // Trailing slashes go, so the joined log path gets one separator: "/Users/a/Desktop//" becomes
    // "/Users/a/Desktop". The size test leaves a lone "/" as it is.
    std::string desktop = platform_.folders->desktopFolder();
    while (desktop.size() > 1 && desktop.back() == '/') desktop.pop_back();
    report_.reset(new vr::ReportSession(uploadFlags, desktop + "/" + rt::kErrorLogName));
    report_->owner = this;
    CheckBtn::setApplicationDelegate(this);
    report_->interface = std::make_unique<vr::ErrorReportInterface>(*this);
  }
  return *report_;
}

void Telva_Repair_MOVAppDelegate::setReportServices(vr::ReportServices services) {
  installServices(report(), std::move(services));
}

// Null before the report's first use. Asking does not create the state, and the same holds for
// uploadRunning() below.
std::shared_ptr<vr::ReportUpload> Telva_Repair_MOVAppDelegate::currentUpload() const {
  return report_ ? report_->upload : nullptr;
}

bool Telva_Repair_MOVAppDelegate::uploadRunning() const { return report_ && report_->uploadRunning(); }

// Puts a change to the report's windows on the main queue, from whichever thread it is asked for.
// The task runs later or is dropped silently, so a caller must not count on its effect after this
// returns.
void Telva_Repair_MOVAppDelegate::postReportTask(std::function<void()> task) {
  // Nothing to change before the report's first use.
  if (!report_) return;
  // A weak reference, so a waiting task does not keep the token alive. The task holds a bare this
  // pointer, which is why the token is tested before any member is read.
  std::weak_ptr<int> alive = report_->alive;
  platform_.mainQueue->post([this, alive, task = std::move(task)]() {
    // The token lapses with the report's state, before the controller goes.
    if (!alive.lock()) return;
    // The windows can go while a task waits. Tasks use the widgets without null tests of their own
    // and rely on this line.
    if (!report_ || !report_->interface || !report_->interface->windowsAlive()) return;
    task();
  });
}

// Centres on the report window while that one is visible; otherwise the upload window keeps its
// place. closeUploadWindow() and retryClicked() end the modal run started here.
void Telva_Repair_MOVAppDelegate::runUploadWindow() {
  if (!errorUploadWindow) return;
  if (errorReportWindow && errorReportWindow->isVisible()) errorUploadWindow->centreOver(errorReportWindow);
  platform_.dialogs->runModal(errorUploadWindow);
}

// ---- ErrorReportDelegate: every change is made on the main thread.

void Telva_Repair_MOVAppDelegate::changeErrorTabViewWithIdentifier(const std::string& identifier,
                                                                   const std::string& title,
                                                                   bool retryButtonHidden) {
  // Title, page and buttons change in one task, so no other queued task can see the window half
  // changed. uploadRunning() is read when the task runs, not when it is posted.
  postReportTask([this, identifier, title, retryButtonHidden]() {
    errorUploadRetryBtn->setHidden(retryButtonHidden);
    errorUploadCloseBtn->setTitle(q(title));
    errorTabView->selectTabViewItemWithIdentifier(q(identifier));
    // Retry starts nothing while an upload runs.
    errorUploadRetryBtn->setEnabled(!uploadRunning());
  });
}

void Telva_Repair_MOVAppDelegate::changeUploadFileName(const std::string& text) {
  postReportTask([this, text]() { uploadingFileName->setText(q(text)); });
}

void Telva_Repair_MOVAppDelegate::updatePercentageForErrorUpload(double value) {
  postReportTask([this, value]() {
    errorUploadProgress->setDoubleValue(value);
    // The cast cuts off the fraction: 42.9 shows as "42%", and 99.9 still as "99%". The progress
    // bar gets the full value.
    errorUploadingPercentage->setText(QString("%1%").arg(static_cast<int>(value)));
  });
}

void Telva_Repair_MOVAppDelegate::failedUploadWithHeader(const std::string& text) {
  postReportTask([this, text]() { failedUploadHeaderText->setText(q(text)); });
}

// One of the two headers shows at a time: true brings up the aborted one, false the one whose text
// failedUploadWithHeader() sets.
void Telva_Repair_MOVAppDelegate::failedUploadWithHeaderState(bool state) {
  postReportTask([this, state]() {
    failedUploadHeaderText->setHidden(state);
    failedUploadAbortedHeaderText->setHidden(!state);
  });
}

// ---- Support methods

void Telva_Repair_MOVAppDelegate::runAlertWithMessage(const std::string& message,
                                                      const std::string& image,
                                                      bool retryButtonHidden) {
  // On the main thread the state is made first, or the task below would be dropped. Other threads
  // do not create it.
  if (onMainThread()) report();
  // The switch to the message page is asked for before the icon and text are posted. With this
  // controller as the delegate, both go through the same queue in that order.
  if (errordelegate) {
    errordelegate->changeErrorTabViewWithIdentifier(rt::kPageMessage, rt::kOK, retryButtonHidden);
  }
  postReportTask([this, message, image]() {
    alertIcon->setPixmap(vr::imageNamed(q(image)));
    alertMessage->setText(q(message));
    // If the upload window is already up, its content has just been changed in place; a second
    // modal run of the same window is avoided.
    if (!platform_.dialogs->isShown(errorUploadWindow)) runUploadWindow();
  });
}

// Counts ticked rows, not highlighted ones, and skips null entries: three rows with two ticked
// give 2.
int Telva_Repair_MOVAppDelegate::getselectFile() const {
  int n = 0;
  for (const auto& row : fileClassArray) n += row && row->select ? 1 : 0;
  return n;
}

bool Telva_Repair_MOVAppDelegate::validateEmailWithString(const std::string& email) {
  const QString address = q(email);
  // Splitting at "@" gives one part more than there are signs: "a@b@c" gives three and is refused
  // here, "a@b" gives two and goes on to the pattern.
  if (address.split('@').size() >= 3) return false;
  // The whole address must match, as the predicate's MATCHES does.
  const QRegularExpression pattern(QRegularExpression::anchoredPattern(rt::kEmailPattern));
  return pattern.match(address).hasMatch();
}

std::string Telva_Repair_MOVAppDelegate::randomStringWithLength(int n) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string s;
  // Zero and negative lengths give an empty string. This must come before the cast below, which
  // would turn -1 into a huge size.
  if (n <= 0) return s;
  s.reserve(static_cast<size_t>(n));
  // bounded(62) gives 0 to 61, matching the 26 + 26 + 10 characters of the alphabet; the array's
  // closing null is never picked. A change to the alphabet must change this number too.
  for (int i = 0; i < n; ++i) s.push_back(kAlphabet[QRandomGenerator::system()->bounded(62)]);
  return s;
}

std::string Telva_Repair_MOVAppDelegate::reportMailSubject() {
  return rt::kSubjectPrefix + randomStringWithLength(rt::kSubjectSuffixLength);
}

// Puts the body together from its arguments and the system's name, without reading the form, so an
// upload's thread can use it. Details "Broken" with links "u1" and "u2" start as "Broken", blank
// line, "u1", blank line, "u2", followed by the system and the report id.
std::string Telva_Repair_MOVAppDelegate::reportMailBody(const std::string& details,
                                                       const std::vector<std::string>& links,
                                                       const std::string& reportId) {
  std::string body = details;
  for (const std::string& link : links) body += "\n\n" + link;
  body += rt::kSystemLabel + QSysInfo::prettyProductName().toStdString();
  body += rt::kReportIdLabel + reportId;
  return body;
}

// ---- The upload list's data source

int Telva_Repair_MOVAppDelegate::numberOfRowsInTableView(vr::ViewTable*) const {
  return static_cast<int>(fileClassArray.size());
}

// Fills a cell for one of two known columns; another identifier gives null. A failure while
// filling is logged and the cell is returned as far as it got, so one bad row does not stop the
// table from drawing.
QWidget* Telva_Repair_MOVAppDelegate::viewForTableColumn(vr::ViewTable* table,
                                                        const QString& columnIdentifier, int row) {
  QWidget* cell = nullptr;
  if (columnIdentifier == rt::kCheckColumn) {
    try {
      cell = table->makeViewWithIdentifier(rt::kCheckColumn);
      // at() throws for a row outside the list, and a negative row becomes a huge index and throws
      // as well. Both end in the catch below.
      const std::shared_ptr<FileClass>& fileRow = fileClassArray.at(static_cast<size_t>(row));
      CheckBtn* button = fileRow ? fileRow->btn.get() : nullptr;
      if (!cell || !button) throw std::runtime_error("no cell or checkbox");
      button->move(5, 8);
      // A reused cell may still hold another row's checkbox.
      const std::vector<CheckBtn*> left = CheckBtn::childrenOf(cell);
      // The old checkbox is taken out, not deleted, since its own row still holds it. Left inside,
      // it would be destroyed along with the cell, because Qt deletes children with their parent.
      if (!left.empty()) {
        left.front()->hide();
        left.front()->setParent(nullptr);
      }
      button->setParent(cell);
      // Qt hides a widget when its parent changes, so it has to be shown again.
      button->show();
    } catch (const std::exception&) {
      vr::log("Table View Check");
    }
    return cell;
  }
  if (columnIdentifier == rt::kFileColumn) {
    try {
      cell = table->makeViewWithIdentifier(rt::kFileColumn);
      const std::shared_ptr<FileClass>& fileRow = fileClassArray.at(static_cast<size_t>(row));
      // The label is found by its object name; a cell without a "textField" label goes to the
      // catch like a missing row.
      auto* field = cell ? cell->findChild<QLabel*>("textField") : nullptr;
      if (!field || !fileRow) throw std::runtime_error("no cell or row");
      field->setText(q(fileRow->filePath));
      field->setToolTip(q(fileRow->filePath));
    } catch (const std::exception&) {
      vr::log("Table View Path");
    }
    return cell;
  }
  return nullptr;
}

// ---- Actions

void Telva_Repair_MOVAppDelegate::openErrorReportWindow() {
  report();
  DriveLink->clear();
  platform_.dialogs->endModal(couldntRepair);
  errorReportWindow->showWindow();
  radioBtnClicked(radioBtn1);
  addFilesToUpload->setFocus();
  tableView->reloadData();
}

void Telva_Repair_MOVAppDelegate::closeErrorReportWindow() {
  vr::ReportSession& r = report();
  // Only a log this report made; a file of that name found there stays.
  r.errorLog.removeIfCreated();
  if (window) {
    for (QObject* child : window->children()) {
      if (auto* overlay = dynamic_cast<ViewTransparent*>(child)) {
        // Deleting the overlay changes the child list being walked, so the loop must end right
        // after it.
        delete overlay;
        break;
      }
    }
  }
  errorReportWindow->closeWindow();
  // Without a tab view, couldntRepairOk() runs too; only the selected kKeepMainPage page holds it
  // back.
  if (!tabview || tabview->selectedIdentifier() != rt::kKeepMainPage) couldntRepairOk();
}

// Switches the form between upload and link mode. Whatever button is not radioBtn1 counts as link
// mode. openErrorReportWindow() calls this directly, so the button is checked here and not left to
// the click.
void Telva_Repair_MOVAppDelegate::radioBtnClicked(QRadioButton* sender) {
  report();
  if (!sender) return;
  sender->setChecked(true);
  const bool uploadMode = sender == radioBtn1;
  DriveLink->setEnabled(!uploadMode);
  pasteLink->setEnabled(!uploadMode);
  tableView->setEnabled(uploadMode);
  addFilesToUpload->setEnabled(uploadMode);
  removeFiles->setEnabled(uploadMode);
  if (uploadMode) {
    radioBtn2->setChecked(false);
  } else {
    // Comes after the field was enabled above, since a disabled widget cannot take the focus.
    DriveLink->setFocus();
    radioBtn1->setChecked(false);
  }
}

void Telva_Repair_MOVAppDelegate::addFileToUpload() {
  report();
  vr::OpenPanelOptions options;
  options.allowedFileTypes = {"mov", "mp4", "m4v", "avi"};
  options.treatsFilePackagesAsDirectories = false;
  options.showsExtensions = true;
  options.directory = platform_.folders->homeFolder();
  options.canChooseFiles = true;
  options.canChooseDirectories = false;
  options.allowsMultipleSelection = false;
  // The panel belongs to the report window, which gets the focus back.
  platform_.panels->beginOpenPanel(
      options, errorReportWindow, [this](int answer, const std::vector<std::string>& paths) {
        if (answer != vr::kPanelOK || paths.empty()) return;
        const std::string& path = paths.front();
        // Paths are compared as exact text, so the same file reached by two different paths makes
        // two rows.
        for (const auto& row : fileClassArray) {
          if (row && row->filePath == path) {
            runAlertWithMessage(rt::kAlreadyInList, rt::kInformationImage, true);
            return;
          }
        }
        auto row = FileClass::initWithFilePath(path);
        // New files start ticked, so a file just added already counts in getselectFile().
        row->setSelected(true);
        fileClassArray.push_back(row);
        tableView->reloadData();
      });
}

void Telva_Repair_MOVAppDelegate::removeFileToUpload() {
  report();
  const int row = tableView->selectedRow();
  // Removes the highlighted row, whatever its tick. With three rows, 0 to 2 are accepted; -1 or 3
  // brings up the message instead.
  if (row >= 0 && row < static_cast<int>(fileClassArray.size())) {
    fileClassArray.erase(fileClassArray.begin() + row);
    tableView->reloadData();
  } else {
    runAlertWithMessage(rt::kClickToRemove, rt::kInformationImage, true);
  }
}

void Telva_Repair_MOVAppDelegate::pasteGDriveLink() {
  report();
  // The standard paste action goes to whichever field has the focus.
  QWidget* focused = QApplication::focusWidget();
  // The application has no focus widget while none of its windows is active; the report window
  // still remembers which of its fields had the focus.
  if (!focused && errorReportWindow) focused = errorReportWindow->focusWidget();
  // The method is looked up first, so a focused button or another widget without paste() is left
  // alone.
  if (focused && focused->metaObject()->indexOfMethod("paste()") >= 0) {
    QMetaObject::invokeMethod(focused, "paste");
  }
}

void Telva_Repair_MOVAppDelegate::checkClicked(CheckBtn* sender) {
  if (!sender) return;
  // Carries the tick from the checkbox to its row, which is what getselectFile() and the upload
  // read. A checkbox without a row is ignored.
  if (auto row = sender->getFileClass()) row->setSelected(sender->isChecked());
}

void Telva_Repair_MOVAppDelegate::submitErrorReport() {
  report();
  const std::string email = emailId->text().toStdString();
  const std::string details = errorDetails->toPlainText().toStdString();
  const bool uploadMode = radioBtn1->isChecked();
  // The first check that fails shows its message; texts are not trimmed.
  struct Check {
    bool fails;
    const char* message;
    const char* image;
  };
  // The conditions are all worked out while the array is built, before the first is tested, so
  // each must be harmless in both modes. The order decides the message: with email and details
  // both empty, just the request for the email shows.
  const Check checks[] = {
      {email.empty(), rt::kEnterEmail, rt::kMailImage},
      {details.empty(), rt::kProvideMoreInformation, rt::kInformationImage},
      {!validateEmailWithString(email), rt::kEnterValidEmail, rt::kMailImage},
      {uploadMode && fileClassArray.empty(), rt::kAddFiles, rt::kInformationImage},
      {uploadMode && getselectFile() == 0, rt::kSelectFile, rt::kInformationImage},
      {!uploadMode && DriveLink->text().isEmpty(), rt::kProvideLink, rt::kInformationImage},
  };
  for (const Check& c : checks) {
    if (c.fails) {
      runAlertWithMessage(c.message, c.image, true);
      return;
    }
  }
  if (uploadMode) {
    uploadFileWithSelectedCount(getselectFile());
  } else {
    linkReport();
  }
}

void Telva_Repair_MOVAppDelegate::linkReport() {
  vr::ReportSession& r = report();
  // A second submit while the first link report's mail is out sends no
  // second mail.
  if (r.linkMailPending) return;
  ensureServices(r);
  // False because nothing is uploaded on this path; uploadFileWithSelectedCount() passes true.
  if (auto problem = vr::reportSetupProblem(r.services->deployment, false)) {
    runAlertWithMessage(*problem, rt::kInformationImage, true);
    return;
  }
  const std::string reportId = vr::ReportUpload::newReportId();
  const std::string body =
      reportMailBody(errorDetails->toPlainText().toStdString(), {DriveLink->text().toStdString()}, reportId);
  // Set before sending, because the answer can come before the call returns: without a mailer,
  // sendMailWithSubject() calls the handler at once.
  r.linkMailPending = true;
  // "Report sent" only once the mail service took the report.
  sendMailWithSubject(reportMailSubject(), emailId->text().toStdString(), body, [this](bool sent) {
    // The answer may arrive on another thread. Moving it to the main queue keeps the flag and the
    // windows on the main thread.
    postReportTask([this, sent]() {
      report_->linkMailPending = false;
      if (sent) {
        // Makes closeUploadWindow() close the report window as well once the user dismisses the
        // page.
        uploadCompleted = true;
        if (errordelegate) errordelegate->changeErrorTabViewWithIdentifier(rt::kPageSent, rt::kClose, true);
        // Posted behind the page change, which is itself a queued task when this controller is the
        // delegate, so the window opens on the sent page.
        postReportTask([this]() { runUploadWindow(); });
      } else {
        runAlertWithMessage(rt::kCheckConnection, rt::kInformationImage, true);
      }
    });
  });
}

// Does one of two things: while the uploading page shows a running upload it asks whether to
// abort, otherwise it closes the window.
void Telva_Repair_MOVAppDelegate::closeUploadWindow() {
  report();
  if (errorTabView->selectedIdentifier() == rt::kPageUploading && uploadRunning()) {
    const vr::AlertSpec question{vr::texts::kInformation, rt::kAbortQuestion, rt::kYES, rt::kNO, ""};
    // The upload may have ended while the question was up: then there is
    // nothing left to abort.
    if (platform_.alerts->runAlert(question) == vr::kAlertDefaultReturn && uploadRunning()) {
      // Nothing is stopped on the spot: the flag is raised, the page says so, and the window stays
      // open in either case.
      AbortError = true;
      changeUploadFileName(rt::kAborting);
    }
    return;
  }
  errorUploadRetryBtn->setHidden(true);
  platform_.dialogs->endModal(errorUploadWindow);
  errorUploadWindow->closeWindow();
  if (uploadCompleted) closeErrorReportWindow();
}

// Starts over with the form as it is now: email, details and ticks are read again. The modal run
// must end first, because a successful start runs the same window once more.
void Telva_Repair_MOVAppDelegate::retryClicked() {
  report();
  // One upload at a time.
  if (uploadRunning()) return;
  platform_.dialogs->endModal(errorUploadWindow);
  errorUploadWindow->closeWindow();
  uploadFileWithSelectedCount(getselectFile());
}

void Telva_Repair_MOVAppDelegate::openTxtFile() {
  const std::string path = report().errorLog.path();
  platform_.workspace->openURL(QUrl::fromLocalFile(q(path)).toString().toStdString());
}

// ---- Upload and mail

void Telva_Repair_MOVAppDelegate::uploadFileWithSelectedCount(int selectedCount) {
  vr::ReportSession& r = report();
  if (r.uploadRunning()) {
    // One upload at a time: the running one is shown again.
    runUploadWindow();
    return;
  }
  // Settings that are not there are said before anything is tried.
  ensureServices(r);
  if (auto problem = vr::reportSetupProblem(r.services->deployment, true)) {
    runAlertWithMessage(*problem, rt::kInformationImage, true);
    return;
  }
  // The window is run just for an upload that really started; on false this method opens nothing
  // itself.
  if (startUploadingFileWithWmailID(emailId->text().toStdString(), selectedCount,
                                    errorDetails->toPlainText().toStdString())) {
    runUploadWindow();
  }
}

// Saves the form's texts for the later mail, hands over a copy of the file list and starts a new
// upload. The result is what the upload's own start method returns.
bool Telva_Repair_MOVAppDelegate::startUploadingFileWithWmailID(const std::string& email, int fileCount,
                                                               const std::string& message) {
  vr::ReportSession& r = report();
  ensureServices(r);
  r.releaseFinishedUploads();
  {
    // sendReportMail() may read these two texts on the upload's thread, hence the lock.
    std::lock_guard<std::mutex> lock(r.formMutex);
    r.formEmail = email;
    r.formDetails = message;
  }
  // Rows are copied by value, so later changes to the list do not alter them. Unticked rows go
  // along with their flag: three rows with two ticked give three entries and a fileCount of 2.
  std::vector<vr::UploadRow> rows;
  rows.reserve(fileClassArray.size());
  for (const auto& row : fileClassArray) {
    if (row) rows.push_back({row->filePath, row->select});
  }
  vr::Connectivity& connectivity = connectivityService_ ? *connectivityService_ : *platform_.connectivity;
  ErrorReportDelegate& delegate = errordelegate ? *errordelegate : *this;
  auto upload = std::make_shared<vr::ReportUpload>(
      delegate, *this, connectivity, uploadFlags, r.errorLog, r.services->clientFactory,
      r.services->deployment.storageConnectionString, r.services->sleeper);
  // Set before the upload starts, so that even a very quick end is noticed. Whether Retry may be
  // used is worked out again when the task runs.
  upload->setFinishedHandler([this]() {
    postReportTask([this]() { errorUploadRetryBtn->setEnabled(!uploadRunning()); });
  });
  // The previous upload is set aside, not destroyed here; releaseFinishedUploads() gets its turn
  // at the next start. The new one is stored before it starts, so uploadRunning() and
  // currentUpload() already refer to it.
  if (r.upload) r.earlier.push_back(std::move(r.upload));
  r.upload = upload;
  return upload->uploadFileWithSelectedCount(email, rows, fileCount, message);
}

// Uses the texts saved at the start, not the input fields, which belong to the main thread and may
// have been edited since. The lock covers just the copying and is released before the mail goes
// out.
void Telva_Repair_MOVAppDelegate::sendReportMail(const std::vector<std::string>& links,
                                                 const std::string& reportId,
                                                 std::function<void(bool sent)> done) {
  std::string email;
  std::string details;
  {
    std::lock_guard<std::mutex> lock(report_->formMutex);
    email = report_->formEmail;
    details = report_->formDetails;
  }
  sendMailWithSubject(reportMailSubject(), email, reportMailBody(details, links, reportId), std::move(done));
}

void Telva_Repair_MOVAppDelegate::sendMailWithSubject(const std::string& subject,
                                                      const std::string& fromMailID,
                                                      const std::string& message,
                                                      std::function<void(bool sent)> done) {
  // The services are made on the main thread; an upload's thread finds them.
  if (onMainThread()) ensureServices(report());
  // Without a mailer the caller still gets its answer: done(false) runs on the calling thread
  // before this returns.
  if (!report_ || !report_->mailer) {
    vr::log("Error sending email: the mail service is not configured");
    if (done) done(false);
    return;
  }
  report_->mailer->sendMailWithSubject(subject, fromMailID, message, std::move(done));
}

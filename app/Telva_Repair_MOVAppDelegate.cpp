// Application shell: start-up, splash, reset, close guard, help.

#include "app/Telva_Repair_MOVAppDelegate.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QWidget>

#include "app/AppTexts.h"
#include "app/TemporaryRepairedFiles.h"
#include "app/controls/HoverButton.h"
#include "app/controls/WhiteLabelButton.h"
#include "app/platform/ProgressIndicator.h"
#include "app/platform/TabView.h"
#include "repair/mp4/RepairFile.h"
#include "repair/avi/RepairFileAvi.h"

// The shared state is made by its member initialiser before this body runs, so setInitVariables
// can already store flags in it. The outlets are still null at this point, which is why the
// interface is reset separately, from awakeFromNib.
Telva_Repair_MOVAppDelegate::Telva_Repair_MOVAppDelegate(const vr::Platform& platform,
                                                         vr::AppSettings settings)
    : platform_(platform), settings_(std::move(settings)) {
  setInitVariables();
}

Telva_Repair_MOVAppDelegate::~Telva_Repair_MOVAppDelegate() {
  if (splashTimerObject_) splashTimerObject_->invalidate();
  if (elapsedTimer_) elapsedTimer_->invalidate();
  // A job or save still running keeps the shared state; from now on its
  // callbacks find the controller gone and do nothing.
  {
    std::lock_guard<std::mutex> lock(shared_->jobMutex);
    shared_->alive = false;
  }
  removeTemporaryRepairedFiles();
}

// Returns a copy made under the lock. A reference would let the caller read the string while the
// repair worker is replacing it.
std::string Telva_Repair_MOVAppDelegate::currentPerformingTask() const {
  std::lock_guard<std::mutex> lock(shared_->taskMutex);
  return shared_->currentPerformingTask;
}

void Telva_Repair_MOVAppDelegate::setCurrentPerformingTask(const std::string& task) {
  std::lock_guard<std::mutex> lock(shared_->taskMutex);
  shared_->currentPerformingTask = task;
}

// ---- Start-up

void Telva_Repair_MOVAppDelegate::awakeFromNib() {
  connectivityService_ = platform_.connectivity;
  setUIInitialize();
  // Tested again because setUIInitialize returns early when no interface is loaded, and the button
  // is then still null.
  if (browsebutton) browsebutton->setFocus();
}

void Telva_Repair_MOVAppDelegate::applicationWillFinishLaunching() {
  if (window && window->isVisible()) window->setVisible(false);
  // Repaired copies that ended runs of the application left behind.
  vr::removeLeftoverRepairedFiles(platform_.folders->cacheFolder());
  splashController_ = std::make_unique<SplashScreenWindowController>();
  splashController_->showWindow();
  splashTimer = 0;
  splashTimerObject_ = platform_.timers->scheduleRepeating(
      1.0, [this](vr::RepeatingTimer& timer) { loadStartUpObjects(timer); });
}

void Telva_Repair_MOVAppDelegate::applicationDidFinishLaunching() {
  if (progressbar) progressbar->setUsesThreadedAnimation(true);
  if (saveprogressbar) saveprogressbar->setUsesThreadedAnimation(true);
}

// Runs once a second and counts up from 0, so the first tick shows progress 1. The eleventh tick
// makes the count 11: the splash closes after about eleven seconds and the main window comes to
// the front.
void Telva_Repair_MOVAppDelegate::loadStartUpObjects(vr::RepeatingTimer& timer) {
  splashTimer += 1;
  updateSplash();
  if (splashTimer >= 11) {
    // Stopping the timer here keeps the closing steps and the automatic update check from running
    // again a second later.
    timer.invalidate();
    if (splashController_) splashController_->close();
    if (window) {
      window->setVisible(true);
      window->raise();
      window->activateWindow();
    }
    checkForUpdateClicked(nullptr);
  }
}

void Telva_Repair_MOVAppDelegate::updateSplash() {
  if (splashController_) splashController_->setProgressvalue(static_cast<double>(splashTimer));
}

// ---- Shell

void Telva_Repair_MOVAppDelegate::setInitVariables() {
  // Puts the job state back to its start values. The repairing flag and repairedFilePath are not
  // touched, so mainScreen checks the one and deletes the file behind the other before it calls
  // this.
  timerCount = 0;
  corruptFilePath.reset();
  referenceFilePath.reset();
  aviFile = false;
  movFile = false;
  setPauseSaving(false);
  setPauseRepairing(false);
  setSavingProgress(false);
  // An elapsed-time timer that is still running reads this flag on its next tick and ends itself.
  setStopElapsedTimeThread(true);
  // This gives up the controller's share only. A job in progress captured its own shared pointer,
  // so its engine lives until the job returns.
  repair_.reset();
  repairAvi_.reset();
  setCurrentPerformingTask("");
  setCurrentTaskProgress(0);
  uploadCompleted = false;
  fileClassArray = {};
  errordelegate = this;
}

void Telva_Repair_MOVAppDelegate::setUIInitialize() {
  // This one outlet stands for the whole interface. Most of the outlets below are used without a
  // test, so they have to be set together with it.
  if (!upperBoxField) return;  // no interface loaded
  upperBoxField->setText(vr::texts::kSelectAVideoFile);
  selectFileText->setHidden(false);
  repairbutton->setHidden(true);
  backBtn->setHidden(true);
  fileStatus->setHidden(true);
  filePathUp->setHidden(true);
  fileStatus->setText("");
  filePathUp->setText("");
  nextstepTextField->setHidden(true);
  refTabRefFilePath->setText("");
  refTabRefFilePath->setHidden(true);
  topButtonsSetEnabled(true);
  fileNamefield->setText("");
  sizeField->setText("");
  tracksField->setText("");
  durationField->setText("");
  videoCodecField->setText("");
  fpsField->setText("");
  browsebutton->setFocus();
}

// A starting repair disables these two buttons; completion or a return to the main screen enables
// them again.
void Telva_Repair_MOVAppDelegate::topButtonsSetEnabled(bool enabled) {
  if (helppBtn) helppBtn->setEnabled(enabled);
  if (homeBtn) homeBtn->setEnabled(enabled);
}

namespace {

// Only a regular file; never what a link points at.
void removeRegularFile(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    ::unlink(path.c_str());  // a failed deletion is ignored
  }
}

}  // namespace

void Telva_Repair_MOVAppDelegate::removeTemporaryRepairedFile() {
  if (!repairedFilePath) return;
  const std::string& path = *repairedFilePath;
  // Only a file that this run made for a job, never a path someone else
  // put there.
  if (createdRepairedFiles_.count(path) == 0) return;
  removeRegularFile(path);
  createdRepairedFiles_.erase(path);
}

void Telva_Repair_MOVAppDelegate::removeTemporaryRepairedFiles() {
  for (const std::string& path : createdRepairedFiles_) removeRegularFile(path);
  createdRepairedFiles_.clear();
}

// Returns to the first tab and clears the last job. It does nothing while a repair or a save is
// running, so callers that end a job must clear the repairing flag first.
void Telva_Repair_MOVAppDelegate::mainScreen() {
  if (repairing() || savingProgress()) return;
  // Whatever job ran before is over for the interface: its late callbacks
  // are ignored from here on.
  abandonJob();
  // Has to come after the job is abandoned and while repairedFilePath still names that job's
  // output.
  removeTemporaryRepairedFile();
  setInitVariables();
  setUIInitialize();
  if (tabview) tabview->selectTabViewItemWithIdentifier(vr::texts::kMainTab);
}

// Returning false keeps the window open. The repair message takes precedence if a save is running
// as well, and with neither running the window closes without a question.
bool Telva_Repair_MOVAppDelegate::windowShouldClose() {
  const char* message = nullptr;
  if (repairing()) {
    message = vr::texts::kRepairingInProgress;
  } else if (savingProgress()) {
    message = vr::texts::kSavingInProgress;
  }
  if (!message) return true;
  platform_.alerts->runAlert({vr::texts::kInformation, message, vr::texts::kOk, "", ""});
  return false;
}

void Telva_Repair_MOVAppDelegate::windowWillClose() {
  // The session ends: no repaired copy of it stays behind.
  removeTemporaryRepairedFiles();
  platform_.app->terminate();
}

void Telva_Repair_MOVAppDelegate::openManual(const std::string& location) {
  const QUrl url(QString::fromStdString(location));
  if (url.isLocalFile() && !QFileInfo(url.toLocalFile()).isFile()) {
    platform_.alerts->runAlert({vr::texts::kManualNotInstalled,
                                vr::texts::format(vr::texts::kManualNotInstalledMessage, url.toLocalFile())
                                    .toStdString(),
                                vr::texts::kOK, "", ""});
    return;
  }
  // Where the desktop has no program for it (no xdg-open, no browser),
  // nothing would open: that is said, with where the manual is.
  if (!platform_.workspace->openURL(location)) {
    const QString where = url.isLocalFile() ? url.toLocalFile() : QString::fromStdString(location);
    platform_.alerts->runAlert({vr::texts::kManualCannotBeOpened,
                                vr::texts::format(vr::texts::kManualCannotBeOpenedMessage, where).toStdString(),
                                vr::texts::kOK, "", ""});
  }
}

void Telva_Repair_MOVAppDelegate::help1() { openManual(settings_.earlierManualLocation); }
void Telva_Repair_MOVAppDelegate::help2() { openManual(settings_.earlierManualLocation); }
void Telva_Repair_MOVAppDelegate::help3() { openManual(settings_.manualLocation); }

// ---- The problem report is in
// Telva_Repair_MOVAppDelegate_Report.cpp.

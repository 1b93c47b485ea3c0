// Repair workflow: file choice, the job and its callbacks,
// progress, pause and stop.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDialog>
#include <QFileInfo>
#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/AppTexts.h"
#include "app/Telva_Repair_MOVAppDelegate.h"
#include "app/TemporaryRepairedFiles.h"
#include "app/controls/HoverButton.h"
#include "app/controls/WhiteLabelButton.h"
#include "app/platform/AnimatedImageView.h"
#include "app/platform/ProgressIndicator.h"
#include "app/platform/TabView.h"
#include "media/Log.h"
#include "repair/mp4/RepairFile.h"
#include "repair/avi/RepairFileAvi.h"

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Takes what follows the last dot, so "clip.final.MOV" gives "mov" and a name without a dot gives
// an empty string.
std::string lowerExtension(const std::string& path) {
  return QFileInfo(qs(path)).suffix().toLower().toStdString();
}

vr::OpenPanelOptions videoOpenPanel() {
  vr::OpenPanelOptions o;
  // Keep this list in step with the extensions openFinderWindow tests; a type added here alone
  // would be offered and then ignored there.
  o.allowedFileTypes = {"mov", "mp4", "m4v", "avi"};
  o.treatsFilePackagesAsDirectories = false;
  o.showsExtensions = true;
  o.canChooseDirectories = false;
  o.canChooseFiles = true;
  o.allowsMultipleSelection = false;
  return o;
}

}  // namespace

// ---- Jobs and their tokens

uint64_t Telva_Repair_MOVAppDelegate::currentJobToken() const {
  // Job workers test the token under this same lock, so it is read under it too. The result is 0
  // once abandonJob has run and no new job has begun.
  std::lock_guard<std::mutex> lock(shared_->jobMutex);
  return shared_->currentJob;
}

// Makes a new job current. Tokens count up from 1 and are not reused, so a delegate left over from
// job 1 cannot match job 2. The two flags change under the same lock as the token, because a job's
// delegate clears them under it when the job ends.
uint64_t Telva_Repair_MOVAppDelegate::beginJob() {
  std::lock_guard<std::mutex> lock(shared_->jobMutex);
  shared_->currentJob = ++lastJobToken_;
  shared_->stopElapsedTimeThread.store(false);
  shared_->repairing.store(true);
  return shared_->currentJob;
}

// Sets the token to 0, which beginJob does not hand out, so callbacks of the former job no longer
// match. Resetting jobDelegate_ drops just the controller's share: the closure of a job still
// running holds its own, and the engine's raw pointer stays valid.
void Telva_Repair_MOVAppDelegate::abandonJob() {
  std::lock_guard<std::mutex> lock(shared_->jobMutex);
  shared_->currentJob = 0;
  jobDelegate_.reset();
}

// Call this after beginJob, since the delegate keeps the token that is current now; earlier it
// would carry the previous job's token and its reports would be dropped. The returned pointer does
// not own: jobDelegate_ does, together with the job closure that copies it.
vr::RepairJobDelegate* Telva_Repair_MOVAppDelegate::delegateForCurrentJob() {
  jobDelegate_ = std::make_shared<vr::RepairJobDelegate>(shared_, currentJobToken(), this,
                                                         platform_.mainQueue);
  return jobDelegate_.get();
}

// Queues the job off the main thread. The closure must own all that it uses, because the
// controller may replace its engine and delegate while the job runs.
void Telva_Repair_MOVAppDelegate::runRepairJob(std::function<void()> job) {
  platform_.background->async(std::move(job));
}

// ---- Choosing files

std::string Telva_Repair_MOVAppDelegate::getRepairedFilePathFor(const std::string& kind) {
  const std::string folder = platform_.folders->cacheFolder();
  const QString k = qs(kind);
  const char* suffix = nullptr;
  if (k.compare("avi", Qt::CaseInsensitive) == 0) {
    suffix = ".avi";
  } else if (k.compare("mov", Qt::CaseInsensitive) == 0) {
    suffix = ".mov";
  } else {
    // Any other kind gets the bare folder, and no file is made.
    return folder;
  }
  // A name nobody can predict, made here with an exclusive create and mode
  // 0600 in the user's own cache folder, so that no other user can plant a
  // file or a link for the engine to write through.
  std::string pattern = vr::temporaryRepairedFileTemplate(folder, suffix);
  // mkstemps writes the chosen name into its argument, so it needs a writable array that ends in a
  // NUL.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  // The 4 is the length of ".avi" or ".mov", which mkstemps leaves in place behind the characters
  // it fills in. A suffix of another length needs another number here.
  const int fd = ::mkstemps(buffer.data(), 4);
  if (fd < 0) {
    vr::log("Could not create the temporary repaired file in " + folder);
    return folder + "/.testfile" + suffix;
  }
  ::close(fd);
  std::string path(buffer.data());
  // Recording the path is what permits its later deletion: the clean-up methods remove no file
  // that is missing from this set.
  createdRepairedFiles_.insert(path);
  return path;
}

void Telva_Repair_MOVAppDelegate::openFinderWindow() {
  vr::OpenPanelOptions options = videoOpenPanel();
  options.directory = platform_.folders->homeFolder();
  platform_.panels->beginOpenPanel(
      options, window, [this](int answer, const std::vector<std::string>& paths) {
        // Cancelling leaves the earlier choice and the page as they were.
        if (answer != vr::kPanelOK || paths.empty()) return;
        const std::string& p = paths.front();
        corruptFilePath = p;
        // The damaged file first stands in as its own reference, so a MOV repair can be tried
        // without a second file. openReferenceFile replaces it if a healthy one is asked for.
        referenceFilePath = p;
        auto row = FileClass::initWithFilePath(p);
        row->setSelected(true);
        fileClassArray.push_back(row);
        repHealthyFilePath->setHidden(true);
        const std::string ext = lowerExtension(p);
        const bool avi = ext == "avi";
        const bool mov = ext == "mov" || ext == "mp4" || ext == "m4v";
        if (!avi && !mov) return;
        // A second choice without a reset replaces the unused temporary file.
        if (!repairing() && !savingProgress()) removeTemporaryRepairedFile();
        // An AVI needs no reference, so its choice stays on the main tab and reveals the Repair
        // button there; the other types move on to the reference tab.
        if (avi) {
          aviFile = true;
          repairedFilePath = getRepairedFilePathFor("avi");
          fileStatus->setText(vr::texts::kFileSelected);
          filePathUp->setText(vr::texts::format(vr::texts::kPathFormat, qs(p)));
          repairbutton->setHidden(false);
          backBtn->setHidden(false);
          fileStatus->setHidden(false);
          filePathUp->setHidden(false);
          selectFileText->setHidden(true);
        } else {
          movFile = true;
          repairedFilePath = getRepairedFilePathFor("mov");
          refTabFileStatus->setText(vr::texts::kFileSelected);
          refTabCorruptPath->setText(vr::texts::format(vr::texts::kCorruptFileFormat, qs(p)));
          refTabRefFilePath->setHidden(true);
          whyMovFile->setTextInteractionFlags(Qt::TextBrowserInteraction);
          vr::AttributedString link =
              getAttributedStringForLink(qs(settings_.referenceHelpPage), vr::texts::kWhyReferenceFile);
          link.centred = true;
          link.pointSize = 12;
          whyMovFile->setText(link.toHtml());
          tabview->selectTabViewItemWithIdentifier(vr::texts::kReferenceFileTab);
          // The reference chooser and its hints stay hidden for this first attempt.
          // showSelectReference brings them out.
          selectRefFileBtn->setHidden(true);
          nextstepTextField->setHidden(true);
          whyMovFile->setHidden(true);
          refTabRepairBtn->setEnabled(true);
        }
      });
}

void Telva_Repair_MOVAppDelegate::openReferenceFile() {
  platform_.panels->beginOpenPanel(
      videoOpenPanel(), window, [this](int answer, const std::vector<std::string>& paths) {
        // On Cancel the Repair button keeps its state, which is disabled if showSelectReference
        // led here.
        if (answer != vr::kPanelOK || paths.empty()) return;
        referenceFilePath = paths.front();
        nextstepTextField->setHidden(true);
        refTabRefFilePath->setText(vr::texts::format(vr::texts::kHealthyFileFormat, qs(*referenceFilePath)));
        refTabRefFilePath->setHidden(false);
        // Undoes the disabling in showSelectReference, now that there is a reference to repair
        // with.
        refTabRepairBtn->setEnabled(true);
        repHealthyFilePath->setHidden(false);
        repairbutton->setFocus();
      });
}

// ---- Starting a repair

void Telva_Repair_MOVAppDelegate::startSteps() {
  repairingStartTimeField->setText(QDateTime::currentDateTime().toString(vr::texts::kTimeOfDayFormat));
  // A timer of an earlier job that has not yet seen its stop flag must not
  // count this job's seconds as well.
  if (elapsedTimer_) elapsedTimer_->invalidate();
  beginJob();  // stopElapsedTimeThread = false, repairing = true, new token
  timerCount = 0;
  elapsedTimer_ = platform_.timers->scheduleRepeating(
      1.0, [this](vr::RepeatingTimer& timer) { elapsedTimeThread(timer); });
  animView->setAnimates(true);
  pauseResumeBtn->setEnabled(true);
  repCancelBtn->setEnabled(true);
  topButtonsSetEnabled(false);
}

// Starts a fresh engine for the chosen file type; movFile is tested first, as in stopRepairOk and
// setFlags. In both branches the order matters: startSteps makes the token, the delegate takes it,
// and then the job is queued, so the engine has its delegate before it runs. With neither flag
// set, no job starts.
void Telva_Repair_MOVAppDelegate::repair() {
  repair_.reset();
  repairAvi_.reset();
  progressbar->setDoubleValue(0);
  // Plain copies made on the main thread, which the closure captures, so the worker does not read
  // the controller's own path fields. A path that was not chosen becomes an empty string.
  const std::string corrupt = corruptFilePath.value_or("");
  const std::string reference = referenceFilePath.value_or("");
  const std::string repaired = repairedFilePath.value_or("");
  if (movFile) {
    repair_ = RepairFile::init();
    // The temporary repaired file is the user's alone, as made here.
    repair_->setPrivateOutput(true);
    repFileStatus->setText(vr::texts::kFileSelected);
    repCorruptFilePath->setText(vr::texts::format(vr::texts::kCorruptedFileFormat, qs(corrupt)));
    repHealthyFilePath->setText(vr::texts::format(vr::texts::kHealthyFileFormat, qs(reference)));
    startSteps();
    repair_->setDelegate(delegateForCurrentJob());
    elapsedTime->setText(vr::texts::kZeroTime);
    upperBoxField->setText(vr::texts::kRepairingVideoFile);
    currentstatus->setText(vr::texts::kRepairingEllipsis);
    tabview->selectTabViewItemWithIdentifier(vr::texts::kRepairingTab);
    // The job shares the engine and its delegate until the entry returns.
    runRepairJob([engine = repair_, delegate = jobDelegate_, reference, corrupt, repaired]() {
      engine->repairMOVWithRefFileAtPath(reference, corrupt, repaired);
    });
  } else if (aviFile) {
    repairAvi_ = RepairFileAvi::init();
    repairAvi_->setPrivateOutput(true);
    // Checked before startSteps, so a refused file leaves no token, running clock or repairing
    // flag to undo.
    if (!repairAvi_->fileValidityCheckAtPath(corrupt)) {
      platform_.alerts->runAlert(
          {vr::texts::kInvalidCorruptedFile, vr::texts::kSelectAMovieFile, vr::texts::kOK, "", ""});
      repairbutton->setProperty("state", 1);
      return;
    }
    repFileStatus->setText(vr::texts::kFileSelected);
    repCorruptFilePath->setText(vr::texts::format(vr::texts::kCorruptFileFormat, qs(corrupt)));
    repHealthyFilePath->setHidden(true);
    startSteps();
    repairAvi_->setDelegate(delegateForCurrentJob());
    tabview->selectTabViewItemWithIdentifier(vr::texts::kRepairingTab);
    upperBoxField->setText(vr::texts::kRepairingVideoFile);
    runRepairJob([engine = repairAvi_, delegate = jobDelegate_, corrupt, repaired]() {
      engine->retrieveAudioVideoSamplesForFileAtPath(corrupt, repaired);
    });
  }
}

// ---- The clock

void Telva_Repair_MOVAppDelegate::elapsedTimeThread(vr::RepeatingTimer& timer) {
  // Runs once a second on the main thread and shows what the worker last stored. While paused,
  // nothing is redrawn or counted, so the elapsed time leaves out pauses.
  if (!pauseRepairingFlag()) {
    elapsedTime->setText(getTimeFormStringForInterval(timerCount));
    currentstatus->setText(qs(currentPerformingTask()));
    const int32_t p = currentTaskProgress();
    percent->setText(vr::texts::percentText(p));
    progressbar->setDoubleValue(p);
    // Counted after the display: the first tick shows 00:00:00 and the 61st shows 00:01:00.
    timerCount += 1;
  }
  // Tested last and outside the pause check, so a job that has ended still gets its final values
  // drawn when not paused, and a paused clock can stop too.
  if (stopElapsedTimeThread()) timer.invalidate();
}

QString Telva_Repair_MOVAppDelegate::getTimeFormStringForInterval(double seconds) {
  // What would raise while formatting (no number, negative, too large)
  // gives the zero time.
  if (!std::isfinite(seconds) || seconds < 0 || seconds >= 1.8e19) return vr::texts::kZeroTime;
  // For 3725 seconds this gives 62 whole minutes, hence 1 hour, 2 minutes and 5 seconds:
  // "01:02:05". Hours start again at 0 after 24.
  const uint64_t wholeMinutes = static_cast<uint64_t>(seconds / 60.0);
  const uint64_t hours = (wholeMinutes / 60) % 24;
  const uint64_t minutes = wholeMinutes % 60;
  // The upper limit tested above lies below 2^64, about 1.845e19, so this cast stays in range;
  // beyond it the conversion would be undefined.
  const uint64_t secs = static_cast<uint64_t>(seconds) % 60;
  auto part = [](uint64_t v) {
    const QString s = QString::number(v);
    return s.size() == 1 ? "0" + s : s;
  };
  return part(hours) + ":" + part(minutes) + ":" + part(secs);
}

// Sets the look shared by the links here; centring and point size are left to the caller.
vr::AttributedString Telva_Repair_MOVAppDelegate::getAttributedStringForLink(const QString& link,
                                                                             const QString& text) {
  vr::AttributedString s;
  s.text = text;
  s.link = link;
  s.singleUnderline = true;
  s.color = vr::colors::blue();
  return s;
}

// ---- Callbacks (repair worker)
// The engines report to their job's own delegate; these act for whichever
// job is current when they are called.

void Telva_Repair_MOVAppDelegate::repairFileCurrentTaskProgress(int32_t p) {
  // A short-lived delegate with the token of this moment sends a direct call through the same
  // checks as an engine's own report. The callbacks below do likewise.
  vr::RepairJobDelegate(shared_, currentJobToken(), this, platform_.mainQueue).repairFileCurrentTaskProgress(p);
}
void Telva_Repair_MOVAppDelegate::repairFileDidStartPerformingTask(const std::string& task) {
  vr::RepairJobDelegate(shared_, currentJobToken(), this, platform_.mainQueue)
      .repairFileDidStartPerformingTask(task);
}
void Telva_Repair_MOVAppDelegate::repairFileAttribute(const std::string& key, const std::string& value) {
  vr::RepairJobDelegate(shared_, currentJobToken(), this, platform_.mainQueue).repairFileAttribute(key, value);
}
void Telva_Repair_MOVAppDelegate::repairFileDidComplete() {
  vr::RepairJobDelegate(shared_, currentJobToken(), this, platform_.mainQueue).repairFileDidComplete();
}
void Telva_Repair_MOVAppDelegate::repairFileDidFailWithError(const RepairError& error) {
  vr::RepairJobDelegate(shared_, currentJobToken(), this, platform_.mainQueue).repairFileDidFailWithError(error);
}
void Telva_Repair_MOVAppDelegate::moveBackToSelectReferenceFile() {
  vr::RepairJobDelegate(shared_, currentJobToken(), this, platform_.mainQueue).moveBackToSelectReferenceFile();
}

// ---- Their main-thread halves

void Telva_Repair_MOVAppDelegate::applyRepairAttribute(const std::string& key, const std::string& value) {
  // An unknown key leaves the field null and is ignored. The labels belong to the details page, so
  // they can be filled before repairCompleted shows it.
  QLabel* field = nullptr;
  if (key == "track") {
    field = tracksField;
  } else if (key == "duration") {
    field = durationField;
  } else if (key == "video") {
    field = videoCodecField;
  } else if (key == "fps") {
    field = fpsField;
  }
  if (field) field->setText(qs(value));
}

void Telva_Repair_MOVAppDelegate::showRepairCompleted() {
  homeBtn->setEnabled(true);
  topButtonsSetEnabled(true);
  repairCompleted();
}

void Telva_Repair_MOVAppDelegate::showRepairFailed(const RepairError& error) {
  // The job is over: its clock stops before it could show the task again
  // (timers still tick while the dialog runs), the spinner stands, and
  // Pause and Stop have nothing left to act on.
  if (elapsedTimer_) elapsedTimer_->invalidate();
  animView->setAnimates(false);
  pauseResumeBtn->setEnabled(false);
  repCancelBtn->setEnabled(false);
  percent->setText("");
  currentstatus->setText("");
  // Why, as the engine says it, and what it found.
  const QString reason = qs(error.reason());
  // Both texts are escaped because the label may read them as markup, where a "<" in a file name
  // would swallow text. The "<br>" goes in just when there is a reason above the detail, and with
  // neither the field is hidden.
  QString why = reason.isEmpty() ? QString() : vr::texts::format(vr::texts::kFailureReasonFormat, reason).toHtmlEscaped();
  if (!error.detail.empty()) why += (why.isEmpty() ? "" : "<br>") + qs(error.detail).toHtmlEscaped();
  failureReasonField->setText(why);
  failureReasonField->setHidden(why.isEmpty());
  vr::AttributedString link =
      getAttributedStringForLink(qs(settings_.supportContactPage), vr::texts::kContactSupport);
  link.pointSize = 13;
  supportTextfield->setText("<span style=\"font-size:13pt;\">" +
                            QString(vr::texts::kSupportPrefix).toHtmlEscaped() + link.toHtml() +
                            QString(vr::texts::kSupportSuffix).toHtmlEscaped() + "</span>");
  shareBtn->setFocus();
  // Comes last because the dialog runs until couldntRepairOk ends it; whatever it shows must be
  // set before.
  platform_.dialogs->runModal(couldntRepair);
}

void Telva_Repair_MOVAppDelegate::showSelectReference() {
  // movFile, the damaged file's path and the temporary output path stay as they are, so the next
  // repair() needs nothing but a new reference.
  upperBoxField->setText(vr::texts::kSelectHealthyReference);
  tabview->selectTabViewItemWithIdentifier(vr::texts::kReferenceFileTab);
  selectRefFileBtn->setHidden(false);
  nextstepTextField->setHidden(false);
  whyMovFile->setHidden(false);
  refTabRefFilePath->setHidden(true);
  refTabRepairBtn->setEnabled(false);
  // The job is over: a user without a reference at hand goes home from here.
  topButtonsSetEnabled(true);
}

void Telva_Repair_MOVAppDelegate::repairCompleted() {
  // A job can still complete after the user has stopped it, while the aborted dialog is open. The
  // dialog is ended so that it does not stay over the details page.
  if (platform_.dialogs->isShown(repairAbortedWindow)) platform_.dialogs->endModal(repairAbortedWindow);
  prewTabHomeBtn->setEnabled(true);
  fileNamefield->setText(QFileInfo(qs(corruptFilePath.value_or(""))).fileName());
  uint64_t size = 0;
  struct stat st {};
  // With no path, or a file that cannot be read by stat, the size stays 0 and is shown as the zero
  // text.
  if (repairedFilePath && ::stat(repairedFilePath->c_str(), &st) == 0) size = static_cast<uint64_t>(st.st_size);
  sizeField->setText(getFormattedStringForSize(size));
  upperBoxField->setText(vr::texts::kRepairedVideoFileDetails);
  // A relative step: the details page must come directly after the repairing page in the tab
  // order.
  tabview->selectNextTabViewItem();
  currentstatus->setText("");
}

QString Telva_Repair_MOVAppDelegate::getFormattedStringForSize(uint64_t size) {
  if (size == 0) return vr::texts::kZeroKB;
  const float s = static_cast<float>(size);
  const char* unit = "KB";
  float divisor = 1000.0f;
  // Units are decimal and chosen from the exact integer, before any rounding: 1500000 gives "1.50
  // MB" and 500 gives "0.50 KB". Rounding does not move a size to the next unit, so 999999 reads
  // "1000.00 KB".
  if (size >= 1000000000ull) {
    unit = "GB";
    divisor = 1000000000.0f;
  } else if (size >= 1000000ull) {
    unit = "MB";
    divisor = 1000000.0f;
  }
  const float quotient = s / divisor;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f %s", static_cast<double>(quotient), unit);
  return QString::fromLatin1(buffer);
}

// ---- Failure, stop and pause

void Telva_Repair_MOVAppDelegate::couldntRepairOk() {
  // The modal ends before the reset changes the page. mainScreen returns early while the repairing
  // flag is set, so the job must have cleared it by now.
  platform_.dialogs->endModal(couldntRepair);
  mainScreen();
}

void Telva_Repair_MOVAppDelegate::stopProgress() {
  // Pauses the job before asking, since runModal holds this method until the question is answered.
  // stopRepairCancel resumes the job and stopRepairOk ends it.
  setFlags(true);
  platform_.dialogs->runModal(stoprepairwindow);
}

void Telva_Repair_MOVAppDelegate::stopRepairCancel() {
  setFlags(false);
  platform_.dialogs->endModal(stoprepairwindow);
}

// Asks the engine to stop but does not wait for it. The token stays current until repairAbortedOk
// calls mainScreen, so the job may still report while the aborted dialog is up.
void Telva_Repair_MOVAppDelegate::stopRepairOk() {
  if (movFile) {
    if (repair_) repair_->setStopflag(true);
  } else if (repairAvi_) {
    repairAvi_->setStopflag(true);
  }
  // Cleared here so that mainScreen does not turn back when the aborted dialog is confirmed.
  setRepairing(false);
  // The pause is lifted after the stop flag is set; the other way round, the engine could carry on
  // with the repair in between.
  setFlags(false);
  repairbutton->setProperty("state", 1);
  platform_.dialogs->endModal(stoprepairwindow);
  platform_.dialogs->runModal(repairAbortedWindow);
}

void Telva_Repair_MOVAppDelegate::repairAbortedOk() {
  // mainScreen then abandons the job, deletes its temporary file and resets the page.
  platform_.dialogs->endModal(repairAbortedWindow);
  mainScreen();
}

void Telva_Repair_MOVAppDelegate::retitle(QPushButton* button, const QString& title) {
  if (auto* w = dynamic_cast<WhiteLabelButton*>(button)) {
    // Copies the present title and changes just its text, so font and colour survive. A plain
    // button has its text set, and a null one is left alone.
    vr::AttributedString t = w->attributedTitle();
    t.text = title;
    w->setAttributedTitle(t);
  } else if (button) {
    button->setText(title);
  }
}

void Telva_Repair_MOVAppDelegate::pauseRepairing(QPushButton* sender) {
  if (!sender) return;
  const QString title = dynamic_cast<WhiteLabelButton*>(sender)
                            ? dynamic_cast<WhiteLabelButton*>(sender)->title()
                            : sender->text();
  // The button's title is the state: the Pause text means the job runs, and any other text counts
  // as Resume. Whoever resets the button must use these same constants, or the next click does the
  // opposite.
  if (title == vr::texts::kPause) {
    setFlags(true);
    retitle(sender, vr::texts::kResume);
  } else {
    setFlags(false);
    retitle(sender, vr::texts::kPause);
  }
}

// Main thread only, as it touches widgets. The pause is stored twice: the shared flag halts the
// clock in elapsedTimeThread, and the engine's own flag is for the worker. Stop is disabled during
// a pause and comes back on resuming.
void Telva_Repair_MOVAppDelegate::setFlags(bool paused) {
  animView->setAnimates(!paused);
  repCancelBtn->setEnabled(!paused);
  setPauseRepairing(paused);
  if (movFile) {
    if (repair_) repair_->setPauseRepairing(paused);
  } else if (repairAvi_) {
    repairAvi_->setPauseRepairingAVI(paused);
  }
}

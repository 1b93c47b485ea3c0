// Preview and save.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QDateTime>
#include <QDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>

#include "app/AppTexts.h"
#include "app/Telva_Repair_MOVAppDelegate.h"
#include "app/controls/WhiteLabelButton.h"
#include "app/platform/AnimatedImageView.h"
#include "app/platform/ProgressIndicator.h"
#include "app/platform/TabView.h"
#include "media/Log.h"

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

constexpr uint64_t kChunkSize = 1024;

// Works on the text alone: "/a/b" gives "/a", "/b" gives "/", and a bare "b" gives ".". The path
// itself need not exist, which is why save() can use it before creating the folder.
std::string parentFolder(const std::string& path) {
  const std::string::size_type slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::optional<uint64_t> statvfsFreeSpace(const std::string& path) {
  struct statvfs vfs {};
  if (::statvfs(path.c_str(), &vfs) != 0) return std::nullopt;
  // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 1000 blocks of 4096
  // bytes make 4,096,000 bytes. Both factors are widened first so the product is computed in 64
  // bits.
  return static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
}

// write() may take fewer bytes than offered, so the loop advances and goes on until nothing is
// left. A signal's interruption is retried; other errors end it with false, possibly after part of
// the data was written.
bool writeAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Reads up to `size` bytes, fewer only at the end of the file; -1 on error.
ssize_t readUpTo(int fd, uint8_t* data, size_t size) {
  size_t got = 0;
  while (got < size) {
    // One read() may return less than asked before the end of the file, so short reads are added
    // up. Only a return of 0 means the end.
    const ssize_t n = ::read(fd, data + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// One save. It ends once: cancelled by a stop (main thread), or finished or
// failed by the copy (its worker); whichever comes first holds, so a copy
// that has finished is never taken for a stopped one.
struct Telva_Repair_MOVAppDelegate::SaveOperation {
  enum State { kRunning, kCancelled, kFinished, kFailed };
  std::atomic<int> state{kRunning};
  bool end(State how) {
    int running = kRunning;
    return state.compare_exchange_strong(running, how);
  }
  bool cancel() { return end(kCancelled); }
  bool isCancelled() const { return state.load() == kCancelled; }
};

// ---- Preview

void Telva_Repair_MOVAppDelegate::preview() { playWithVLC(); }

// Opens the repaired file in the configured player if it is installed. Otherwise the user chooses:
// the alternate answer leads to a panel for picking another program, other answers to the player's
// download page.
void Telva_Repair_MOVAppDelegate::playWithVLC() {
  const std::string file = repairedFilePath.value_or("");
  if (platform_.workspace->fullPathForApplication(settings_.playerName)) {
    platform_.workspace->openFileWithApplication(file, settings_.playerName);
    return;
  }
  const int answer = platform_.alerts->runAlert({vr::texts::kNoPlayerTitle, vr::texts::kNoPlayerMessage,
                                                 vr::texts::kDownloadPlayer,
                                                 vr::texts::kOpenWithOtherPlayers, ""});
  if (answer == vr::kAlertAlternateReturn) {
    vr::OpenPanelOptions options;
    options.allowsMultipleSelection = false;
    options.allowsExecutablesOnly = true;
    options.directory = settings_.applicationsFolder;
    platform_.panels->beginOpenPanel(options, window,
                                     [this, file](int a, const std::vector<std::string>& paths) {
                                       // Cancelling the panel opens nothing; the file name was
                                       // captured when the preview was asked for.
                                       if (a != vr::kPanelOK || paths.empty()) return;
                                       // Both paths as they are; no shell.
                                       platform_.workspace->openFileWithApplicationAtPath(file, paths.front());
                                     });
    return;
  }
  platform_.workspace->openURL(settings_.playerDownloadPage);
}

// ---- Save

void Telva_Repair_MOVAppDelegate::save() {
  vr::SavePanelOptions options;
  options.prompt = vr::texts::kSavePrompt;
  options.canCreateDirectories = true;
  options.nameFieldStringValue = vr::texts::kProposedSaveName;
  options.directory = platform_.folders->homeFolder();
  options.showsHiddenFiles = false;
  platform_.panels->beginSavePanel(options, window, [this](int answer, const std::string& chosen) {
    if (answer != vr::kPanelOK) return;
    savepath = chosen;
    const std::string folder = chosen;
    if (::access(parentFolder(folder).c_str(), W_OK) != 0) {
      platform_.alerts->runAlert(
          {vr::texts::kDiskNotWritable, vr::texts::kDiskNotWritableMessage, vr::texts::kOK, "", ""});
      return;
    }
    createdSaveFolder_.reset();
    if (::mkdir(folder.c_str(), 0777) == 0) {
      createdSaveFolder_ = folder;
    } else {
      vr::log(vr::texts::format(vr::texts::kErrorCreatingDirectory, qs(std::strerror(errno))).toStdString());
    }
    std::optional<uint64_t> free = freeSpaceQuery ? freeSpaceQuery(folder) : statvfsFreeSpace(folder);
    if (!free) {
      vr::log(vr::texts::format(vr::texts::kErrorGettingAttributes, qs(std::strerror(errno))).toStdString());
    }
    uint64_t size = 0;
    struct stat st {};
    const std::string source = repairedFilePath.value_or("");
    if (::stat(source.c_str(), &st) == 0) {
      size = static_cast<uint64_t>(st.st_size);
    } else {
      vr::log(vr::texts::format(vr::texts::kErrorGettingAttributes, qs(std::strerror(errno))).toStdString());
    }
    if (size < free.value_or(0)) {
      saveFileAtPath(folder, source, size);
    } else {
      platform_.alerts->runAlert(
          {vr::texts::kNotEnoughSpace, vr::texts::kNotEnoughSpaceMessage, vr::texts::kOK, "", ""});
    }
  });
}

void Telva_Repair_MOVAppDelegate::saveFileAtPath(const std::string& folder, const std::string& source,
                                                 uint64_t size) {
  const std::string destination = folder + (movFile ? vr::texts::kRepairedMov : vr::texts::kRepairedAvi);
  // The copy never replaces a file that is already there, nor writes
  // through a link: the destination is created here or not at all.
  const int out = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (out < 0) {
    const int err = errno;
    vr::log("Could not create " + destination + ": " + std::strerror(err));
    platform_.alerts->runAlert({err == EEXIST ? vr::texts::kFileAlreadyExists : vr::texts::kSaveFailed,
                                err == EEXIST ? vr::texts::kFileAlreadyExistsMessage
                                              : vr::texts::kSaveFailedMessage,
                                vr::texts::kOK, "", ""});
    return;
  }
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    vr::log("Could not open " + source + ": " + std::strerror(errno));
    ::close(out);
    ::unlink(destination.c_str());
    platform_.alerts->runAlert({vr::texts::kSaveFailed, vr::texts::kSaveFailedMessage, vr::texts::kOK, "", ""});
    return;
  }
  savepath = destination;
  setSavingTabLabelWithSavePath(qs(destination));
  const uint64_t chunks = (size >> 10) + ((size & 0x3FF) ? 1 : 0);
  // On the main thread already: the close guard sees the save at once.
  setSavingProgress(true);
  saveProgressBarr->setDoubleValue(0);
  saveProgressBarr->setMaxValue(static_cast<double>(chunks));

  auto operation = std::make_shared<SaveOperation>();
  savingQueue = operation;
  saveStopAsked_ = false;
  std::function<double()> clock = saveClock ? saveClock : steadySeconds;
  const double started = clock();
  platform_.background->async([operation, shared = shared_, queue = platform_.mainQueue, controller = this,
                               sleeper = saveSleeper_, clock, started, in, out, chunks, size, destination]() {
    // Posts to the main thread while the controller lives and this save is
    // not cancelled.
    auto post = [operation, shared, queue, controller](std::function<void(Telva_Repair_MOVAppDelegate*)> f) {
      queue->post([operation, shared, controller, f]() {
        if (!shared->alive || operation->isCancelled()) return;
        f(controller);
      });
    };
    // The save's own running time: the seconds spent paused do not count.
    double paused = 0;
    auto elapsed = [&]() { return clock() - started - paused; };
    bool failed = false;
    uint64_t copied = 0;
    uint8_t chunk[kChunkSize];
    for (uint64_t i = 0; i < chunks; ++i) {
      if (operation->isCancelled()) break;
      if (shared->pauseSaving.load()) {
        const double pauseStarted = clock();
        while (shared->pauseSaving.load() && !operation->isCancelled()) sleeper(2.0);
        paused += clock() - pauseStarted;
      }
      if (operation->isCancelled()) break;
      const int32_t pct = static_cast<int32_t>(i * 100 / chunks);
      post([i, pct, seconds = elapsed()](Telva_Repair_MOVAppDelegate* c) {
        c->savingElapsedTime->setText(getTimeFormStringForInterval(seconds));
        c->saveProgressBarr->setDoubleValue(static_cast<double>(i));
        c->savingPercentage->setText(vr::texts::percentText(pct));
      });
      // Never past the size the save was started for.
      const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunkSize, size - copied));
      const ssize_t n = want == 0 ? 0 : readUpTo(in, chunk, want);
      if (n < 0 || (n == 0 && copied < size)) {
        failed = true;
        break;
      }
      if (!writeAll(out, chunk, static_cast<size_t>(n))) {
        failed = true;
        break;
      }
      copied += static_cast<uint64_t>(n);
      if (operation->isCancelled()) break;
    }
    if (!failed && !operation->isCancelled()) {
      struct stat st {};
      failed = ::fsync(out) != 0 || ::fstat(out, &st) != 0 || static_cast<uint64_t>(st.st_size) != size ||
               copied != size;
    }
    const bool closeFailed = ::close(out) != 0;
    ::close(in);
    // A stop that came first owns the partial copy: it deletes it.
    if (!operation->end(failed || closeFailed ? SaveOperation::kFailed : SaveOperation::kFinished)) return;
    if (failed || closeFailed) {
      vr::log("Saving " + destination + " failed");
      post([destination](Telva_Repair_MOVAppDelegate* c) { c->saveFailed(destination); });
      return;
    }
    post([seconds = elapsed()](Telva_Repair_MOVAppDelegate* c) { c->showSaveCompleted(seconds); });
  });
}

void Telva_Repair_MOVAppDelegate::showSaveCompleted(double elapsedSeconds) {
  savingAnimation->setAnimates(false);
  setSavingProgress(false);
  savingElapsedTime->setText(getTimeFormStringForInterval(elapsedSeconds));
  savingPercentage->setText(vr::texts::percentText(100));
  // A stop asked for too late: the question goes, the finished copy stays,
  // and the user is told so.
  const bool stopAsked = saveStopAsked_;
  saveStopAsked_ = false;
  if (platform_.dialogs->isShown(stopsavingwindow)) platform_.dialogs->endModal(stopsavingwindow);
  setPauseSaving(false);
  if (saveCompletedText) {
    saveCompletedText->setText(stopAsked ? vr::texts::kSaveFinishedBeforeStop : vr::texts::kSaveCompleted);
  }
  platform_.dialogs->runModal(savecompletedwindow);
}

void Telva_Repair_MOVAppDelegate::removePartialCopy(const std::string& destination) {
  // Only the partial copy this save created: a regular file, not a link.
  struct stat st {};
  if (::lstat(destination.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(destination.c_str());
  // The folder goes too when this save made it and nothing else has been
  // put in it meanwhile (rmdir takes out only an empty folder).
  if (createdSaveFolder_) ::rmdir(createdSaveFolder_->c_str());
  createdSaveFolder_.reset();
}

void Telva_Repair_MOVAppDelegate::saveFailed(const std::string& destination) {
  // The partial copy goes; the temporary repaired file stays, so the user
  // can save again from the details page.
  removePartialCopy(destination);
  if (platform_.dialogs->isShown(stopsavingwindow)) platform_.dialogs->endModal(stopsavingwindow);
  returnToDetailsPage();
  platform_.alerts->runAlert({vr::texts::kSaveFailed, vr::texts::kSaveFailedMessage, vr::texts::kOK, "", ""});
}

void Telva_Repair_MOVAppDelegate::returnToDetailsPage() {
  savingAnimation->setAnimates(false);
  setSavingProgress(false);
  setPauseSaving(false);
  saveStopAsked_ = false;
  savingQueue.reset();
  upperBoxField->setText(vr::texts::kRepairedVideoFileDetails);
  // The details page is the one after the repairing page.
  tabview->selectTabViewItemWithIdentifier(vr::texts::kRepairingTab);
  tabview->selectNextTabViewItem();
  prewTabHomeBtn->setEnabled(true);
  saveBtn->setEnabled(true);
  topButtonsSetEnabled(true);
}

void Telva_Repair_MOVAppDelegate::setSavingTabLabelWithSavePath(const QString& path) {
  // The page is prepared in a posted task, which does nothing if the controller is gone by then.
  // It is queued before the copy starts, ahead of that copy's progress updates.
  platform_.mainQueue->post([shared = shared_, controller = this, path]() {
    if (!shared->alive) return;
    Telva_Repair_MOVAppDelegate* c = controller;
    c->prewTabHomeBtn->setEnabled(false);
    c->topButtonsSetEnabled(false);
    c->upperBoxField->setText(vr::texts::kSavingRepairedVideoFile);
    c->savingNotification->setText(vr::texts::kSavingFile);
    c->destinationPath->setText(vr::texts::format(vr::texts::kDestinationPathFormat, path));
    c->savingPercentage->setText(vr::texts::percentText(0));
    c->savingAnimation->setAnimates(true);
    c->savingStartTime->setText(QDateTime::currentDateTime().toString(vr::texts::kTimeOfDayFormat));
    c->savingElapsedTime->setText(vr::texts::kZeroTime);
    c->tabview->selectNextTabViewItem();
  });
}

void Telva_Repair_MOVAppDelegate::saveCompletedOk() {
  platform_.dialogs->endModal(savecompletedwindow);
  if (savepath) platform_.workspace->activateFileViewerSelectingFile(*savepath);
  topButtonsSetEnabled(true);
  mainScreen();
}

void Telva_Repair_MOVAppDelegate::stopSaving() {
  if (!savingProgress()) return;  // the copy has ended already
  setPauseSaving(true);
  saveStopAsked_ = true;
  savingAnimation->setAnimates(false);
  platform_.dialogs->runModal(stopsavingwindow);
}

void Telva_Repair_MOVAppDelegate::stopSavingOk() {
  platform_.dialogs->endModal(stopsavingwindow);
  // A copy that has finished (or failed) meanwhile is not stopped: its own
  // ending shows what became of it, and a finished copy is kept.
  if (!savingProgress() || !savingQueue || !savingQueue->cancel()) {
    setPauseSaving(false);
    return;
  }
  // The repaired file stays, so the user can save it again.
  if (savepath) removePartialCopy(*savepath);
  returnToDetailsPage();
}

void Telva_Repair_MOVAppDelegate::continueSaving() {
  saveStopAsked_ = false;
  setPauseSaving(false);
  savingAnimation->setAnimates(true);
  platform_.dialogs->endModal(stopsavingwindow);
}

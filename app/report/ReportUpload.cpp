/*
 * Carries out one upload attempt: it checks that the attempt can start, creates a container, sends
 * each checked file block by block, and ends with a mail or a page that tells the outcome.
 * Starting runs on the caller's thread; the rest runs from the container creation's completion.
 * There, file requests go one at a time: ready_ is cleared, the request is sent, and its
 * completion sets ready_ again. A failed file is recorded in failed_ and does not by itself stop
 * the others, while AbortError is tested between steps and leads to the container's deletion.
 */
#include "app/report/ReportUpload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/report/ReportSetup.h"
#include "app/platform/AppLog.h"
#include "media/Log.h"

namespace vr {

namespace {

// Same wording as kCheckConnection in ReportTexts.h, held here as a separate copy: a new wording
// has to be entered in both places.
constexpr const char* kConnectionMessage = "Please check your internet connection and try again.";
constexpr const char* kInformationIcon = "information-icon";

std::string lastPathComponent(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// stat follows symbolic links, so a link to a regular file counts, while a directory does not.
bool fileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// The delegate, host, connectivity, flags and error log are held by reference and used from
// completions, so they must outlive each pending request. ReportSession's destructor waits for
// that.
ReportUpload::ReportUpload(ErrorReportDelegate& delegate, ReportUploadHost& host,
                           Connectivity& connectivity, UploadFlags& flags, ErrorLog& errorLog,
                           ClientFactory factory, std::string connectionString, Sleeper sleeper)
    : delegate_(delegate),
      host_(host),
      connectivity_(connectivity),
      flags_(flags),
      errorLog_(errorLog),
      factory_(std::move(factory)),
      connectionString_(std::move(connectionString)),
      sleeper_(std::move(sleeper)) {}

// Rounds up, and an empty file still counts as one block: 0 and 1048576 bytes give 1, 1048577
// gives 2, 2621440 gives 3.
int ReportUpload::blockCount(uint64_t fileSize) {
  if (fileSize < kUploadBlockLength) return 1;
  return int((fileSize + kUploadBlockLength - 1) / kUploadBlockLength);
}

// Needs k below blockCount(fileSize), since the subtraction is unsigned. For 2621440 bytes, blocks
// 0 and 1 are 1048576 long and block 2 is 2621440 - 2 * 1048576 = 524288.
uint64_t ReportUpload::blockLength(uint64_t fileSize, uint64_t k) {
  const uint64_t l = std::min(fileSize, kUploadBlockLength);
  const uint64_t c = uint64_t(blockCount(fileSize));
  if (k + 1 < c) return l;
  return fileSize - k * l;  // the last block holds the rest
}

std::string ReportUpload::newReportId() {
  return QUuid::createUuid().toString(QUuid::WithoutBraces).remove('-').toLower().toStdString();
}

// Each id is the Base64 form of 32 hex digits, so all have 44 characters; block blobs require ids
// of equal length within a blob.
std::string ReportUpload::newBlockId() {
  return QByteArray::fromStdString(newReportId()).toBase64().toStdString();
}

std::vector<std::string> ReportUpload::links() const {
  std::lock_guard l(linksMutex_);
  return links_;
}

void ReportUpload::waitUntilFinished() const {
  while (running_.load()) sleeper_(0.05);
}

bool ReportUpload::uploadFileWithSelectedCount(const std::string& emailId,
                                               const std::vector<UploadRow>& rows, int selectedCount,
                                               const std::string& errorDetails) {
  // One upload at a time: a retry while one runs starts nothing.
  if (running_.load()) return false;
  // Cleared only after the running test, as a refused second start would otherwise wipe out the
  // abort request of the attempt in progress.
  flags_.AbortError = false;
  flags_.uploadCompleted = false;
  if (!connectivity_.isOnline()) {
    host_.runAlertWithMessage(kConnectionMessage, kInformationIcon, false);
    return false;
  }
  rows_ = rows;
  return startUploadingFileWithWmailID(emailId, selectedCount, errorDetails);
}

bool ReportUpload::startUploadingFileWithWmailID(const std::string& emailId, int fileCount,
                                                 const std::string& /*message*/) {
  // A missing or unusable connection string is a setting to mend, not a
  // connection to retry: it is named (never shown) and retry stays hidden.
  if (connectionString_.empty()) {
    flags_.uploadCompleted = false;
    host_.runAlertWithMessage(reportSettingsNotConfigured({kStorageConnectionSetting}), kInformationIcon, true);
    return false;
  }
  client_ = factory_ ? factory_(connectionString_) : nullptr;
  if (!client_) {
    flags_.uploadCompleted = false;
    host_.runAlertWithMessage(reportSettingNotUsable(kStorageConnectionSetting), kInformationIcon, true);
    return false;
  }
  emailId_ = emailId;
  selectedCount_ = fileCount;
  // A new id for each attempt gives a retry its own container, apart from whatever an earlier
  // attempt left behind.
  reportId_ = newReportId();
  {
    std::lock_guard l(linksMutex_);
    links_.clear();
  }
  uploadedCount_ = 0;
  failed_ = false;
  usedBlobNames_.clear();
  // Set before the request goes out, because the completion runs on another thread and may reach
  // ended() before this method returns.
  running_ = true;
  // The uploading page is selected before the first request goes out: the
  // completions' page changes come from other threads and must follow it.
  delegate_.changeErrorTabViewWithIdentifier("2", "Cancel", true);
  delegate_.updatePercentageForErrorUpload(0.0);
  // The captured pointer keeps this object alive until the completion is gone. ReportSession also
  // reads the use count to tell whether completions are pending, so capturing a bare `this` would
  // break its shutdown.
  auto self = shared_from_this();
  client_->createContainerIfNotExists(
      reportId_, [self](std::optional<std::string> e) { self->uploadProper(std::move(e)); });
  return true;
}

void ReportUpload::showConnectionMessage() {
  host_.runAlertWithMessage(kConnectionMessage, kInformationIcon, false);
}

void ReportUpload::uploadProper(std::optional<std::string> creationError) {
  auto self = shared_from_this();
  // With an abort under way a creation error is not reported; control falls through to finish(),
  // which handles the abort.
  if (creationError && !flags_.AbortError) {
    vr::log("Failed container : " + *creationError);
    flags_.uploadCompleted = false;
    showConnectionMessage();
    client_->deleteContainer(reportId_, [](std::optional<std::string>) {});
    ended();
    return;
  }
  if (!flags_.AbortError) {
    // This request does not touch ready_ and is not waited for, so its completion can run while
    // file blocks are being sent.
    client_->uploadText(reportId_, "email.txt", emailId_, [self](std::optional<std::string> e) {
      if (e && !self->flags_.AbortError) {
        self->flags_.uploadCompleted = false;
        vr::log("Failed email : " + *e);
        self->client_->deleteContainer(self->reportId_, [](std::optional<std::string>) {});
        self->showConnectionMessage();
      }
    });
  }
  for (size_t i = 0; i < rows_.size() && !flags_.AbortError; ++i) {
    delegate_.updatePercentageForErrorUpload(0.0);
    const UploadRow& row = rows_[i];
    const bool exists = fileExists(row.filePath);
    if (row.select && !flags_.AbortError && exists) {
      sendFile(row.filePath);
    } else if (!exists) {
      failed_ = true;
      errorLog_.appendFailedUpload(row.filePath);
    }
  }
  finish();
}

std::string ReportUpload::uniqueBlobName(const std::string& path) {
  // Two files of the same name must not overwrite each other's blob: the
  // second becomes "name (2).ext", and so on.
  const std::string name = lastPathComponent(path);
  std::string candidate = name;
  // Each candidate is checked against all names used in this attempt: a second "clip.mov" becomes
  // "clip (2).mov", a third "clip (3).mov". A leading dot is not taken as the start of an
  // extension, so ".profile" becomes ".profile (2)".
  for (int n = 2; std::find(usedBlobNames_.begin(), usedBlobNames_.end(), candidate) != usedBlobNames_.end(); ++n) {
    auto dot = name.find_last_of('.');
    std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
    candidate = stem + " (" + std::to_string(n) + ")" + ext;
  }
  usedBlobNames_.push_back(candidate);
  return candidate;
}

void ReportUpload::waitForReady() {
  std::unique_lock l(readyMutex_);
  // The predicate covers spurious wake-ups and a completion that has already set the flag before
  // the wait begins.
  readyChanged_.wait(l, [this] { return ready_; });
}

void ReportUpload::setReady(bool ready) {
  {
    std::lock_guard l(readyMutex_);
    ready_ = ready;
  }
  if (ready) readyChanged_.notify_all();
}

// Takes back the count that sendFile() added, so uploadedCount_ ends as the number of files that
// arrived. Call it only for a file already counted there. It runs on the upload's thread or in a
// completion.
void ReportUpload::fileFailed(const std::string& path, const std::string& error) {
  vr::log("Failed : " + error);
  fileFailed_ = true;
  failed_ = true;
  --uploadedCount_;
  errorLog_.appendFailedUpload(path);
}

void ReportUpload::sendFile(const std::string& path) {
  ++uploadedCount_;
  const std::string blob = uniqueBlobName(path);
  delegate_.changeUploadFileName("Uploading (" + std::to_string(uploadedCount_.load()) + "/" +
                                 std::to_string(selectedCount_) + "): " + lastPathComponent(path));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    if (fd >= 0) ::close(fd);
    fileFailed(path, std::strerror(errno));
    return;
  }
  // The size is fixed here for the whole transfer. If the file shrinks meanwhile, the read below
  // comes up short and the file fails; bytes appended later are not sent.
  const uint64_t size = uint64_t(st.st_size);
  const int c = blockCount(size);
  blockCount_ = c;
  sentBlocks_ = 0;
  setReady(true);
  fileFailed_ = false;
  std::vector<std::string> blockList;
  auto self = shared_from_this();

  while (!flags_.AbortError && !fileFailed_) {
    const uint64_t k = sentBlocks_.load();
    const uint64_t offset = k * std::min(size, kUploadBlockLength);
    const uint64_t length = blockLength(size, k);
    std::vector<uint8_t> data(length);
    uint64_t got = 0;
    // pread may deliver less than asked, so it is repeated until the block is full; 0 means end of
    // file and a negative value an error.
    while (got < length) {
      ssize_t n = ::pread(fd, data.data() + got, length - got, off_t(offset + got));
      if (n <= 0) break;
      got += uint64_t(n);
    }
    if (got != length) {
      // A block that could not be read is never sent.
      vr::log("Read error: " + std::string(got < length && errno ? std::strerror(errno) : "short read"));
      waitForReady();
      fileFailed(path, "the file could not be read");
      break;
    }
    const std::string id = newBlockId();
    blockList.push_back(id);
    // The next block is read while the previous one is still on its way, but sent only after that
    // one's completion. The flags are tested again after the wait because they may have changed
    // during it.
    waitForReady();
    if (fileFailed_ || flags_.AbortError) break;
    // Must come before putBlock: cleared afterwards, it could overwrite the completion's true, and
    // the next wait would never end.
    setReady(false);
    // Counts the blocks before this one: with c = 4 the values are 0, 25, 50 and 75.
    delegate_.updatePercentageForErrorUpload(double(k) * (100.0 / double(c)));
    vr::logDetail(std::to_string(k) + " IN");
    client_->putBlock(reportId_, blob, id, std::move(data), [self, path, c](std::optional<std::string> e) {
      if (e && !self->flags_.AbortError) {
        // Offline or not, a block that did not arrive fails its file.
        self->fileFailed(path, *e);
        self->sentBlocks_ = uint64_t(c);
      }
      const uint64_t sent = self->sentBlocks_.load();
      self->setReady(true);  // last: the upload may go on at once
      vr::logDetail(std::to_string(sent) + " OUT");
    });
    // Counts blocks handed to the client, not yet confirmed ones.
    if (++sentBlocks_ >= uint64_t(c)) break;
  }
  // The last block may still be on its way, and its completion can set fileFailed_, which the
  // commit below depends on.
  waitForReady();

  // Commit only a file whose every block arrived.
  if (!fileFailed_ && !flags_.AbortError && sentBlocks_.load() >= uint64_t(c) &&
      blockList.size() == size_t(c)) {
    setReady(false);
    client_->putBlockList(reportId_, blob, blockList, [self, path, blob](std::optional<std::string> e) {
      vr::logDetail("Committing Block");
      if (e && !self->flags_.AbortError) {
        // A commit that fails offline gives up the whole container and shows the connection
        // message; online, just this file is marked as failed.
        if (!self->connectivity_.isOnline()) {
          vr::log("Failed blockList : " + *e);
          self->fileFailed_ = true;
          self->failed_ = true;
          --self->uploadedCount_;
          self->errorLog_.appendFailedUpload(path);
          self->showConnectionMessage();
          self->client_->deleteContainer(self->reportId_, [](std::optional<std::string>) {});
        } else {
          self->fileFailed(path, *e);
        }
      } else if (!e) {
        const std::string link = self->client_->blobUrl(self->reportId_, blob);
        {
          std::lock_guard l(self->linksMutex_);
          self->links_.push_back(link);
        }
        vr::logDetail(link);
      }
      self->setReady(true);
    });
    // Holds sendFile() until the link is stored, since finish() reads the links after the last
    // file.
    waitForReady();
  }
  ::close(fd);
}

void ReportUpload::finish() {
  auto self = shared_from_this();
  if (failed_) {
    const int count = uploadedCount_.load();
    // With three files checked and one failed, the count is 2: the header says so and the mail
    // carries the two links. The mail's result is ignored here, and the failure page is shown
    // either way.
    if (count != 0) {
      delegate_.failedUploadWithHeader(std::to_string(count) + " File uploaded sucessfully.");
      delegate_.failedUploadWithHeaderState(false);
      host_.sendReportMail(links(), reportId_, [](bool) {});
    } else {
      delegate_.failedUploadWithHeaderState(true);
    }
    delegate_.changeErrorTabViewWithIdentifier("1", "Close", true);
  }
  if (flags_.AbortError) {
    client_->deleteContainer(reportId_, [self](std::optional<std::string> e) {
      // The aborted page appears only once the container is really deleted; the attempt ends in
      // both cases.
      if (!e) {
        vr::logDetail("Deleted.");
        self->delegate_.changeErrorTabViewWithIdentifier("3", "Close", true);
      }
      self->ended();
    });
    return;
  }
  if (!failed_) {
    if (!connectivity_.isOnline()) {
      showConnectionMessage();
      ended();
      return;
    }
    // "Report sent" only once the mail service took the report.
    host_.sendReportMail(links(), reportId_, [self](bool sent) {
      if (sent) {
        self->flags_.uploadCompleted = true;
        self->delegate_.changeErrorTabViewWithIdentifier("4", "Close", true);
      } else {
        self->showConnectionMessage();
      }
      self->ended();
    });
    return;
  }
  ended();
}

void ReportUpload::ended() {
  // Cleared before the handler runs, so a handler that asks running() gets false.
  running_ = false;
  if (finishedHandler_) finishedHandler_();
}

}  // namespace vr

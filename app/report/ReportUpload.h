#pragma once
// The problem report's upload: the checked files of the upload list go to
// the blob store, one container per attempt named by the report id, a text
// blob "email.txt" with the reporter's address, and one block blob per file
// sent in 1 MiB blocks and committed by a block list. The upload proper runs
// in the container creation's completion, on one thread of the blob client,
// which it blocks while it waits for each request: the request's completion
// sets the ready flag and wakes it. The window is reached only through ErrorReportDelegate and
// the host's message page.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/platform/BlobStoreClient.h"
#include "app/platform/Connectivity.h"
#include "app/report/ErrorLog.h"
#include "app/report/ErrorReportDelegate.h"
#include "repair/Sleeper.h"

namespace vr {

inline constexpr uint64_t kUploadBlockLength = 1048576;

// One row of the upload list as the upload sees it.
struct UploadRow {
  std::string filePath;
  bool select = false;
};

// What the upload needs of the controller.
class ReportUploadHost {
 public:
  virtual ~ReportUploadHost() = default;
  // The message page (any thread).
  virtual void runAlertWithMessage(const std::string& message, const std::string& image,
                                   bool retryButtonHidden) = 0;
  // Sends the report mail text with these links and this report id; `done`
  // receives whether the mail service took it.
  virtual void sendReportMail(const std::vector<std::string>& links, const std::string& reportId,
                              std::function<void(bool sent)> done) = 0;
};

// Flags the controller shares with the upload.
struct UploadFlags {
  std::atomic<bool> AbortError{false};
  std::atomic<bool> uploadCompleted{false};
};

class ReportUpload : public std::enable_shared_from_this<ReportUpload> {
 public:
  using ClientFactory =
      std::function<std::shared_ptr<BlobStoreClient>(const std::string& connectionString)>;

  ReportUpload(ErrorReportDelegate& delegate, ReportUploadHost& host, Connectivity& connectivity,
               UploadFlags& flags, ErrorLog& errorLog, ClientFactory factory,
               std::string connectionString, Sleeper sleeper = realSleeper());

  // Starting (main thread): clears the flags, tests the connection, connects
  // and selects the uploading page. False when nothing was started (the
  // message page shows why); the caller then runs the window either way.
  bool uploadFileWithSelectedCount(const std::string& emailId, const std::vector<UploadRow>& rows,
                                   int selectedCount, const std::string& errorDetails);

  // True from a successful start until the upload's last step.
  bool running() const { return running_.load(); }
  // Called (on the thread of the last step) when running() becomes false.
  // Set before the upload starts.
  void setFinishedHandler(std::function<void()> handler) { finishedHandler_ = std::move(handler); }
  // Waits (tests) until the upload has ended.
  void waitUntilFinished() const;

  const std::string& reportId() const { return reportId_; }
  std::vector<std::string> links() const;

  // Block arithmetic of one file: block count and the length of block k.
  static int blockCount(uint64_t fileSize);
  static uint64_t blockLength(uint64_t fileSize, uint64_t k);
  static std::string newReportId();
  static std::string newBlockId();

 private:
  bool startUploadingFileWithWmailID(const std::string& emailId, int fileCount,
                                     const std::string& message);
  void uploadProper(std::optional<std::string> creationError);
  void sendFile(const std::string& path);
  void waitForReady();
  void setReady(bool ready);
  void fileFailed(const std::string& path, const std::string& error);
  void showConnectionMessage();
  void finish();
  void ended();
  std::string uniqueBlobName(const std::string& path);

  ErrorReportDelegate& delegate_;
  ReportUploadHost& host_;
  Connectivity& connectivity_;
  UploadFlags& flags_;
  ErrorLog& errorLog_;
  ClientFactory factory_;
  std::string connectionString_;
  Sleeper sleeper_;

  std::shared_ptr<BlobStoreClient> client_;
  std::string reportId_;
  std::string emailId_;
  std::vector<UploadRow> rows_;
  int selectedCount_ = 0;

  // Shared upload state; every completion makes its changes before it sets
  // `ready_` (under `readyMutex_`, then wakes `readyChanged_`), and the
  // upload reads them only after it has seen the flag.
  mutable std::mutex linksMutex_;
  std::vector<std::string> links_;
  std::atomic<int> uploadedCount_{0};
  std::atomic<bool> failed_{false};
  std::atomic<bool> fileFailed_{false};
  std::atomic<uint64_t> sentBlocks_{0};
  std::atomic<int> blockCount_{0};
  std::mutex readyMutex_;
  std::condition_variable readyChanged_;
  bool ready_ = true;
  std::atomic<bool> running_{false};
  std::function<void()> finishedHandler_;
  std::vector<std::string> usedBlobNames_;
};

}  // namespace vr

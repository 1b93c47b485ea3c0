#pragma once
// The controller's problem-report state that is not a window outlet: the
// services, the error log, the upload attempts and a snapshot of the form
// for the upload's threads. Made on the report's first use.
//
// An upload's completions refer to the controller; the session therefore
// outlives them: when it goes away it asks a running upload to abort and
// waits until no completion of any attempt is left, then for the mail
// requests, and only then lets its main-queue tasks lapse (the background
// threads read `alive` until they are done).

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/report/ErrorLog.h"
#include "app/report/ReportMailer.h"
#include "app/report/ReportServices.h"
#include "app/report/ReportUpload.h"

namespace vr {

class ErrorReportInterface;

struct ReportSession {
  ReportSession(UploadFlags& flags, std::string errorLogPath);
  ~ReportSession();
  ReportSession(const ReportSession&) = delete;
  ReportSession& operator=(const ReportSession&) = delete;

  // True while the current attempt runs.
  bool uploadRunning() const { return upload && upload->running(); }
  // Releases the attempts whose completions have all run (main thread).
  void releaseFinishedUploads();

  UploadFlags& flags;
  const void* owner = nullptr;  // the controller
  // Main-queue tasks of the report run only while this is alive.
  std::shared_ptr<int> alive = std::make_shared<int>(0);
  std::unique_ptr<ReportServices> services;
  std::unique_ptr<ReportMailer> mailer;
  ErrorLog errorLog;
  std::unique_ptr<ErrorReportInterface> interface;
  std::shared_ptr<ReportUpload> upload;               // the current or last attempt
  std::vector<std::shared_ptr<ReportUpload>> earlier;  // kept until their completions are done

  // The form as it was when the upload started (the upload's threads never
  // read a widget).
  std::mutex formMutex;
  std::string formEmail;
  std::string formDetails;

  // A link report's mail is on its way (main thread).
  bool linkMailPending = false;
};

}  // namespace vr

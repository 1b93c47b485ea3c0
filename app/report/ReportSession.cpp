#include "app/report/ReportSession.h"

#include <chrono>
#include <thread>

#include "app/report/ErrorReportInterface.h"

namespace vr {

ReportSession::ReportSession(UploadFlags& f, std::string errorLogPath)
    : flags(f), errorLog(std::move(errorLogPath)) {}

ReportSession::~ReportSession() {
  if (upload) earlier.push_back(std::move(upload));
  bool pending = false;
  for (auto& u : earlier) pending = pending || u.use_count() > 1;
  if (pending) {
    flags.AbortError = true;
    // Each request has its own deadline, so this ends.
    for (auto& u : earlier) {
      while (u.use_count() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  earlier.clear();
  mailer.reset();
  services.reset();  // the poster waits for the mail requests still running
  alive.reset();
  interface.reset();
}

void ReportSession::releaseFinishedUploads() {
  std::erase_if(earlier, [](const std::shared_ptr<ReportUpload>& u) {
    return u.use_count() == 1 && !u->running();
  });
}

}  // namespace vr

/*
 * Each append opens, writes and closes the file under the mutex, which also guards created_, so
 * appends and the removal take turns and the flag tells the removal whose file it is.
 */
#include "app/report/ErrorLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "media/Log.h"

namespace vr {

void ErrorLog::appendFailedUpload(const std::string& filePath) {
  std::lock_guard l(mutex_);
  // O_EXCL makes this open succeed only if it made the file itself, which is what created_
  // records. Later appends get EEXIST and leave the flag as it is.
  int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0 && errno == ENOENT) {
    // A home without a Desktop folder gets one, so that the log the report
    // offers to open exists.
    const auto slash = path_.find_last_of('/');
    if (slash != std::string::npos && slash > 0) ::mkdir(path_.substr(0, slash).c_str(), 0755);
    fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  }
  if (fd >= 0) {
    created_ = true;
  } else if (errno == EEXIST) {
    // With O_NOFOLLOW a symbolic link under this name fails to open, and the line is not written.
    fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  }
  if (fd < 0) {
    vr::log("Error log: " + std::string(std::strerror(errno)));
    return;
  }
  const std::string line = filePath + " Failed to upload.\n";
  if (::write(fd, line.data(), line.size()) != ssize_t(line.size()))
    vr::log("Error log: " + std::string(std::strerror(errno)));
  ::close(fd);
}

void ErrorLog::removeIfCreated() {
  std::lock_guard l(mutex_);
  if (created_) ::unlink(path_.c_str());
  created_ = false;
}

bool ErrorLog::created() const {
  std::lock_guard l(mutex_);
  return created_;
}

}  // namespace vr

#pragma once
// The problem report's error log ("errorlog.txt" in the user's Desktop
// folder): one line per file that could not be uploaded. It is created when
// its first line is due, and removed when the report closes, but only when
// this report created it: a file of the same name that was already there is
// appended to and left in place.

#include <mutex>
#include <string>

namespace vr {

class ErrorLog {
 public:
  explicit ErrorLog(std::string path) : path_(std::move(path)) {}

  const std::string& path() const { return path_; }
  // Appends "<file> Failed to upload.\n". Safe from any thread.
  void appendFailedUpload(const std::string& filePath);
  // Deletes the log if this report created it.
  void removeIfCreated();
  bool created() const;

 private:
  std::string path_;
  mutable std::mutex mutex_;
  bool created_ = false;
};

}  // namespace vr

#pragma once
// The desktop's workspace service. Linux equivalents: an application "by
// name" is a program found by that name on PATH; an application "at a path"
// is an executable file or a desktop entry (whose Exec line names the
// program and its arguments); programs are started directly with the file
// as an argument of its own, never through a shell.

#include <optional>
#include <string>

namespace vr {

class Workspace {
 public:
  virtual ~Workspace() = default;
  // Opens a URL (web page or file) with the desktop's default handler.
  virtual bool openURL(const std::string& url) = 0;
  // The full path of the program of that name, or none.
  virtual std::optional<std::string> fullPathForApplication(const std::string& name) = 0;
  virtual bool openFileWithApplication(const std::string& file, const std::string& appName) = 0;
  virtual bool openFileWithApplicationAtPath(const std::string& file,
                                             const std::string& appPath) = 0;
  // Starts the program without bringing it to the front.
  virtual bool launchApplicationAtPath(const std::string& path) = 0;
  // Shows the file in the file browser.
  virtual bool activateFileViewerSelectingFile(const std::string& path) = 0;
};

}  // namespace vr

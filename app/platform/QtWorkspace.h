#pragma once

#include "app/platform/Workspace.h"

namespace vr {

// Programs start detached with an argument list (no shell); URLs and the file
// browser go through the desktop's default handlers.
class QtWorkspace : public Workspace {
 public:
  bool openURL(const std::string& url) override;
  std::optional<std::string> fullPathForApplication(const std::string& name) override;
  bool openFileWithApplication(const std::string& file, const std::string& appName) override;
  bool openFileWithApplicationAtPath(const std::string& file, const std::string& appPath) override;
  bool launchApplicationAtPath(const std::string& path) override;
  bool activateFileViewerSelectingFile(const std::string& path) override;
};

}  // namespace vr

/*
 * Stands in for the desktop in tests: calls that open, launch or reveal something append their
 * arguments to public vectors in call order, and application lookups are answered from a map the
 * test fills. Nothing is locked, so use it from one thread.
 */
#pragma once
// Records what would be opened or launched.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/platform/Workspace.h"

namespace vr::test {

class FakeWorkspace : public Workspace {
 public:
  bool openURL(const std::string& url) override {
    // Recorded before the result is returned, so a refused open is listed too.
    openedURLs.push_back(url);
    return openSucceeds;
  }
  std::optional<std::string> fullPathForApplication(const std::string& name) override {
    // find() leaves the map unchanged on a miss, where operator[] would add an empty path; names
    // match exactly, including case.
    auto it = programs.find(name);
    if (it == programs.end()) return std::nullopt;
    return it->second;
  }
  bool openFileWithApplication(const std::string& file, const std::string& appName) override {
    // The name is not checked against `programs`, so an unknown application also succeeds.
    openedWithName.emplace_back(file, appName);
    return true;
  }
  bool openFileWithApplicationAtPath(const std::string& file, const std::string& appPath) override {
    openedWithPath.emplace_back(file, appPath);
    return true;
  }
  bool launchApplicationAtPath(const std::string& path) override {
    launched.push_back(path);
    return launchSucceeds;
  }
  bool activateFileViewerSelectingFile(const std::string& path) override {
    revealed.push_back(path);
    return true;
  }

  std::map<std::string, std::string> programs;  // name -> path found on PATH
  std::vector<std::string> openedURLs;
  bool openSucceeds = true;  // false: no program opens it
  std::vector<std::pair<std::string, std::string>> openedWithName;
  std::vector<std::pair<std::string, std::string>> openedWithPath;
  std::vector<std::string> launched;
  bool launchSucceeds = true;  // false: no program at the path
  std::vector<std::string> revealed;
};

}  // namespace vr::test

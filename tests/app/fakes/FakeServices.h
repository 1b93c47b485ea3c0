/*
 * Answers questions about connectivity, folders and downloads from public fields that a test sets
 * beforehand, and records the calls for it to check afterwards. Quitting is only counted, so the
 * test process goes on.
 */
#pragma once
// The small recording fakes: connectivity, folders, application, fetcher.

#include <optional>
#include <string>
#include <vector>

#include "app/platform/AppLifecycle.h"
#include "app/platform/Connectivity.h"
#include "app/platform/UrlFetcher.h"
#include "app/platform/UserFolders.h"

namespace vr::test {

class FakeConnectivity : public Connectivity {
 public:
  bool isOnline() override {
    ++asked;
    return online;
  }
  bool online = false;
  int asked = 0;
};

class FakeUserFolders : public UserFolders {
 public:
  std::string homeFolder() override { return home; }
  std::string cacheFolder() override { return cache; }
  std::string desktopFolder() override { return desktop; }
  // Ends in a slash, as does the home folder the harness sets; the harness sets the cache and
  // desktop paths without one.
  std::string home = "/home/tester/";
  std::string cache;
  std::string desktop;
};

class FakeAppLifecycle : public AppLifecycle {
 public:
  void terminate() override { ++terminated; }
  int terminated = 0;
};

class FakeUrlFetcher : public UrlFetcher {
 public:
  std::optional<std::vector<uint8_t>> fetch(const std::string& url, int timeoutMs) override {
    urls.push_back(url);
    lastTimeoutMs = timeoutMs;
    return body;
  }
  // Empty until a test fills it, so a fetch yields nothing by default; one body answers every URL.
  std::optional<std::vector<uint8_t>> body;
  std::vector<std::string> urls;
  int lastTimeoutMs = 0;
};

}  // namespace vr::test

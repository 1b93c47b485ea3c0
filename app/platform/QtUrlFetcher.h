#pragma once

#include "app/platform/UrlFetcher.h"

namespace vr {

// Fetches on a thread of its own with its own network access manager, so the
// calling (main) thread simply waits, and gives up when the deadline passes.
class QtUrlFetcher : public UrlFetcher {
 public:
  std::optional<std::vector<uint8_t>> fetch(const std::string& url, int timeoutMs) override;
};

}  // namespace vr

#pragma once
// Synchronous fetch of a small resource (the version list). The caller waits,
// so every fetch has a deadline for the whole transfer.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vr {

class UrlFetcher {
 public:
  virtual ~UrlFetcher() = default;
  // The body of a successful response, or none (error, non-2xx status, timeout).
  virtual std::optional<std::vector<uint8_t>> fetch(const std::string& url, int timeoutMs) = 0;
};

}  // namespace vr

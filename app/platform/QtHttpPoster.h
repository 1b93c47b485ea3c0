#pragma once
// HttpPoster over Qt Network: each request on a thread of its own with a
// deadline; the destructor waits for requests still running.

#include <mutex>
#include <thread>
#include <vector>

#include "app/platform/HttpPoster.h"

namespace vr {

class QtHttpPoster : public HttpPoster {
 public:
  explicit QtHttpPoster(int timeoutMs = 30000) : timeoutMs_(timeoutMs) {}
  ~QtHttpPoster() override;
  void post(const std::string& url, const std::map<std::string, std::string>& headers,
            const std::string& body, std::function<void(HttpResult)> done) override;

 private:
  int timeoutMs_;
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

}  // namespace vr

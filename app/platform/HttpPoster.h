#pragma once
// One HTTP POST, started and not awaited; the completion runs on a
// background thread with the response status (0 when no response came) and
// a transport error text, if any.

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace vr {

struct HttpResult {
  int status = 0;
  std::optional<std::string> error;
};

class HttpPoster {
 public:
  virtual ~HttpPoster() = default;
  virtual void post(const std::string& url, const std::map<std::string, std::string>& headers,
                    const std::string& body, std::function<void(HttpResult)> done) = 0;
};

}  // namespace vr

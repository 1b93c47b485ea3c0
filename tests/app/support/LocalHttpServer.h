#pragma once
// A tiny HTTP/1.0 server on 127.0.0.1 for the tests of the update check and
// the report mail: serves fixed responses by path from its own thread,
// records the requests (paths, and whole with their bodies),
// and stops when destroyed. Loopback only; bounded by the test's life.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vr::test {

class LocalHttpServer {
 public:
  struct Response {
    int status = 200;
    std::vector<uint8_t> body;
    int delayMs = 0;  // before the response is sent
  };

  LocalHttpServer();
  ~LocalHttpServer();
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  uint16_t port() const { return port_; }
  // `path` as it appears on the request line (percent-encoded).
  void serve(const std::string& path, Response response);
  std::vector<std::string> requests() const;
  // Every request whole: request line, headers and body.
  std::vector<std::string> rawRequests() const;

 private:
  void run();
  void handle(int client);

  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::map<std::string, Response> responses_;
  std::vector<std::string> requests_;
  std::vector<std::string> rawRequests_;
  std::thread thread_;
};

}  // namespace vr::test

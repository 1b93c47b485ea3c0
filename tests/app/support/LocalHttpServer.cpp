/*
 * Serves canned HTTP responses on the loopback address. One thread accepts a connection, reads and
 * records the request, sends the response registered for its path and closes, one client at a
 * time. The test registers responses and reads the records from its own thread, so both sides take
 * the same mutex.
 */
#include "tests/app/support/LocalHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace vr::test {

LocalHttpServer::LocalHttpServer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listener_, 16);
  // Port 0 made the system pick a free port; getsockname reads back which one.
  socklen_t len = sizeof addr;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, because run() needs the listening socket.
  thread_ = std::thread([this]() { run(); });
}

LocalHttpServer::~LocalHttpServer() {
  stop_.store(true);
  // Joined before the socket is closed, so run() does not poll a closed descriptor.
  thread_.join();
  ::close(listener_);
}

void LocalHttpServer::serve(const std::string& path, Response response) {
  std::lock_guard<std::mutex> lock(mutex_);
  responses_[path] = std::move(response);
}

std::vector<std::string> LocalHttpServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<std::string> LocalHttpServer::rawRequests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rawRequests_;
}

void LocalHttpServer::run() {
  while (!stop_.load()) {
    pollfd p{listener_, POLLIN, 0};
    // The 50 ms limit brings the loop back to check the stop flag even when no client comes.
    if (::poll(&p, 1, 50) <= 0) continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    handle(client);
    ::close(client);
  }
}

void LocalHttpServer::handle(int client) {
  std::string request;
  char buffer[2048];
  // One deadline covers headers and body together, so a stalled client holds the thread for about
  // five seconds at most.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536 &&
         std::chrono::steady_clock::now() < deadline) {
    pollfd p{client, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    request.append(buffer, static_cast<size_t>(n));
  }
  // The body, as long as Content-Length says.
  const size_t headerEnd = request.find("\r\n\r\n");
  if (headerEnd != std::string::npos) {
    // Header names ignore case, so a lowercase copy is searched while the recorded request keeps
    // its spelling.
    std::string head = request.substr(0, headerEnd);
    for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t at = head.find("\r\ncontent-length:");
    // 17 is the length of the searched text, line break included; strtoul skips the space after
    // it. Without the header the body length is 0.
    const size_t want = at == std::string::npos ? 0 : std::strtoul(head.c_str() + at + 17, nullptr, 10);
    // The 4 is the blank line's "\r\n\r\n": with headerEnd at 100 and 12 body bytes, reading goes
    // on to 116.
    while (request.size() < headerEnd + 4 + want && request.size() < (1u << 20) &&
           std::chrono::steady_clock::now() < deadline) {
      pollfd p{client, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
    }
  }
  // "GET /path HTTP/1.1"
  const size_t first = request.find(' ');
  // If no space was found, first + 1 wraps to 0, which is still a valid start; the next line then
  // returns.
  const size_t second = request.find(' ', first + 1);
  if (first == std::string::npos || second == std::string::npos) return;
  const std::string path = request.substr(first + 1, second - first - 1);
  // The answer for a path that was never registered.
  Response response{404, {}, 0};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(path);
    rawRequests_.push_back(request);
    auto it = responses_.find(path);
    // Copied under the lock, so the delay and the sending below do not block serve().
    if (it != responses_.end()) response = it->second;
  }
  // A slow server: waits, but gives up early when the server stops.
  for (int waited = 0; waited < response.delayMs && !stop_.load(); waited += 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string head = "HTTP/1.0 " + std::to_string(response.status) +
                     (response.status == 200 ? " OK" : " Not Found") +
                     "\r\nContent-Type: application/xml\r\nContent-Length: " +
                     std::to_string(response.body.size()) + "\r\nConnection: close\r\n\r\n";
  ::send(client, head.data(), head.size(), MSG_NOSIGNAL);
  if (!response.body.empty()) {
    ::send(client, response.body.data(), response.body.size(), MSG_NOSIGNAL);
  }
}

}  // namespace vr::test

/*
 * Hands each message to the installed sink or, without one, writes it as a line to stderr, under
 * one mutex.
 */
#include "media/Log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace vr {
namespace {
std::mutex& logMutex() {
  static std::mutex m;
  return m;
}
std::function<void(std::string_view)>& logSink() {
  static std::function<void(std::string_view)> sink;
  return sink;
}
}  // namespace

void log(std::string_view message) {
  // A sink must not call log or setLogSink, because this non-recursive mutex stays held while it
  // runs.
  std::lock_guard lock(logMutex());
  if (logSink()) {
    logSink()(message);
    return;
  }
  std::string line(message);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void setLogSink(std::function<void(std::string_view)> sink) {
  std::lock_guard lock(logMutex());
  logSink() = std::move(sink);
}

}  // namespace vr

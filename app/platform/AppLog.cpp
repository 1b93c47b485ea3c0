/*
 * Appends detail lines to the application's log file, or hands them to a sink when one is set.
 * logDetail takes the mutex, tries the sink, then the file that detailFile opens on first use, and
 * after releasing the lock repeats the line through vr::log if VR_VERBOSE is exactly "1". The sink
 * and the descriptor are function-local statics shared by all callers.
 */
#include "app/platform/AppLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "media/Log.h"

namespace vr {
namespace {

std::mutex& detailMutex() {
  static std::mutex m;
  return m;
}

std::function<void(std::string_view)>& detailSink() {
  static std::function<void(std::string_view)> sink;
  return sink;
}

bool verbose() {
  const char* v = std::getenv("VR_VERBOSE");
  return v && std::strcmp(v, "1") == 0;
}

// Opened once, for appending; -1 when it cannot be (said once).
int detailFile() {
  static int fd = [] {
    const std::string path = detailLogPath();
    if (path.empty()) return -1;
    // The folders on the way, the user's alone where made here.
    for (std::string::size_type slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      ::mkdir(path.substr(0, slash).c_str(), 0700);
    }
    // A file already there keeps its mode, since 0600 counts only on creation. O_NOFOLLOW makes
    // the open fail when the last path component is a symbolic link.
    const int f = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (f < 0) vr::log("The application's log cannot be written: " + path + ": " + std::strerror(errno));
    return f;
  }();
  return fd;
}

}  // namespace

std::string detailLogPath() {
  std::string dir;
  // A relative XDG_STATE_HOME is passed over in favour of HOME.
  if (const char* x = std::getenv("XDG_STATE_HOME"); x && *x == '/') {
    dir = x;
  } else if (const char* h = std::getenv("HOME"); h && *h == '/') {
    dir = std::string(h) + "/.local/state";
  } else {
    return {};
  }
  return dir + "/varnek-video-repair/varnek-video-repair.log";
}

// The sink runs with the mutex held, so it must not call logDetail or setDetailLogSink itself. A
// line it takes reaches neither the file nor the console.
void logDetail(std::string_view message) {
  {
    std::lock_guard lock(detailMutex());
    if (detailSink()) {
      detailSink()(message);
      return;
    }
    if (const int fd = detailFile(); fd >= 0) {
      std::string line(message);
      line.push_back('\n');
      // A line that cannot be kept costs nothing else.
      [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
    }
  }
  if (verbose()) vr::log(message);
}

void setDetailLogSink(std::function<void(std::string_view)> sink) {
  std::lock_guard lock(detailMutex());
  detailSink() = std::move(sink);
}

}  // namespace vr

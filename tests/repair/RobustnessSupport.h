#pragma once
// Shared by the robustness tests of both repair engines: a delegate that
// checks the engines' delegate protocol while it records (one terminal message,
// nothing after it, every message on the worker), runs of a job in a forked
// child (for file size limits and for dropping root's privileges), runs of
// a program (the repair tool) under a file size limit or a preloaded fault,
// and small file helpers.

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "repair/RepairFileDelegate.h"
#include "tests/support/FileBytes.h"

namespace vr::robust {

using Bytes = std::vector<uint8_t>;

using vr::test::readAll;
using vr::test::writeAll;
inline bool exists(const std::string& path) { return vr::test::pathExists(path); }

inline uint64_t sizeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

// SHA-256 of a whole file by the system's sha256sum (fast on large files
// also under the sanitizers); empty when it cannot be read.
inline std::string hashFile(const std::string& path) {
  std::string quoted = "'";
  for (char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "'";
  std::FILE* p = ::popen(("sha256sum " + quoted + " 2>/dev/null").c_str(), "r");
  if (!p) return {};
  char buf[65] = {};
  const size_t n = std::fread(buf, 1, 64, p);
  ::pclose(p);
  return n == 64 ? std::string(buf, 64) : std::string();
}

// Threads of this process.
inline int threadCount() {
  int n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

// Records every message and what the protocol says of it. `end()` marks the
// return of the job's entry: any message after it is a fault.
class ProtocolDelegate : public RepairFileDelegate {
 public:
  struct Event {
    std::string kind;  // reference, task, progress, error, complete, attribute
    std::string text;  // task text or attribute key
    int32_t number = 0;  // progress percent or error code
    bool onMain = false;
    bool afterEnd = false;
    std::string detail = {};  // an error's detail
  };

  // Called from every message with the message's own event, before it is
  // recorded (tests use it to act at a chosen moment).
  std::function<void(const Event&)> hook;

  explicit ProtocolDelegate(std::thread::id mainThread = std::this_thread::get_id())
      : main_(mainThread) {}

  void moveBackToSelectReferenceFile() override { add({"reference", "", 0}); }
  void repairFileDidStartPerformingTask(const std::string& t) override { add({"task", t, 0}); }
  void repairFileCurrentTaskProgress(int32_t p) override { add({"progress", "", p}); }
  void repairFileDidFailWithError(const RepairError& e) override {
    add({"error", e.reason(), e.code, false, false, e.detail});
  }
  void repairFileDidComplete() override { add({"complete", "", 0}); }
  void repairFileAttribute(const std::string& k, const std::string&) override { add({"attribute", k, 0}); }

  void end() { ended_.store(true); }

  std::vector<Event> events() const {
    std::lock_guard l(m_);
    return events_;
  }
  size_t size() const {
    std::lock_guard l(m_);
    return events_.size();
  }
  int count(const std::string& kind) const {
    int n = 0;
    for (const auto& e : events()) n += e.kind == kind;
    return n;
  }
  int32_t errorCode() const {
    for (const auto& e : events())
      if (e.kind == "error") return e.number;
    return 0;
  }
  std::string errorDetail() const {
    for (const auto& e : events())
      if (e.kind == "error") return e.detail;
    return {};
  }
  std::string lastTask() const {
    std::string t;
    for (const auto& e : events())
      if (e.kind == "task") t = e.text;
    return t;
  }
  // "error", "complete", "reference" or "" (none).
  std::string terminal() const {
    for (const auto& e : events())
      if (e.kind == "error" || e.kind == "complete" || e.kind == "reference") return e.kind;
    return {};
  }
  // Empty when the protocol held: at most one terminal message, nothing
  // after it, nothing after the end of the job, nothing on the main thread.
  std::string protocolFault() const {
    const auto list = events();
    int terminals = 0;
    for (size_t i = 0; i < list.size(); ++i) {
      const auto& e = list[i];
      if (e.onMain) return "message '" + e.kind + "' on the main thread";
      if (e.afterEnd) return "message '" + e.kind + "' after the job ended";
      if (terminals > 0) return "message '" + e.kind + "' after the terminal message";
      if (e.kind == "error" || e.kind == "complete" || e.kind == "reference") ++terminals;
    }
    return {};
  }

 private:
  void add(Event e) {
    e.onMain = std::this_thread::get_id() == main_;
    e.afterEnd = ended_.load();
    if (hook) hook(e);
    std::lock_guard l(m_);
    events_.push_back(std::move(e));
  }
  std::thread::id main_;
  std::atomic<bool> ended_{false};
  mutable std::mutex m_;
  std::vector<Event> events_;
};

// Runs `job` on a worker thread, as the application does, and waits for it.
// Returns the seconds it took.
inline double runOnWorker(ProtocolDelegate& d, const std::function<void()>& job) {
  const auto start = std::chrono::steady_clock::now();
  std::thread worker([&] {
    job();
    d.end();
  });
  worker.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct ChildLimits {
  bool unprivileged = false;  // run as nobody (65534) when the test runs as root
  uint64_t fileSizeLimit = 0;  // RLIMIT_FSIZE in bytes, 0 for none
  unsigned alarmSeconds = 0;   // the child is ended by SIGALRM after this, 0 for never
};

// Runs `body` in a forked child under the limits; its return value is the
// child's exit status. Returns that status, or 100 + the signal that ended
// the child, or 99 when the limits could not be set.
inline int runInChild(const ChildLimits& limits, const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (limits.fileSizeLimit) {
      // Past the limit a write fails with EFBIG instead of ending the process.
      std::signal(SIGXFSZ, SIG_IGN);
      struct rlimit rl {};
      rl.rlim_cur = rl.rlim_max = rlim_t(limits.fileSizeLimit);
      if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(99);
    }
    if (limits.unprivileged && ::geteuid() == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
    }
    if (limits.alarmSeconds) ::alarm(limits.alarmSeconds);
    const int rc = body();
    std::fflush(nullptr);
    ::_exit(rc);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  if (WIFSIGNALED(status)) return 100 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct ProgramRun {
  int status = -1;     // exit status, 100 + the signal that ended it, -1 when it did not run
  std::string output;  // what it printed (stdout and stderr)
};

// Runs the program `argv[0]` with the arguments, the variables of `env`
// ("NAME=value") added to the environment (over any of the same name), and a file size limit (bytes,
// 0 for none). SIGXFSZ has its default action in the program, whatever this
// process does with it: the program must deal with the limit itself.
inline ProgramRun runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                             uint64_t fileSizeLimit = 0) {
  ProgramRun run;
  char outPath[] = "/tmp/vr-program-output-XXXXXX";
  const int out = ::mkstemp(outPath);
  if (out < 0) return run;
  ::unlink(outPath);
  // Everything the child needs is made before the fork.
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The added variables come first: the first of a name is the one read.
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  envp.push_back(nullptr);
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(out);
    return run;
  }
  if (pid == 0) {
    ::dup2(out, 1);
    ::dup2(out, 2);
    std::signal(SIGXFSZ, SIG_DFL);
    if (fileSizeLimit) {
      struct rlimit rl {};
      rl.rlim_cur = rl.rlim_max = rlim_t(fileSizeLimit);
      if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(99);
    }
    ::execve(args[0], args.data(), envp.data());
    ::_exit(98);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) == pid)
    run.status = WIFSIGNALED(status) ? 100 + WTERMSIG(status) : WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::string text;
  char buf[4096];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(out, buf, sizeof buf, at);
    if (n <= 0) break;
    text.append(buf, size_t(n));
    at += n;
  }
  ::close(out);
  run.output = std::move(text);
  return run;
}

#if defined(VR_REPAIR_TOOL) && defined(VR_READ_FAULT_SHIM)
// The repair tool, run as a user runs it.
inline ProgramRun runTool(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                          uint64_t fileSizeLimit = 0) {
  std::vector<std::string> argv{VR_REPAIR_TOOL};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(argv, env, fileSizeLimit);
}

// The failing disk (tests/support/ReadFaultShim.cpp), preloaded with its
// settings. The tool may be built with the address sanitizer, whose runtime
// then does not come first.
inline std::vector<std::string> failingDisk(const std::vector<std::string>& settings) {
  std::vector<std::string> env{std::string("LD_PRELOAD=") + VR_READ_FAULT_SHIM,
                               "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
  env.insert(env.end(), settings.begin(), settings.end());
  return env;
}
#endif

}  // namespace vr::robust

#include "app/TemporaryRepairedFiles.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <regex>

#include "media/Log.h"

namespace vr {

namespace {

constexpr const char* kPrefix = ".testfile-";

// The machine's name, limited to the characters a host name may hold.
std::string hostPart() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || !name[0]) return "localhost";
  std::string out;
  for (const char* p = name; *p; ++p) {
    const char c = *p;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.')
      out += c;
  }
  return out.empty() ? "localhost" : out;
}

bool processRuns(long pid) {
  if (pid <= 0 || pid > 0x7fffffffL) return true;  // no process number: keep the file
  if (pid == long(::getpid())) return true;
  // EPERM: a process of another user holds the number; it runs.
  return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH;
}

}  // namespace

std::string temporaryRepairedFileTemplate(const std::string& folder, const std::string& suffix) {
  return folder + "/" + kPrefix + hostPart() + "-" + std::to_string(::getpid()) + "-XXXXXX" + suffix;
}

int removeLeftoverRepairedFiles(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return 0;
  const std::string host = hostPart();
  // ".testfile-" HOST "-" PID "-" six mkstemps characters, ".mov" or ".avi".
  const std::regex pattern(std::string("\\") + kPrefix + "(.+)-([0-9]{1,10})-[A-Za-z0-9]{6}\\.(mov|avi)");
  int removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    std::smatch m;
    if (!std::regex_match(name, m, pattern) || m[1].str() != host) continue;
    if (processRuns(std::strtol(m[2].str().c_str(), nullptr, 10))) continue;
    const std::string path = folder + "/" + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) continue;
    if (::unlink(path.c_str()) == 0) ++removed;
  }
  ::closedir(dir);
  if (removed > 0) vr::log("Removed " + std::to_string(removed) + " temporary repaired file(s) of earlier runs");
  return removed;
}

}  // namespace vr

#include "repair/io/OutputFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "media/Log.h"
#include "repair/io/FileIo.h"

namespace vr {

namespace {

constexpr const char* kSidePrefix = ".repair-";
constexpr const char* kSideSuffix = ".part";

std::string reason(int error) { return std::strerror(error); }

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The machine's name as 8 hexadecimal digits: side names stay short, and
// the processes of another machine sharing the folder are told apart.
const std::string& hostTag() {
  static const std::string tag = [] {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) name[0] = '\0';
    uint32_t h = 2166136261u;
    for (const char* p = name; *p; ++p) h = (h ^ uint8_t(*p)) * 16777619u;
    char out[9];
    std::snprintf(out, sizeof out, "%08x", h);
    return std::string(out);
  }();
  return tag;
}

std::string sideName(const std::string& folder, int n) {
  return folder + "/" + kSidePrefix + hostTag() + "-" + std::to_string(::getpid()) + "-" + std::to_string(n) +
         kSideSuffix;
}

bool processRuns(long pid) {
  if (pid <= 0 || pid > 0x7fffffffL) return true;  // no process number: keep the file
  if (pid == long(::getpid())) return true;
  // EPERM: another user's process holds the number; it runs.
  return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH;
}

// The mode the system gives a new file: 0666 less the process's umask.
mode_t sharedNewFileMode() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Umask:", 0) == 0) return mode_t(0666 & ~std::strtoul(line.c_str() + 6, nullptr, 8));
  // (Set back at once; a file created meanwhile by another thread would get
  // the mode given.)
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mode_t(0666 & ~mask);
}

// Follows the symbolic links at `path` to the file they lead to (which
// need not exist). Empty with `*error` when the chain does not end.
std::string followLinks(const std::string& path, int* error) {
  std::string p = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    std::vector<char> buf(size_t(st.st_size > 0 ? st.st_size : 255) + 1);
    const ssize_t n = ::readlink(p.c_str(), buf.data(), buf.size());
    if (n < 0 || size_t(n) >= buf.size()) {
      *error = n < 0 ? errno : ENAMETOOLONG;
      return {};
    }
    const std::string link(buf.data(), size_t(n));
    p = link.front() == '/' ? link : folderOf(p) + "/" + link;
  }
  *error = ELOOP;
  return {};
}

bool syncFolder(const std::string& folder, int* error) {
  const int d = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0) {
    *error = errno;
    return false;
  }
  const bool ok = syncFully(d);
  *error = ok ? 0 : errno;
  ::close(d);
  return ok;
}

}  // namespace

int removeLeftoverSideFiles(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return 0;
  const std::string prefix = std::string(kSidePrefix) + hostTag() + "-";
  const size_t suffixLength = std::strlen(kSideSuffix);
  int removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() <= prefix.size() + suffixLength || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffixLength, suffixLength, kSideSuffix) != 0)
      continue;
    // PID "-" N between the two.
    const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - suffixLength);
    const size_t dash = middle.find('-');
    if (dash == 0 || dash == std::string::npos || middle.find_first_not_of("0123456789-") != std::string::npos)
      continue;
    if (processRuns(std::strtol(middle.c_str(), nullptr, 10))) continue;
    const std::string path = folder + "/" + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_uid != ::geteuid() && ::geteuid() != 0)) continue;
    if (::unlink(path.c_str()) == 0) ++removed;
  }
  ::closedir(dir);
  if (removed > 0)
    vr::log("removed " + std::to_string(removed) + " side file(s) of ended repairs in " + folder);
  return removed;
}

std::unique_ptr<OutputFile> OutputFile::create(const std::string& path, NewFile newFile, std::string* problem) {
  auto fail = [&](const std::string& why) {
    if (problem) *problem = why;
    return std::unique_ptr<OutputFile>();
  };
  if (path.empty()) return fail("no output path given");
  if (path.back() == '/') return fail(reason(EISDIR));
  std::unique_ptr<OutputFile> file(new OutputFile);
  int error = 0;
  file->target_ = followLinks(path, &error);
  if (file->target_.empty()) return fail(reason(error));
  file->folder_ = folderOf(file->target_);
  struct stat st {};
  const bool exists = ::lstat(file->target_.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return fail(reason(errno));
  if (exists && S_ISDIR(st.st_mode)) return fail(reason(EISDIR));
  if (exists && !S_ISREG(st.st_mode)) {
    // Non-blocking: a pipe without a reader is refused instead of waited for.
    file->fd_ = ::open(file->target_.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (file->fd_ < 0) return fail(reason(errno));
    ::fcntl(file->fd_, F_SETFL, ::fcntl(file->fd_, F_GETFL) & ~O_NONBLOCK);
    file->direct_ = true;
    return file;
  }
  file->replacedExisted_ = exists;
  file->replacedDev_ = exists ? st.st_dev : 0;
  file->replacedIno_ = exists ? st.st_ino : 0;
  if (exists) {
    // In a folder where only a file's owner may replace it (a sticky one,
    // as /tmp), another user's file cannot be replaced: said before any
    // work is done for it.
    struct stat folder {};
    if (::stat(file->folder_.c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) && ::geteuid() != 0 &&
        st.st_uid != ::geteuid() && folder.st_uid != ::geteuid())
      return fail("another user's file stands at the output path in a folder where only its owner may replace it: " +
                  reason(EPERM));
  }
  removeLeftoverSideFiles(file->folder_);
  file->newFileMode_ = newFile == NewFile::kPrivate ? mode_t(0600) : sharedNewFileMode();
  // Written at 0600, whatever it becomes: no other user reads a side file
  // while it is written.
  // The unnamed file is named through its descriptor's entry in /proc.
  if (::access("/proc/self/fd", F_OK) == 0) {
    file->fd_ = ::open(file->folder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (file->fd_ >= 0) {
      file->unnamed_ = true;
      return file;
    }
    // No unnamed files on this file system (or kernel): a side name.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOSYS)
      return fail(reason(errno));
  }
  for (int n = 0; n < 100; ++n) {
    const std::string side = sideName(file->folder_, n);
    file->fd_ = ::open(side.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file->fd_ >= 0) {
      file->side_ = side;
      return file;
    }
    if (errno != EEXIST) break;
  }
  return fail(reason(errno));
}

OutputFile::~OutputFile() {
  if (!committed_ && !side_.empty()) ::unlink(side_.c_str());
  if (fd_ >= 0) ::close(fd_);
}

void OutputFile::takeAttributesOf(const std::string& replaced, const struct stat& st) {
  // Owner and group first: a change of owner clears the set-ID bits, which
  // the mode then sets again. Each only where the process may.
  struct stat mine {};
  if (::fstat(fd_, &mine) == 0 && (mine.st_uid != st.st_uid || mine.st_gid != st.st_gid) &&
      ::fchown(fd_, st.st_uid, st.st_gid) != 0 && ::fchown(fd_, uid_t(-1), st.st_gid) != 0)
    vr::log("the repaired file keeps this process's owner: " + reason(errno));
  const ssize_t listed = ::llistxattr(replaced.c_str(), nullptr, 0);
  if (listed > 0) {
    std::vector<char> names(static_cast<size_t>(listed));
    const ssize_t got = ::llistxattr(replaced.c_str(), names.data(), names.size());
    for (size_t at = 0; got > 0 && at < size_t(got); at += std::strlen(names.data() + at) + 1) {
      const char* name = names.data() + at;
      const ssize_t size = ::lgetxattr(replaced.c_str(), name, nullptr, 0);
      if (size < 0) continue;
      std::vector<char> value(static_cast<size_t>(size));
      const ssize_t read = ::lgetxattr(replaced.c_str(), name, value.data(), value.size());
      if (read < 0 || ::fsetxattr(fd_, name, value.data(), size_t(read), 0) != 0)
        vr::log(std::string("the repaired file goes without the attribute ") + name + ": " + reason(errno));
    }
  }
  if (::fchmod(fd_, st.st_mode & 07777) != 0) vr::log("the repaired file keeps mode 0600: " + reason(errno));
}

bool OutputFile::pathUnchanged() const {
  struct stat st {};
  if (::lstat(target_.c_str(), &st) != 0) return errno == ENOENT && !replacedExisted_;
  return replacedExisted_ && st.st_dev == replacedDev_ && st.st_ino == replacedIno_;
}

bool OutputFile::commit(std::string* problem) {
  auto fail = [&](const std::string& why) {
    if (problem) *problem = why;
    return false;
  };
  if (committed_) return true;
  if (direct_) {
    // A device or pipe that cannot be synced (EINVAL) has nothing to sync.
    if (!syncFully(fd_) && errno != EINVAL && errno != EROFS)
      return fail("the repaired file could not be synced: " + reason(errno));
    const int fd = fd_;
    fd_ = -1;
    committed_ = true;
    if (::close(fd) != 0) return fail("the repaired file could not be closed: " + reason(errno));
    return true;
  }
  if (!syncFully(fd_)) return fail("the repaired file could not be synced: " + reason(errno));
  struct stat st {};
  if (::lstat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    takeAttributesOf(target_, st);
  else if (::fchmod(fd_, newFileMode_) != 0)
    vr::log("the repaired file keeps mode 0600: " + reason(errno));
  if (!name(problem)) return false;
  committed_ = true;
  ::close(fd_);
  fd_ = -1;
  return true;
}

bool OutputFile::name(std::string* problem) {
  auto fail = [&](const std::string& why) {
    if (problem) *problem = why;
    return false;
  };
  int error = 0;
  if (unnamed_) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    auto linkAs = [&](const std::string& name) {
      return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    };
    // No file at the path: the unnamed file is linked there in one step,
    // and no other name ever holds it.
    if (linkAs(target_)) {
      unnamed_ = false;
      if (syncFolder(folder_, &error)) return true;
      ::unlink(target_.c_str());
      return fail("the folder of the repaired file could not be synced: " + reason(error));
    }
    if (errno != EEXIST) return fail("the repaired file could not be given its name: " + reason(errno));
    for (int n = 0; n < 100 && side_.empty(); ++n) {
      const std::string side = sideName(folder_, n);
      if (linkAs(side)) side_ = side;
      else if (errno != EEXIST) break;
    }
    if (side_.empty()) return fail("the repaired file could not be given its name: " + reason(errno));
    unnamed_ = false;
  }
  // A file at the path: the two names are exchanged, so that the old file
  // can be put back should the folder not be synced; where the file system
  // cannot exchange, the new file is renamed over the old one.
  bool exchanged = ::renameat2(AT_FDCWD, side_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) == 0;
  if (!exchanged) {
    if (errno != EINVAL && errno != ENOSYS && errno != ENOENT && errno != EOPNOTSUPP)
      return fail("the repaired file could not replace the file at its path: " + reason(errno));
    if (::rename(side_.c_str(), target_.c_str()) != 0)
      return fail("the repaired file could not replace the file at its path: " + reason(errno));
    side_.clear();
  }
  if (!syncFolder(folder_, &error)) {
    // The name is not known to last: the old file is put back (the new one
    // then goes with the side name), or where none was, the new one goes.
    if (!exchanged) {
      ::unlink(target_.c_str());
    } else if (::renameat2(AT_FDCWD, side_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) != 0) {
      ::rename(side_.c_str(), target_.c_str());
      side_.clear();
    }
    return fail("the folder of the repaired file could not be synced: " + reason(error));
  }
  // The old file, now under the side name, goes.
  if (exchanged && ::unlink(side_.c_str()) != 0)
    vr::log("the replaced file stays under " + side_ + ": " + reason(errno));
  side_.clear();
  return true;
}

}  // namespace vr

// A stand-in for a failing disk, preloaded into a program under test
// (LD_PRELOAD): reads of one file fail with EIO over the given byte ranges,
// as a disk's unreadable sectors do; or syncs fail; or the file system has no
// unnamed files; or the process is killed at a chosen moment of its output.
//   VR_READ_FAULT_FILE    the file (compared by device and inode)
//   VR_READ_FAULT_RANGES  "START-END,START-END" in bytes, END exclusive
//   VR_SYNC_FAULT=1       fsync and fdatasync of every file fail with EIO
//   VR_SYNC_FAULT=dir     only those of folders fail
//   VR_NO_TMPFILE=1       an open with O_TMPFILE fails with EOPNOTSUPP
//   VR_KILL_AT            SIGKILL before the chosen call: "write:N" the N-th
//                         write to a file (write, pwrite, pwritev or
//                         copy_file_range on a descriptor past 2), "link"
//                         (linkat), "rename" (rename, renameat2) or "unlink"
//   VR_COUNT_WRITES=PATH  at exit, the number of those writes goes to PATH
// A pread or copy_file_range from that file that starts before a bad range
// and reaches into it gives the bytes up to the range (a short transfer);
// one that starts inside a bad range fails with EIO. Everything else goes
// to the system unchanged.

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Faults {
  bool active = false;
  dev_t dev = 0;
  ino_t ino = 0;
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
};

const Faults& faults() {
  static const Faults f = [] {
    Faults r;
    const char* path = std::getenv("VR_READ_FAULT_FILE");
    const char* list = std::getenv("VR_READ_FAULT_RANGES");
    struct stat st {};
    if (!path || !list || ::stat(path, &st) != 0) return r;
    r.dev = st.st_dev;
    r.ino = st.st_ino;
    const std::string s(list);
    size_t at = 0;
    while (at < s.size()) {
      const size_t comma = s.find(',', at);
      const std::string item = s.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
      const size_t dash = item.find('-');
      if (dash != std::string::npos)
        r.ranges.emplace_back(std::strtoull(item.c_str(), nullptr, 10),
                              std::strtoull(item.c_str() + dash + 1, nullptr, 10));
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
    r.active = !r.ranges.empty();
    return r;
  }();
  return f;
}

// How many of the `n` bytes at `offset` of `fd` can be transferred before a
// bad range; -1 when `offset` lies inside one.
long long allowed(int fd, uint64_t offset, size_t n) {
  const Faults& f = faults();
  if (!f.active || n == 0) return static_cast<long long>(n);
  const int saved = errno;
  struct stat st {};
  const bool ours = ::fstat(fd, &st) == 0 && st.st_dev == f.dev && st.st_ino == f.ino;
  errno = saved;
  if (!ours) return static_cast<long long>(n);
  uint64_t limit = n;
  for (const auto& [start, end] : f.ranges) {
    if (offset >= start && offset < end) return -1;
    if (start > offset && start - offset < limit) limit = start - offset;
  }
  return static_cast<long long>(limit);
}

template <class F>
F next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// A pread through `real` that fails as the disk does.
ssize_t faultyPread(ssize_t (*real)(int, void*, size_t, off_t), int fd, void* buf, size_t n, off_t offset) {
  const long long ok = allowed(fd, uint64_t(offset), n);
  if (ok < 0) {
    errno = EIO;
    return -1;
  }
  return real(fd, buf, size_t(ok), offset);
}

// A sync through `real` that fails when syncs are to fail.
int faultySync(int (*real)(int), int fd) {
  if (const char* which = std::getenv("VR_SYNC_FAULT")) {
    struct stat st {};
    const bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    if (std::strcmp(which, "dir") != 0 || folder) {
      errno = EIO;
      return -1;
    }
  }
  return real(fd);
}

std::atomic<long> writes{0};

// Counts a write to a file (not to the standard streams) and ends the
// process before the chosen one.
void beforeWrite(int fd) {
  if (fd <= 2) return;
  const long n = ++writes;
  const char* at = std::getenv("VR_KILL_AT");
  if (at && std::strncmp(at, "write:", 6) == 0 && std::strtol(at + 6, nullptr, 10) == n) ::raise(SIGKILL);
}

void before(const char* call) {
  const char* at = std::getenv("VR_KILL_AT");
  if (at && std::strcmp(at, call) == 0) ::raise(SIGKILL);
}

struct WriteCount {
  ~WriteCount() {
    const char* path = std::getenv("VR_COUNT_WRITES");
    if (!path) return;
    if (FILE* f = std::fopen(path, "w")) {
      std::fprintf(f, "%ld\n", writes.load());
      std::fclose(f);
    }
  }
} writeCount;

// An open through the system's `name` ("open" or "open64"), refused where
// unnamed files are to be missing.
int openThrough(const char* name, const char* path, int flags, va_list args) {
  const bool tmpfile = (flags & O_TMPFILE) == O_TMPFILE;
  const mode_t mode = (flags & O_CREAT) || tmpfile ? mode_t(va_arg(args, int)) : 0;
  if (tmpfile && std::getenv("VR_NO_TMPFILE")) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return next<int (*)(const char*, int, ...)>(name)(path, flags, mode);
}

}  // namespace

extern "C" {

ssize_t pread(int fd, void* buf, size_t n, off_t offset) {
  static const auto real = next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  return faultyPread(real, fd, buf, n, offset);
}

ssize_t pread64(int fd, void* buf, size_t n, off_t offset) {
  static const auto real = next<ssize_t (*)(int, void*, size_t, off_t)>("pread64");
  return faultyPread(real, fd, buf, n, offset);
}

ssize_t copy_file_range(int in, off_t* inOffset, int out, off_t* outOffset, size_t n,
                        unsigned flags) {
  static const auto real =
      next<ssize_t (*)(int, off_t*, int, off_t*, size_t, unsigned)>("copy_file_range");
  beforeWrite(out);
  const uint64_t from = inOffset ? uint64_t(*inOffset) : uint64_t(::lseek(in, 0, SEEK_CUR));
  const long long ok = allowed(in, from, n);
  if (ok < 0) {
    errno = EIO;
    return -1;
  }
  return real(in, inOffset, out, outOffset, size_t(ok), flags);
}

int fsync(int fd) {
  static const auto real = next<int (*)(int)>("fsync");
  return faultySync(real, fd);
}

int fdatasync(int fd) {
  static const auto real = next<int (*)(int)>("fdatasync");
  return faultySync(real, fd);
}

ssize_t write(int fd, const void* buf, size_t n) {
  static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
  beforeWrite(fd);
  return real(fd, buf, n);
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t offset) {
  static const auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  beforeWrite(fd);
  return real(fd, buf, n, offset);
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off_t offset) {
  static const auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64");
  beforeWrite(fd);
  return real(fd, buf, n, offset);
}

ssize_t pwritev(int fd, const struct iovec* iov, int count, off_t offset) {
  static const auto real = next<ssize_t (*)(int, const struct iovec*, int, off_t)>("pwritev");
  beforeWrite(fd);
  return real(fd, iov, count, offset);
}

ssize_t pwritev64(int fd, const struct iovec* iov, int count, off_t offset) {
  static const auto real = next<ssize_t (*)(int, const struct iovec*, int, off_t)>("pwritev64");
  beforeWrite(fd);
  return real(fd, iov, count, offset);
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
  static const auto real = next<int (*)(int, const char*, int, const char*, int)>("linkat");
  before("link");
  return real(fromDir, from, toDir, to, flags);
}

int rename(const char* from, const char* to) {
  static const auto real = next<int (*)(const char*, const char*)>("rename");
  before("rename");
  return real(from, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  static const auto real = next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  before("rename");
  return real(fromDir, from, toDir, to, flags);
}

int unlink(const char* path) {
  static const auto real = next<int (*)(const char*)>("unlink");
  before("unlink");
  return real(path);
}

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int fd = openThrough("open", path, flags, args);
  va_end(args);
  return fd;
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int fd = openThrough("open64", path, flags, args);
  va_end(args);
  return fd;
}

}  // extern "C"

/*
 * Opens a path and judges the resulting descriptor, so the type check and the trial read apply to
 * the very file the caller receives. The reason-only check goes through the same open and then
 * closes it. The same-file tests stand apart and compare inodes.
 */
#include "repair/io/PathCheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vr {
namespace {

const char* fileTypeProblem(mode_t mode) {
  // A directory opens read-only without error, so errno holds no reason and the text is made from
  // EISDIR.
  if (S_ISDIR(mode)) return std::strerror(EISDIR);
  if (S_ISFIFO(mode)) return "a named pipe, not a regular file";
  if (S_ISSOCK(mode)) return "a socket, not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device, not a regular file";
  return "not a regular file";
}

bool sameInode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

int openReadableFile(const std::string& path, std::string* problem) {
  // The reason is copied into a string before close runs, so close cannot change the errno it came
  // from.
  auto fail = [&](const std::string& why, int fd) {
    if (fd >= 0) ::close(fd);
    if (problem) *problem = why;
    return -1;
  };
  if (path.empty()) return fail("no path given", -1);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(std::strerror(errno), -1);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(std::strerror(errno), fd);
  if (!S_ISREG(st.st_mode)) return fail(fileTypeProblem(st.st_mode), fd);
  uint8_t byte;
  ssize_t got;
  do {
    // Reading at offset 0 leaves the descriptor's position untouched for the caller. An empty file
    // gives 0 and passes.
    got = ::pread(fd, &byte, 1, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return fail(std::strerror(errno), fd);
  if (problem) problem->clear();
  return fd;
}

std::string readableFileProblem(const std::string& path) {
  std::string problem;
  const int fd = openReadableFile(path, &problem);
  if (fd >= 0) ::close(fd);
  return problem;
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sameInode(sa, sb);
}

bool sameFile(int fd, const std::string& path) {
  struct stat sa {}, sb {};
  return ::fstat(fd, &sa) == 0 && ::stat(path.c_str(), &sb) == 0 && sameInode(sa, sb);
}

}  // namespace vr

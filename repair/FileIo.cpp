/*
 * Repeats pread and pwrite until the range is done, continuing behind the bytes already moved. The
 * offsets are explicit, so the descriptor's own file position stays where it was.
 */
#include "repair/FileIo.h"

#include <unistd.h>

#include <cerrno>

namespace vr {

size_t preadFully(int fd, uint64_t offset, uint8_t* dst, size_t n, int* error) {
  if (error) *error = 0;
  size_t got = 0;
  while (fd >= 0 && got < n) {
    const ssize_t r = ::pread(fd, dst + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    // Zero means the file ended: *error stays 0, which lets callers tell that from a failure.
    if (r <= 0) {
      if (r < 0 && error) *error = errno;
      break;
    }
    got += static_cast<size_t>(r);
  }
  return got;
}

bool pwriteFully(int fd, const uint8_t* bytes, size_t n, uint64_t offset) {
  while (n > 0) {
    const ssize_t w = ::pwrite(fd, bytes, n, static_cast<off_t>(offset));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    bytes += w;
    n -= static_cast<size_t>(w);
    offset += static_cast<uint64_t>(w);
  }
  return true;
}

}  // namespace vr

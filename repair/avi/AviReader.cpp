#include "repair/avi/AviReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <string>

#include "media/Log.h"
#include "repair/io/FileIo.h"

namespace vr {

AviReader::AviReader(size_t windowCapacity) : capacity_(windowCapacity ? windowCapacity : 1) {}

AviReader::~AviReader() {
  if (fd_ >= 0) ::close(fd_);
}

bool AviReader::open(const std::string& path) {
  // Without O_NONBLOCK, opening a named pipe would wait for a writer for good
  // (regular files read the same either way; a pipe then reads as empty).
  return adopt(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
}

bool AviReader::adopt(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  size_ = 0;
  bufStart_ = 0;
  filled_ = 0;
  shortFill_ = false;
  readFailed_ = false;
  if (fd_ < 0) return false;
  struct stat st;
  if (::fstat(fd_, &st) == 0 && st.st_size > 0) size_ = uint64_t(st.st_size);
  return true;
}

size_t AviReader::readAt(uint64_t off, uint8_t* dst, size_t n) {
  // The bytes the file held when it was opened are read, with zeros for
  // those that cannot be; past its size there is nothing to read.
  const size_t held = fd_ >= 0 && off < size_ ? size_t(std::min<uint64_t>(n, size_ - off)) : 0;
  if (held > 0) {
    int error = 0;
    const size_t zeros = vr::preadOrZeros(fd_, off, dst, held, unreadable_, &error);
    vr::sayZeros(zeros, error, "read as zeros", &readFailed_);
  }
  if (held < n) std::memset(dst + held, 0, n - held);
  return held;
}

const uint8_t* AviReader::window(uint64_t off, size_t n, size_t* valid) {
  if (n > capacity_) n = capacity_;
  if (buf_.empty()) buf_.assign(capacity_, 0);
  size_t rel = off >= bufStart_ ? size_t(off - bufStart_) : 0;
  if (!holds(off, n)) {
    // Slide forward: keep what is already read from off on, read the rest.
    size_t keep = 0;
    if (off >= bufStart_ && off - bufStart_ < filled_) {
      rel = size_t(off - bufStart_);
      keep = filled_ - rel;
      std::memmove(buf_.data(), buf_.data() + rel, keep);
    }
    bufStart_ = off;
    const size_t want = capacity_ - keep;
    const size_t got = readAt(off + keep, buf_.data() + keep, want);
    filled_ = keep + got;
    shortFill_ = got < want;
    rel = 0;
  }
  if (valid) *valid = rel + n <= filled_ ? n : (filled_ > rel ? filled_ - rel : 0);
  return buf_.data() + rel;
}

bool AviReader::holds(uint64_t off, size_t n) const {
  if (buf_.empty() || off < bufStart_ || off - bufStart_ > capacity_) return false;
  const size_t rel = size_t(off - bufStart_);
  if (n > capacity_ - rel) return false;
  return rel + n <= filled_ || shortFill_;
}

size_t AviReader::peek(uint64_t off, uint8_t* dst, size_t n) {
  const size_t limit = shortFill_ ? capacity_ : filled_;
  if (!buf_.empty() && off >= bufStart_ && off - bufStart_ <= limit &&
      n <= limit - (off - bufStart_)) {
    const size_t rel = size_t(off - bufStart_);
    std::memcpy(dst, buf_.data() + rel, n);
    return rel + n <= filled_ ? n : (filled_ > rel ? filled_ - rel : 0);
  }
  return readAt(off, dst, n);
}

}  // namespace vr

#include "repair/io/BufferedReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "media/Log.h"
#include "repair/io/FileIo.h"

namespace vr {

BufferedReader::BufferedReader(size_t blockSize) : blockSize_(std::max<size_t>(blockSize, 1)) {}

BufferedReader::~BufferedReader() {
  if (fd_ >= 0) ::close(fd_);
}

bool BufferedReader::open(const std::string& path) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  start_ = end_ = 0;
  size_ = 0;
  readFailed_ = false;
  if (fd_ < 0) return false;
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  size_ = static_cast<uint64_t>(st.st_size);
  return true;
}

const uint8_t* BufferedReader::refill(uint64_t offset, size_t n) {
  // Blocks start on a page boundary so that the reads stay aligned; tiny
  // test blocks start at the offset itself.
  const uint64_t align = blockSize_ >= 16384 ? 4096 : 1;
  const uint64_t start = offset - offset % align;
  const size_t lead = static_cast<size_t>(offset - start);
  const size_t length = std::max(blockSize_, lead + n);
  if (buffer_.size() < length) buffer_.resize(length);

  size_t got = 0;
  if (fd_ >= 0 && start < size_) {
    got = static_cast<size_t>(std::min<uint64_t>(length, size_ - start));
    int error = 0;
    const size_t zeros = preadOrZeros(fd_, start, buffer_.data(), got, unreadable_, &error);
    sayZeros(zeros, error, "read as zeros", &readFailed_);
  }
  std::memset(buffer_.data() + got, 0, length - got);
  start_ = start;
  end_ = start + length;
  return buffer_.data() + lead;
}

uint64_t BufferedReader::firstNonZero(uint64_t from, uint64_t to) {
  uint64_t q = from;
  while (q < to) {
    // The rest of the current block, or a fresh one from q.
    size_t n = static_cast<size_t>(std::min<uint64_t>(to - q, blockSize_));
    if (q >= start_ && q < end_) n = static_cast<size_t>(std::min<uint64_t>(to - q, end_ - q));
    const uint8_t* b = window(q, n);
    size_t i = 0;
    // Eight bytes at a time up to the first word that is not zero.
    for (; i + 8 <= n; i += 8) {
      uint64_t word;
      std::memcpy(&word, b + i, 8);
      if (word != 0) break;
    }
    for (; i < n; ++i)
      if (b[i] != 0) return q + i;
    q += n;
  }
  return to;
}

}  // namespace vr

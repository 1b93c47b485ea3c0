#include "repair/io/OutputWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "media/Log.h"
#include "repair/io/FileIo.h"

namespace vr {

void OutputWriter::append(const uint8_t* bytes, size_t n) {
  if (pendingSize_ != 0) copyPending();
  position_ += n;
  while (n > 0) {
    const size_t room = kBufferSize - buffer_.size();
    const size_t take = n < room ? n : room;
    buffer_.insert(buffer_.end(), bytes, bytes + take);
    bytes += take;
    n -= take;
    if (buffer_.size() == kBufferSize) writeBuffer();
  }
}

void OutputWriter::appendFrom(int fd, uint64_t offset, uint64_t size) {
  if (size == 0) return;
  if (pendingSize_ != 0 &&
      (fd != pendingFd_ || offset != pendingFrom_ + pendingSize_ ||
       pendingSize_ + size > kLargestExtent))
    copyPending();
  if (pendingSize_ == 0) {
    pendingFd_ = fd;
    pendingFrom_ = offset;
  }
  pendingSize_ += size;
  position_ += size;
  if (pendingSize_ >= kLargestExtent) copyPending();
}

void OutputWriter::copyPending() {
  const int in = pendingFd_;
  uint64_t from = pendingFrom_;
  uint64_t left = pendingSize_;
  pendingSize_ = 0;
  if (failed_) return;
  if (left >= kSmallestCopy && kernelCopy_) {
    if (!writeBuffer()) return;
    const uint64_t extent = left;
    while (left > 0) {
      loff_t at = static_cast<loff_t>(from);
      const ssize_t r = ::copy_file_range(in, &at, fd_, nullptr, static_cast<size_t>(left), 0);
      if (r > 0) {
        from += static_cast<uint64_t>(r);
        left -= static_cast<uint64_t>(r);
        continue;
      }
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL ||
                    errno == EBADF || errno == EPERM)) {
        // Not between these two files: the rest goes through the buffer.
        kernelCopy_ = false;
        break;
      }
      if (r < 0 && (errno == EFBIG || errno == ENOSPC || errno == EDQUOT)) {
        vr::log(std::string("write error in repaired file: ") + std::strerror(errno));
        error_ = errno;
        failed_ = true;
        return;
      }
      // A read error (or the damaged file ended early): the rest of this
      // extent goes through the buffer, where what cannot be read becomes
      // zeros and a failing output still fails the write.
      break;
    }
    // Start writing the extent to disk now: the repaired file is made
    // durable before the job reports it, and this way most of it is on disk
    // by then.
    // (The extent is the last thing appended: it ends at the position.)
    if (left == 0)
      ::sync_file_range(fd_, static_cast<off_t>(position_ - extent), static_cast<off_t>(extent),
                        SYNC_FILE_RANGE_WRITE);
  }
  while (left > 0 && !failed_) {
    if (buffer_.size() == kBufferSize && !writeBuffer()) return;
    const size_t room = kBufferSize - buffer_.size();
    const size_t take = static_cast<size_t>(std::min<uint64_t>(left, room));
    const size_t at = buffer_.size();
    buffer_.resize(at + take);
    int error = 0;
    const size_t zeros = preadOrZeros(in, from, buffer_.data() + at, take, unreadable_, &error);
    sayZeros(zeros, error, "written as zeros", &readFailed_);
    from += take;
    left -= take;
  }
}

bool OutputWriter::writeBuffer() {
  const uint8_t* p = buffer_.data();
  size_t left = buffer_.size();
  while (left > 0 && !failed_) {
    const ssize_t w = ::write(fd_, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      error_ = w < 0 ? errno : ENOSPC;
      vr::log(std::string("write error in repaired file: ") + std::strerror(error_));
      failed_ = true;
      break;
    }
    p += w;
    left -= static_cast<size_t>(w);
  }
  buffer_.clear();
  return !failed_;
}

bool OutputWriter::flush() {
  if (pendingSize_ != 0) copyPending();
  writeBuffer();
  return !failed_;
}

}  // namespace vr

/*
 * Collects appended bytes in a fixed-size buffer and writes it out whenever it fills. Appending 5
 * MiB to an empty buffer writes 4 MiB and leaves 1 MiB, so the caller must end with flush.
 */
#include "repair/OutputWriter.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "media/Log.h"

namespace vr {

void OutputWriter::append(const uint8_t* bytes, size_t n) {
  position_ += n;
  while (n > 0) {
    const size_t room = kBufferSize - buffer_.size();
    const size_t take = n < room ? n : room;
    buffer_.insert(buffer_.end(), bytes, bytes + take);
    bytes += take;
    n -= take;
    if (buffer_.size() == kBufferSize) flush();
  }
}

bool OutputWriter::flush() {
  const uint8_t* p = buffer_.data();
  size_t left = buffer_.size();
  while (left > 0 && !failed_) {
    const ssize_t w = ::write(fd_, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      vr::log(std::string("write error in repaired file: ") +
              (w < 0 ? std::strerror(errno) : "nothing written"));
      failed_ = true;
      break;
    }
    p += w;
    left -= static_cast<size_t>(w);
  }
  // Cleared after a failure too: append needs the room to go on, and failed_ keeps the loss known.
  buffer_.clear();
  return !failed_;
}

}  // namespace vr

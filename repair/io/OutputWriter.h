#pragma once
// Appends to the repaired file through a large buffer, so that copying many
// small samples costs few system calls. Bytes taken from another file are
// gathered into extents and copied by the kernel (copy_file_range) without
// passing through this process where it can. A failed write is kept: the
// writer never reports a file as written when a byte of it was lost. Bytes
// of the other file that cannot be read are written as zeros (so that every
// later offset stays true) and recorded.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "repair/io/FileIo.h"

namespace vr {

class OutputWriter {
 public:
  static constexpr size_t kBufferSize = size_t{4} << 20;

  explicit OutputWriter(int fd) : fd_(fd) { buffer_.reserve(kBufferSize); }

  // Extents up to this size are copied in one go; larger ones in pieces of
  // it, so that a copy never waits long behind the caller's progress.
  static constexpr uint64_t kLargestExtent = uint64_t{8} << 20;
  // Extents smaller than this are read and buffered instead of copied by
  // the kernel (a system call of their own each would cost more).
  static constexpr uint64_t kSmallestCopy = uint64_t{64} << 10;

  void append(const uint8_t* bytes, size_t n);
  // Appends the `size` bytes at `offset` of the file `fd` (open for reading
  // until the next flush). Consecutive ranges are joined and copied later;
  // what the file no longer holds (it shrank) is written as zeros.
  void appendFrom(int fd, uint64_t offset, uint64_t size);
  // Writes out what is buffered and gathered. False once any write failed.
  bool flush();
  // Where the bytes written as zeros in place of unreadable ones are
  // recorded (none: not recorded).
  void setUnreadableRecord(UnreadableRanges* record) { unreadable_ = record; }
  bool failed() const { return failed_; }
  // The system's error of the failed write (0: none, or none given).
  int error() const { return error_; }
  // Bytes appended since the start: the file's size once flushed.
  uint64_t position() const { return position_; }
  // The file was written up to `position` by other means (and its offset
  // set there): appends go on from it. Only with nothing buffered.
  void continueAt(uint64_t position) { position_ = position; }

 private:
  void copyPending();
  bool writeBuffer();

  int fd_;
  std::vector<uint8_t> buffer_;
  uint64_t position_ = 0;
  bool failed_ = false;
  int error_ = 0;
  // The extent gathered for copying: `pendingSize_` bytes at `pendingFrom_`
  // of `pendingFd_`.
  int pendingFd_ = -1;
  uint64_t pendingFrom_ = 0;
  uint64_t pendingSize_ = 0;
  bool kernelCopy_ = true;  // until the kernel turns copy_file_range down
  bool readFailed_ = false;  // said once in the log
  UnreadableRanges* unreadable_ = nullptr;
};

}  // namespace vr

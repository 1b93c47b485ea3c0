#pragma once
// Appends to the repaired file through a large buffer, so that copying many
// small samples costs few system calls. Any failed write is kept: the
// writer never reports a file as written when a byte of it was lost.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vr {

class OutputWriter {
 public:
  static constexpr size_t kBufferSize = size_t{4} << 20;

  explicit OutputWriter(int fd) : fd_(fd) { buffer_.reserve(kBufferSize); }

  void append(const uint8_t* bytes, size_t n);
  // Writes out what is buffered. False once any write failed.
  bool flush();
  bool failed() const { return failed_; }
  // Bytes appended since the start: the file's size once flushed.
  uint64_t position() const { return position_; }

 private:
  int fd_;
  std::vector<uint8_t> buffer_;
  uint64_t position_ = 0;
  bool failed_ = false;
};

}  // namespace vr

#pragma once
// Read-only access to a damaged file in blocks. The scan asks for a few
// bytes at every offset of a gap, served from one block in memory instead of
// a seek and a small read each; across video it jumps from unit to unit, and
// small blocks keep it from reading the bytes it jumps over (the writer
// copies those without reading them).
// A window gives exactly the bytes a seek-and-read at its offset would give,
// with zeros past the end of the file, and zeros for the sectors that could
// not be read (retried once in smaller pieces; see preadOrZeros).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "repair/io/FileIo.h"

namespace vr {

class BufferedReader {
 public:
  static constexpr size_t kDefaultBlockSize = size_t{16} << 10;

  explicit BufferedReader(size_t blockSize = kDefaultBlockSize);
  ~BufferedReader();
  BufferedReader(const BufferedReader&) = delete;
  BufferedReader& operator=(const BufferedReader&) = delete;

  // Opens the file read-only and takes its size. False when it cannot be
  // opened or is not a regular file.
  bool open(const std::string& path);
  bool isOpen() const { return fd_ >= 0; }
  // The open file, for copies that bypass the block.
  int fd() const { return fd_; }
  // The size when the file was opened; bytes from here on read as zeros.
  uint64_t size() const { return size_; }

  // Pointer to the `n` bytes at `offset`, valid until the next call. Bytes
  // past the end of the file are zero.
  const uint8_t* window(uint64_t offset, size_t n) {
    if (offset >= start_ && n <= end_ - start_ && offset - start_ <= (end_ - start_) - n)
      return buffer_.data() + (offset - start_);
    return refill(offset, n);
  }

  // The bytes from `offset` on that the block holds, which a window gives
  // without a read (0 where the block does not hold `offset`).
  size_t held(uint64_t offset) const {
    return offset >= start_ && offset < end_ ? static_cast<size_t>(end_ - offset) : 0;
  }

  // The first offset in [from, to) whose byte is not zero, or `to` (bytes
  // past the end of the file are zero). Runs of zeros are passed over a
  // block at a time.
  uint64_t firstNonZero(uint64_t from, uint64_t to);

  // True once a read inside the file's size failed or came back short (the
  // missing bytes were given as zeros).
  bool readFailed() const { return readFailed_; }
  // Where the bytes read as zeros are recorded (none: not recorded).
  void setUnreadableRecord(UnreadableRanges* record) { unreadable_ = record; }

 private:
  const uint8_t* refill(uint64_t offset, size_t n);

  int fd_ = -1;
  uint64_t size_ = 0;
  size_t blockSize_;
  std::vector<uint8_t> buffer_;
  uint64_t start_ = 0;  // file offset of buffer_[0]
  uint64_t end_ = 0;    // start_ + bytes valid in buffer_ (zeros included)
  bool readFailed_ = false;
  UnreadableRanges* unreadable_ = nullptr;
};

}  // namespace vr

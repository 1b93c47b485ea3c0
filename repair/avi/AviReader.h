#pragma once
// Read-only access to the damaged AVI file in large blocks. The chunk scan
// probes every byte position and the writer copies every chunk; both go
// through one sliding window so that the file is read front to back with a
// few large reads instead of a seek and a small read per probe. Bytes past
// the end of the file read as zero, exactly as a seek and read into a
// zero-filled buffer would give them; bytes inside it that cannot be read
// (retried once in smaller pieces, see preadOrZeros) read as zero too, and
// count as bytes of the file, so that every offset after them stays true.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "repair/io/FileIo.h"

namespace vr {

class AviReader {
 public:
  static constexpr size_t kDefaultWindow = size_t(1) << 20;

  explicit AviReader(size_t windowCapacity = kDefaultWindow);
  ~AviReader();
  AviReader(const AviReader&) = delete;
  AviReader& operator=(const AviReader&) = delete;

  // Opens the file read-only; the size is taken from its attributes now.
  bool open(const std::string& path);
  // Takes over a descriptor opened for reading (closed with the reader).
  bool adopt(int fd);
  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  uint64_t size() const { return size_; }
  size_t windowCapacity() const { return capacity_; }

  // Reads n bytes at off into dst, zero-filling what the file does not give.
  // Returns how many bytes lie inside the file's size.
  size_t readAt(uint64_t off, uint8_t* dst, size_t n);

  // Makes [off, off + n) available and returns a pointer to it (n at most the
  // window capacity). *valid receives how many of the bytes came from the
  // file; the rest are zero. The pointer stays good until the next call.
  const uint8_t* window(uint64_t off, size_t n, size_t* valid = nullptr);

  // True when window(off, n) would be served without reading: pointers that
  // an earlier window call gave stay good across it.
  bool holds(uint64_t off, size_t n) const;

  // Like readAt, but served from the window when the range lies inside it.
  size_t peek(uint64_t off, uint8_t* dst, size_t n);

  // Where the bytes read as zeros are recorded (none: not recorded).
  void setUnreadableRecord(UnreadableRanges* record) { unreadable_ = record; }

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
  size_t capacity_;
  std::vector<uint8_t> buf_;  // capacity_ bytes; [filled_, capacity_) are zero
  uint64_t bufStart_ = 0;
  size_t filled_ = 0;         // bytes of buf_ that came from the file
  bool shortFill_ = true;     // the last fill stopped at the end of the file
  bool readFailed_ = false;   // said once in the log
  UnreadableRanges* unreadable_ = nullptr;
};

}  // namespace vr

#pragma once
// Reads and writes of a whole range at a file offset, resumed after
// interruptions and partial transfers; reads of a damaged file that go on
// past the sectors a failing disk cannot give.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace vr {

// Reads up to `n` bytes at `offset` into `dst` and returns how many came:
// fewer at the end of the file or after a failed read. `*error` (when given)
// is the failed read's errno, 0 when the file simply ended.
size_t preadFully(int fd, uint64_t offset, uint8_t* dst, size_t n, int* error = nullptr);

// Writes all `n` bytes at `offset`; false when a write fails or writes
// nothing (errno then tells why, where the system set it).
bool pwriteFully(int fd, const uint8_t* bytes, size_t n, uint64_t offset);

// Makes what was written to the file durable (fsync, resumed after
// interruptions); false when the system could not (errno tells why).
bool syncFully(int fd);

// The bytes of a damaged file that could not be read and were given as
// zeros instead: merged ranges in the order of their offsets. A range read
// twice (by the scan and again by the writer) counts once.
class UnreadableRanges {
 public:
  void add(uint64_t offset, uint64_t length);
  void clear();
  bool empty() const;
  uint64_t bytes() const;
  size_t rangeCount() const;
  // offset -> end (exclusive)
  std::map<uint64_t, uint64_t> ranges() const;
  // "N bytes in K ranges: [a, b) ..." with at most `listed` ranges spelled out.
  std::string describe(size_t listed = 16) const;

 private:
  mutable std::mutex m_;
  std::map<uint64_t, uint64_t> ranges_;
};

// Reads the `n` bytes at `offset`, all of which the file held when its size
// was taken. What a first read does not give is read once more in pieces of
// 4 KiB, and a piece that fails in sectors of 512 bytes; the sectors that
// still fail, and whatever lies past an early end of the file (it shrank),
// are zeros, added to `unreadable` (when given). Returns how many bytes are
// zeros for that reason; `*error` (when given) is the errno of the first
// failed read, 0 when there was none.
size_t preadOrZeros(int fd, uint64_t offset, uint8_t* dst, size_t n, UnreadableRanges* unreadable,
                    int* error = nullptr);

// Says in the log, once per reader (while `*said` is false; it is then set),
// that `zeros` bytes of the damaged file were given as zeros, with the
// system's reason `error` (0: the file ended before its size). `as` tells what
// became of them ("read as zeros", "written as zeros").
void sayZeros(size_t zeros, int error, const char* as, bool* said);

}  // namespace vr

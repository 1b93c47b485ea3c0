#pragma once
// Reads and writes of a whole range at a file offset, resumed after
// interruptions and partial transfers.

#include <cstddef>
#include <cstdint>

namespace vr {

// Reads up to `n` bytes at `offset` into `dst` and returns how many came:
// fewer at the end of the file or after a failed read. `*error` (when given)
// is the failed read's errno, 0 when the file simply ended.
size_t preadFully(int fd, uint64_t offset, uint8_t* dst, size_t n, int* error = nullptr);

// Writes all `n` bytes at `offset`; false when a write fails or writes
// nothing (errno then tells why, where the system set it).
bool pwriteFully(int fd, const uint8_t* bytes, size_t n, uint64_t offset);

}  // namespace vr

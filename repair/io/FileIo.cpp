/*
 * Loops over pread, pwrite and fsync until a range is done or a call really fails, and builds the
 * damaged-file reader on the read loop. That reader tells a failed read from an ended file solely
 * by the error value preadFully hands back. Spans it fills with zeros go into an UnreadableRanges,
 * whose mutex guards one map of start to exclusive end. The zero count and first error it returns
 * are what sayZeros takes for its log line.
 */
#include "repair/io/FileIo.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "media/Log.h"

namespace vr {

size_t preadFully(int fd, uint64_t offset, uint8_t* dst, size_t n, int* error) {
  if (error) *error = 0;
  size_t got = 0;
  // A negative `fd` reads nothing and leaves `*error` at 0, so to callers it looks like a file
  // that has ended.
  while (fd >= 0 && got < n) {
    const ssize_t r = ::pread(fd, dst + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      if (r < 0 && error) *error = errno;
      break;
    }
    got += static_cast<size_t>(r);
  }
  return got;
}

bool pwriteFully(int fd, const uint8_t* bytes, size_t n, uint64_t offset) {
  while (n > 0) {
    const ssize_t w = ::pwrite(fd, bytes, n, static_cast<off_t>(offset));
    if (w < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as failure; retrying it could loop forever.
    if (w <= 0) return false;
    bytes += w;
    n -= static_cast<size_t>(w);
    offset += static_cast<uint64_t>(w);
  }
  return true;
}

bool syncFully(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

void UnreadableRanges::add(uint64_t offset, uint64_t length) {
  if (length == 0) return;
  uint64_t start = offset, end = offset + length;
  std::lock_guard l(m_);
  // Join every range that overlaps or touches [start, end).
  auto it = ranges_.upper_bound(start);
  // Stored ranges never overlap or touch, so only one predecessor can reach `start`. With [0, 512)
  // stored, adding [512, 1024) steps back to it and leaves [0, 1024).
  if (it != ranges_.begin() && std::prev(it)->second >= start) --it;
  while (it != ranges_.end() && it->first <= end) {
    start = std::min(start, it->first);
    end = std::max(end, it->second);
    it = ranges_.erase(it);
  }
  ranges_.emplace(start, end);
}

void UnreadableRanges::clear() {
  std::lock_guard l(m_);
  ranges_.clear();
}

bool UnreadableRanges::empty() const {
  std::lock_guard l(m_);
  return ranges_.empty();
}

uint64_t UnreadableRanges::bytes() const {
  std::lock_guard l(m_);
  uint64_t n = 0;
  for (const auto& [start, end] : ranges_) n += end - start;
  return n;
}

size_t UnreadableRanges::rangeCount() const {
  std::lock_guard l(m_);
  return ranges_.size();
}

std::map<uint64_t, uint64_t> UnreadableRanges::ranges() const {
  std::lock_guard l(m_);
  return ranges_;
}

std::string UnreadableRanges::describe(size_t listed) const {
  // Works on a copy, so total and list agree; ranges() takes `m_` itself, which must not be held
  // here.
  const auto list = ranges();
  uint64_t total = 0;
  for (const auto& [start, end] : list) total += end - start;
  std::string s = std::to_string(total) + (total == 1 ? " byte" : " bytes") + " in " +
                  std::to_string(list.size()) + (list.size() == 1 ? " range" : " ranges");
  size_t shown = 0;
  for (const auto& [start, end] : list) {
    if (shown == listed) {
      s += " and " + std::to_string(list.size() - shown) + " more";
      break;
    }
    s += (shown == 0 ? ": " : ", ") + std::string("[") + std::to_string(start) + ", " +
         std::to_string(end) + ")";
    ++shown;
  }
  return s;
}

namespace {

constexpr uint64_t kPiece = 4096;
constexpr uint64_t kSector = 512;

}  // namespace

size_t preadOrZeros(int fd, uint64_t offset, uint8_t* dst, size_t n, UnreadableRanges* unreadable,
                    int* error) {
  int firstError = 0;
  const size_t got = preadFully(fd, offset, dst, n, &firstError);
  if (error) *error = firstError;
  if (got == n) return 0;
  const uint64_t end = offset + n;
  size_t zeros = 0;
  auto zero = [&](uint64_t from, uint64_t to) {
    std::memset(dst + (from - offset), 0, size_t(to - from));
    if (unreadable) unreadable->add(from, to - from);
    zeros += size_t(to - from);
  };
  // Past an early end of the file nothing more comes: zeros, in one range.
  if (firstError == 0) {
    zero(offset + got, end);
    return zeros;
  }
  // The rest in pieces on multiples of 4 KiB in the file; what a piece does
  // not give, up to the piece's end (`sectorsTo`), in sectors on multiples of
  // 512 bytes. What a sector does not give is zeros; where a read finds the
  // file ended, so is everything behind it.
  uint64_t sectorsTo = 0;
  for (uint64_t at = offset + got; at < end;) {
    const uint64_t step = at < sectorsTo ? kSector : kPiece;
    // At 5000 a piece ends at 8192. If it fails with nothing read, the next step is the sector up
    // to 5120.
    const uint64_t stepEnd = std::min(end, (at / step + 1) * step);
    int stepError = 0;
    const size_t read = preadFully(fd, at, dst + (at - offset), size_t(stepEnd - at), &stepError);
    if (read == stepEnd - at) {
      at = stepEnd;
    } else if (stepError == 0) {
      zero(at + read, end);
      break;
    } else if (step == kPiece) {
      // `at` may stay where it is, yet the loop advances: the next step is below `sectorsTo`, so
      // it is a sector, which either succeeds or is zeroed.
      sectorsTo = stepEnd;
      at += read;
    } else {
      zero(at + read, stepEnd);
      at = stepEnd;
    }
  }
  return zeros;
}

void sayZeros(size_t zeros, int error, const char* as, bool* said) {
  // `*said` stays false while nothing was zeroed, so the first real loss still gets logged.
  if (zeros == 0 || *said) return;
  *said = true;
  vr::log(error ? std::string("read error in damaged file (") + as + "): " + std::strerror(error)
                : std::string("damaged file ended before its size (") + as + ")");
}

}  // namespace vr

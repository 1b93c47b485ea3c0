#include "repair/mp4/StagedOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "media/Log.h"

namespace vr {

std::unique_ptr<StagedOutput> StagedOutput::open(OutputFile& output, int inputFd, uint64_t reservedBytes,
                                                 UnreadableRanges* unreadable, std::function<bool()> paused,
                                                 uint64_t lead) {
  // A device is written in one pass after the scan, front to back.
  if (output.direct() || output.fd() < 0 || inputFd < 0) return nullptr;
  if (::ftruncate(output.fd(), 0) != 0 || ::lseek(output.fd(), 0, SEEK_SET) != 0) return nullptr;
  const int in = ::fcntl(inputFd, F_DUPFD_CLOEXEC, 0);
  if (in < 0) return nullptr;
  std::unique_ptr<StagedOutput> staged(
      new StagedOutput(output.fd(), in, reservedBytes, unreadable, std::move(paused), lead));
  try {
    staged->thread_ = std::thread([s = staged.get()] { s->copyLoop(); });
  } catch (const std::system_error& e) {
    // (Out of threads: the file is written after the scan instead.)
    vr::log(std::string("the repaired file is written after the scan: no thread for it: ") + e.what());
    return nullptr;
  }
  return staged;
}

StagedOutput::StagedOutput(int fd, int inputFd, uint64_t reservedBytes, UnreadableRanges* unreadable,
                           std::function<bool()> paused, uint64_t lead)
    : fd_(fd),
      inputFd_(inputFd),
      reserved_(reservedBytes),
      paused_(std::move(paused)),
      out_(fd),
      ahead_(lead != 0 ? Ahead::kOn : Ahead::kOff),
      lead_(lead) {
  out_.setUnreadableRecord(unreadable);
  // (Copying ahead writes at offsets from reserved_ on and leaves the
  // reserved bytes a hole, which reads as zeros.)
  if (ahead_ == Ahead::kOff) {
    const uint8_t zeros[64] = {};
    for (uint64_t left = reservedBytes; left > 0;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left, sizeof zeros));
      out_.append(zeros, n);
      left -= n;
    }
  }
}

StagedOutput::~StagedOutput() {
  if (thread_.joinable()) {
    {
      std::lock_guard l(m_);
      abandoned_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  ::close(inputFd_);
}

void StagedOutput::appendFrom(uint64_t offset, uint64_t size) {
  if (size == 0) return;
  std::unique_lock l(m_);
  if (ahead_ == Ahead::kOn) {
    if (!aheadStarted_) {
      aheadStarted_ = true;
      aheadFrom_ = offset;
      aheadSettled_ = size;
      cv_.notify_all();
      return;
    }
    if (offset == aheadFrom_ + aheadSettled_) {
      // On course. The copying waits for this only when it is a lead ahead.
      const bool held = aheadCopied_ >= aheadSettled_ + lead_;
      aheadSettled_ += size;
      if (held) cv_.notify_all();
      return;
    }
    // Off course: the samples go their own way from here.
    ahead_ = Ahead::kEnded;
    cv_.notify_all();
  }
  if (!queue_.empty() && queue_.back().offset + queue_.back().size == offset) {
    queue_.back().size += size;
    return;
  }
  // The copying is far behind (a slow disk): the scan waits for it, but not
  // through a pause, which holds the copying (the scan itself stops at its
  // next look at the pause, a few samples on).
  while (queue_.size() >= kMaxQueued && !done_ && !abandoned_ && !(paused_ && paused_()))
    cv_.wait_for(l, std::chrono::milliseconds(50));
  if (done_ || abandoned_) return;
  queue_.push_back({offset, size});
  if (queue_.size() == 1) cv_.notify_all();
}

void StagedOutput::leaveCopyAhead(std::unique_lock<std::mutex>& l) {
  const uint64_t settled = aheadSettled_;
  const uint64_t copied = aheadCopied_;
  l.unlock();
  const uint64_t end = reserved_ + std::min(settled, copied);
  bool fine = copied <= settled || ::ftruncate(fd_, static_cast<off_t>(reserved_ + settled)) == 0;
  fine = fine && ::lseek(fd_, static_cast<off_t>(end), SEEK_SET) >= 0;
  const int error = fine ? 0 : errno;
  if (!fine) vr::log(std::string("write error in repaired file: ") + std::strerror(error));
  out_.continueAt(end);
  l.lock();
  if (!fine) {
    ok_ = false;
    error_ = error;
  }
  cutOff_ = copied > settled ? copied - settled : 0;
  // Settled bytes that the copy had not reached yet come first.
  if (copied < settled) queue_.push_front({aheadFrom_ + copied, settled - copied});
  ahead_ = Ahead::kOff;
}

void StagedOutput::copyLoop() {
  std::unique_lock l(m_);
  auto aheadReady = [this] {
    return aheadStarted_ && !aheadStopped_ && aheadCopied_ < aheadSettled_ + lead_;
  };
  for (;;) {
    cv_.wait(l, [&] {
      if (abandoned_ || ahead_ == Ahead::kEnded) return true;
      if (ahead_ == Ahead::kOn) return aheadReady();
      return !queue_.empty() || finishing_;
    });
    if (abandoned_) break;
    if (ahead_ == Ahead::kEnded) {
      leaveCopyAhead(l);
      continue;
    }
    // A pause holds the copying between pieces.
    if (paused_ && paused_()) {
      while (!abandoned_ && paused_()) cv_.wait_for(l, std::chrono::milliseconds(50));
      continue;
    }
    if (ahead_ == Ahead::kOn) {
      const uint64_t piece = std::min(OutputWriter::kLargestExtent, aheadSettled_ + lead_ - aheadCopied_);
      loff_t from = static_cast<loff_t>(aheadFrom_ + aheadCopied_);
      loff_t at = static_cast<loff_t>(reserved_ + aheadCopied_);
      const loff_t start = at;
      l.unlock();
      ssize_t r;
      do {
        r = ::copy_file_range(inputFd_, &from, fd_, &at, static_cast<size_t>(piece), 0);
      } while (r < 0 && errno == EINTR);
      if (r > 0) ::sync_file_range(fd_, start, r, SYNC_FILE_RANGE_WRITE);
      l.lock();
      if (r > 0) {
        aheadCopied_ += static_cast<uint64_t>(r);
      } else if (r == 0) {
        // The end of the damaged file: everything on course is copied.
        aheadStopped_ = true;
      } else if (ahead_ == Ahead::kOn) {
        // A read error, a full disk or a kernel that does not copy between
        // these files: the samples' own copy takes over at once (it writes
        // unreadable bytes as zeros, copies through memory where the kernel
        // does not, and tells a real write error).
        ahead_ = Ahead::kEnded;
      }
      continue;
    }
    if (queue_.empty()) {
      // finishing_, and everything is taken.
      l.unlock();
      if (!out_.flush()) ok_ = false;
      l.lock();
      break;
    }
    const bool wasFull = queue_.size() >= kMaxQueued;
    const Extent e = queue_.front();
    // Copied a piece at a time, so that a pause or the end of the job is
    // seen between pieces; what is left of it stays at the front, where the
    // scan may still lengthen the last extent.
    const uint64_t piece = std::min(e.size, OutputWriter::kLargestExtent);
    if (piece == e.size) {
      queue_.pop_front();
    } else {
      queue_.front().offset += piece;
      queue_.front().size -= piece;
    }
    if (wasFull) cv_.notify_all();
    l.unlock();
    if (!out_.failed()) out_.appendFrom(inputFd_, e.offset, piece);
    l.lock();
  }
  if (out_.failed()) {
    ok_ = false;
    if (error_ == 0) error_ = out_.error();
  }
  done_ = true;
  cv_.notify_all();
}

bool StagedOutput::finish() {
  {
    std::lock_guard l(m_);
    finishing_ = true;
    if (ahead_ == Ahead::kOn) ahead_ = Ahead::kEnded;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  return ok_;
}

int StagedOutput::writeError() const {
  std::lock_guard l(m_);
  return error_;
}

uint64_t StagedOutput::bytesCutOff() const {
  std::lock_guard l(m_);
  return cutOff_;
}

}  // namespace vr

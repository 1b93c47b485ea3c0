#pragma once
// The repaired file written while the scan still runs, into the job's
// OutputFile (no name until it is complete, so that a stopped or failed job
// leaves nothing behind, and a file already at the output path stays as it
// was until the new one replaces it whole). The scan hands over the samples
// it has settled, in the order of the repaired file; a thread of this object
// copies them behind the scan and starts their writeback, so that the copy
// and most of the disk's work are done by the time the scan ends. Then the
// caller adds the headers through fd() and commits the OutputFile.
//
// Most of a damaged recording is kept as it lies: the samples follow each
// other in the damaged file as they do in the repaired one. So the thread
// copies ahead of the scan (at most a lead of bytes past what the scan has
// settled) as if the rest of the file were kept too, and the disk need not
// wait for the scan. Where the scan's samples leave that course, what was
// copied beyond the last settled byte is cut off again and the copy goes on
// from the samples themselves. The file's bytes are the same either way.
//
// open() declines (null) where this cannot be done: the output is a device
// written directly, or no thread can be started. The caller then writes the
// file after the scan; the bytes are the same either way.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "repair/io/FileIo.h"
#include "repair/io/OutputFile.h"
#include "repair/io/OutputWriter.h"

namespace vr {

class StagedOutput {
 public:
  // How far the copy runs ahead of the settled samples by default.
  static constexpr uint64_t kLead = uint64_t{256} << 20;
  // Extents queued and not yet taken by the copying thread, at most.
  static constexpr size_t kMaxQueued = 4096;

  // `inputFd`: the damaged file, open for reading (duplicated here). The
  // first `reservedBytes` of the file are zeros, for a header written at the
  // end. Unreadable bytes of the damaged file are written as zeros and
  // recorded in `unreadable` (when given). `paused`: while true the copying
  // waits (polled between copies of at most OutputWriter::kLargestExtent
  // bytes). `lead`: how far the thread copies ahead of the settled samples
  // (0: it copies only the samples).
  // `output`: the job's file, emptied here and written until finish().
  static std::unique_ptr<StagedOutput> open(OutputFile& output, int inputFd, uint64_t reservedBytes,
                                            UnreadableRanges* unreadable, std::function<bool()> paused,
                                            uint64_t lead = kLead);
  // The copying ends after its current piece (the OutputFile decides what
  // becomes of the file).
  ~StagedOutput();
  StagedOutput(const StagedOutput&) = delete;
  StagedOutput& operator=(const StagedOutput&) = delete;

  // Appends the `size` bytes at `offset` of the damaged file behind what
  // was appended before. Waits while the queue is full.
  void appendFrom(uint64_t offset, uint64_t size);
  // Waits until everything appended is written; false when a write failed
  // (the log says why). After this, fd() is the caller's alone.
  bool finish();
  // The file, positioned at its end once finish() returned.
  int fd() const { return fd_; }
  // The system's error of a failed write (0: none); read after finish().
  int writeError() const;
  // Bytes copied ahead that the samples did not keep (cut off again).
  uint64_t bytesCutOff() const;

 private:
  StagedOutput(int fd, int inputFd, uint64_t reservedBytes, UnreadableRanges* unreadable,
               std::function<bool()> paused, uint64_t lead);
  void copyLoop();
  // Copying ahead has ended: the file is cut back to, or completed up to,
  // the samples settled so far. Called with `l` held; unlocks meanwhile.
  void leaveCopyAhead(std::unique_lock<std::mutex>& l);

  struct Extent {
    uint64_t offset, size;
  };
  enum class Ahead { kOff, kOn, kEnded };

  int fd_;
  int inputFd_;
  uint64_t reserved_;
  std::function<bool()> paused_;
  OutputWriter out_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::deque<Extent> queue_;
  bool finishing_ = false;
  bool abandoned_ = false;
  bool done_ = false;
  bool ok_ = true;
  int error_ = 0;

  // Copying ahead. The file from reserved_ on is taken to be the damaged
  // file's bytes from aheadFrom_ on: aheadCopied_ of them are copied, and
  // the samples appended so far are the first aheadSettled_ of them.
  Ahead ahead_;
  uint64_t lead_;
  bool aheadStarted_ = false;
  uint64_t aheadFrom_ = 0;
  uint64_t aheadCopied_ = 0;
  uint64_t aheadSettled_ = 0;
  // Copying ahead found the end of the damaged file, or the kernel would
  // not copy: no more is copied ahead.
  bool aheadStopped_ = false;
  uint64_t cutOff_ = 0;

  std::thread thread_;
};

}  // namespace vr

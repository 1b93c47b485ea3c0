#include "repair/avi/RepairFileAvi.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "media/Log.h"
#include "repair/io/FileIo.h"
#include "repair/RepairError.h"
#include "repair/RepairTexts.h"
#include "repair/avi/AviCodes.h"

using vr::avi::chunkKind;

namespace {

// Gathered writes of one region of the output file (the video chunks, the
// audio chunks), each at its own running position. The pieces point into the
// read window and are written with one pwritev per batch, so chunk data is
// not copied in user space; the caller flushes before the window moves.
class RegionWriter {
 public:
  RegionWriter(int fd, uint64_t pos) : fd_(fd), pos_(pos) {}
  bool add(const uint8_t* p, size_t n) {
    if (!ok_) return false;
    if (!iov_.empty() && static_cast<const uint8_t*>(iov_.back().iov_base) + iov_.back().iov_len == p) {
      iov_.back().iov_len += n;
    } else {
      if (iov_.size() == kMaxIov && !flush()) return false;
      iov_.push_back({const_cast<uint8_t*>(p), n});
    }
    return true;
  }
  bool flush() {
    size_t first = 0;
    while (ok_ && first < iov_.size()) {
      const int count = int(std::min(iov_.size() - first, kMaxIov));
      const ssize_t w = ::pwritev(fd_, iov_.data() + first, count, off_t(pos_));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok_ = false;
        break;
      }
      pos_ += uint64_t(w);
      // Drop what was written, including part of a piece.
      size_t left = size_t(w);
      while (left > 0 && first < iov_.size()) {
        if (left >= iov_[first].iov_len) {
          left -= iov_[first].iov_len;
          ++first;
        } else {
          iov_[first].iov_base = static_cast<uint8_t*>(iov_[first].iov_base) + left;
          iov_[first].iov_len -= left;
          left = 0;
        }
      }
    }
    iov_.clear();
    return ok_;
  }
  void discard() { iov_.clear(); }

 private:
  static constexpr size_t kMaxIov = 1024;
  int fd_;
  uint64_t pos_;
  std::vector<struct iovec> iov_;
  bool ok_ = true;
};

}  // namespace

// ---------------------------------------------------------------------------
// The writer

void RepairFileAvi::constructRIFFListWithFileHandle(vr::AviReader& fileHandle,
                                                    const std::string& repaired) {
  sendTask(vr::kTaskRepairingTheFile);
  sendProgress(80);
  computeLayout();
  vr::log("Construct RIFF file");

  // The format's sizes and offsets are 32-bit: a file that would reach 4 GiB
  // cannot be written correctly, so it is not written at all (the scan keeps
  // what it takes below the limit).
  if (RIFFLISTsize + 8 >= outputLimit_ || videostrfTooLarge_ || audiostrfTooLarge_) {
    dropOutput(false);
    sendError(vr::kCanNotWriteRepairedFile, "the repaired file would reach 4 GiB");
    return;
  }
  // The job opened the output at its start; a job that did not (it was
  // stopped first) writes nothing. The writer alone opens it here.
  if (outFd_ < 0) {
    if (jobOutput_) return;
    const std::string problem = openOutput(repaired, fileHandle);
    if (!problem.empty()) {
      sendError(vr::kCanNotWriteRepairedFile, problem);
      return;
    }
  }
  const int fd = outFd_;
  // `error`: the system's error of a failed write (0: none given).
  auto fail = [&](const char* why, int error = 0) {
    dropOutput(true);
    sendError(vr::kCanNotWriteRepairedFile, error != 0 ? std::string(why) + ": " + std::strerror(error) : why);
  };
  // (A new file: empty.)

  const std::vector<uint8_t> header = headerAndIndexes();
  if (!vr::pwriteFully(fd, header.data(), header.size(), 0)) return fail("cannot write the header", errno);

  // A stop skips the copying not yet begun; what is written is named.
  if (stopflag()) {
    closeStoppedOutput();
    return;
  }

  // Both regions are filled in one pass over the damaged file, in the order of
  // the chunks' offsets, so that it is read once front to back. The result is
  // the same as copying all video chunks, then all audio chunks: a stop that
  // the audio copying would have seen leaves out the audio region (the file
  // ends with the video chunks).
  const uint64_t vc = videosamplecount, ac = audiosamplecount;
  RegionWriter videoOut(fd, baseoffsetforvideo);
  RegionWriter audioOut(fd, baseoffsetforaudio);
  bool videoDone = vc == 0;
  if (videoDone && stopflag()) {
    closeStoppedOutput();
    return;
  }
  uint64_t vi = 1, ai = 1;
  const size_t piece = fileHandle.windowCapacity();
  // Chunk headers written from the scan's reading (they stay in place until
  // the writes that point at them are done).
  std::deque<std::array<uint8_t, 8>> rebuiltHeaders;
  while (vi <= vc || ai <= ac) {
    const bool video =
        vi <= vc && (ai > ac || videosampleoffsetarray[vi] <= audiosampleoffsetarray[ai]);
    const uint64_t offset = video ? videosampleoffsetarray[vi] : audiosampleoffsetarray[ai];
    const uint64_t size = 8 + (video ? videosamplesizearray[vi] : audiosamplesizearray[ai]);
    RegionWriter& out = video ? videoOut : audioOut;
    waitWhilePaused();
    for (uint64_t done = 0; done < size;) {
      const size_t n = size_t(std::min<uint64_t>(piece, size - done));
      // The pieces gathered so far point into the window: write them before
      // it moves.
      if (!fileHandle.holds(offset + done, n) && (!videoOut.flush() || !audioOut.flush()))
        return fail("cannot write a chunk", errno);
      size_t valid = 0;
      const uint8_t* bytes = fileHandle.window(offset + done, n, &valid);
      if (valid < n) return fail("short read of a chunk of the damaged file");
      if (done == 0 && (chunkKind(bytes) != (video ? 1 : 2) || fourByteRead(bytes + 4) != size - 8)) {
        // The scan read this chunk's header, the copy cannot (the bytes are
        // zeros now): it is written as the scan read it, so that the list of
        // chunks stays whole.
        auto& header = rebuiltHeaders.emplace_back();
        std::memcpy(header.data(), video ? (db ? "00db" : "00dc") : "01wb", 4);
        for (int i = 0; i < 4; ++i) header[size_t(4 + i)] = uint8_t((size - 8) >> (8 * i));
        if (!out.add(header.data(), header.size()) || !out.add(bytes + 8, n - 8))
          return fail("cannot write a chunk", errno);
        done += n;
        continue;
      }
      if (!out.add(bytes, n)) return fail("cannot write a chunk", errno);
      done += n;
    }
    if (video) {
      ++vi;
    } else {
      ++ai;
    }
    if (!videoDone && vi > vc) {
      videoDone = true;
      if (stopflag()) {
        audioOut.discard();
        if (!videoOut.flush()) return fail("cannot write a chunk", errno);
        if (::ftruncate(fd, off_t(baseoffsetforaudio)) != 0)
          vr::log("AVI writer: cannot cut the stopped output back");
        closeStoppedOutput();
        return;
      }
    }
  }
  if (!videoOut.flush() || !audioOut.flush()) return fail("cannot write a chunk", errno);
  // The repaired file is on disk, and named, before the job reports it.
  if (std::string why; !closeOutput(&why)) {
    sendError(vr::kCanNotWriteRepairedFile, why);
    return;
  }
  if (stopflag()) return;
  sendProgress(100);
  if (!unreadable_.empty())
    vr::log("unreadable bytes of the damaged file, written as zeros: " + unreadable_.describe());
  vr::log("Repair file completed");
  if (delegate_) delegate_->repairFileDidComplete();
}

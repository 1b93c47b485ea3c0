#include "repair/avi/RepairFileAvi.h"

#include <memory>
#include <string>

#include "media/Log.h"
#include "repair/io/PathCheck.h"

// ---------------------------------------------------------------------------
// Output handling

// The output file: a new, empty file that takes the path's place when the
// writer commits it. Returns what went wrong, or nothing.
std::string RepairFileAvi::openOutput(const std::string& repaired, const vr::AviReader& damaged) {
  dropOutput(false);
  if (damaged.isOpen() && vr::sameFile(damaged.fd(), repaired)) return "the output path is the damaged file";
  std::string problem;
  auto out = vr::OutputFile::create(
      repaired, privateOutput_ ? vr::OutputFile::NewFile::kPrivate : vr::OutputFile::NewFile::kShared, &problem);
  if (!out) return "cannot create the repaired file: " + problem;
  // Written at offsets, front to back with the indexes first: a device or
  // pipe at the path is no place for it.
  if (out->direct()) return "the output path is not a regular file";
  outFd_ = out->fd();
  output_ = std::move(out);
  return {};
}

// Names the written file at the output path (after syncing it); false with
// `*problem` when it cannot, the file then gone.
bool RepairFileAvi::closeOutput(std::string* problem) {
  if (!output_) return true;
  std::string why;
  const bool ok = output_->commit(&why);
  if (!ok) vr::log("AVI writer: " + why);
  if (problem) *problem = why;
  output_.reset();
  outFd_ = -1;
  return ok;
}

// A stopped job's output: the header, indexes and chunks written, named
// like a complete one, but only where the output path still names what it
// named at the start of the job (the interface removes the file when it
// resets after a stop: a job that runs on then never makes it again).
void RepairFileAvi::closeStoppedOutput() {
  if (output_ && output_->pathUnchanged()) closeOutput();
  dropOutput(false);
}

// Lets go of the output without naming it: whatever stood at the output
// path stays (written or not, the new file goes).
void RepairFileAvi::dropOutput(bool) {
  output_.reset();
  outFd_ = -1;
}

// Developer tool: runs a repair engine on the command line.
//   repair-file REFERENCE DAMAGED OUTPUT     (MP4, MOV, M4V)
//   repair-file DAMAGED.avi OUTPUT.avi       (AVI)
// Exit 0 on completion; on failure exit 2 and print "error CODE: REASON",
// followed by what the engine found in parentheses when it says more.
// VR_AAC_THREADS=N sets the AAC gap search workers of an MP4/MOV repair (0:
// none, every gap searched on the repair's own thread). VR_WRITE_DURING_SCAN=0
// writes the repaired MP4/MOV file only after the scan (the same bytes).
// Bytes of the damaged file that could not be read (written as zeros) are
// printed as "unreadable: N bytes in K ranges: [start, end) ...".

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <string>

#include "repair/mp4/RepairFile.h"
#include "repair/avi/RepairFileAvi.h"

namespace {

class PrintingDelegate : public RepairFileDelegate {
 public:
  bool completed = false;
  bool failed = false;
  bool needsReference = false;
  // Starts at -1 so that a first report of 0 differs from it and is printed.
  int lastPercent = -1;

  void moveBackToSelectReferenceFile() override {
    needsReference = true;
    std::fprintf(stderr, "the damaged file has no usable movie atom: give a healthy reference file\n");
  }
  void repairFileDidStartPerformingTask(const std::string& task) override {
    std::fprintf(stderr, "task: %s\n", task.c_str());
  }
  void repairFileCurrentTaskProgress(int32_t percent) override {
    if (percent == lastPercent) return;
    lastPercent = percent;
    std::fprintf(stderr, "progress: %d%%\n", percent);
  }
  void repairFileDidFailWithError(const RepairError& error) override {
    failed = true;
    if (error.detail.empty())
      std::fprintf(stderr, "error %d: %s\n", error.code, error.reason().c_str());
    else
      std::fprintf(stderr, "error %d: %s (%s)\n", error.code, error.reason().c_str(), error.detail.c_str());
  }
  void repairFileDidComplete() override { completed = true; }
  void repairFileAttribute(const std::string& key, const std::string& value) override {
    std::fprintf(stderr, "attribute %s: %s\n", key.c_str(), value.c_str());
  }
};

bool endsWithAvi(const std::string& s) {
  // For a shorter name the unsigned subtraction below would wrap around and substr would throw.
  if (s.size() < 4) return false;
  std::string ext = s.substr(s.size() - 4);
  // A plain char may be negative for non-ASCII bytes, which tolower does not accept, hence the
  // cast to unsigned char first.
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".avi";
}

void printUnreadable(const vr::UnreadableRanges& unreadable) {
  if (!unreadable.empty()) std::fprintf(stderr, "unreadable: %s\n", unreadable.describe(64).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // Past a file size limit a write fails (error 108) instead of the signal
  // ending the program with a half-written output.
  std::signal(SIGXFSZ, SIG_IGN);
  PrintingDelegate delegate;
  if (argc == 3 && endsWithAvi(argv[1])) {
    auto engine = RepairFileAvi::init();
    engine->setDelegate(&delegate);
    engine->retrieveAudioVideoSamplesForFileAtPath(argv[1], argv[2]);
    if (engine->leftOutChunks() > 0)
      std::fprintf(stderr, "left out: %llu chunks (%llu bytes) past the 4 GiB limit of the repaired file\n",
                   static_cast<unsigned long long>(engine->leftOutChunks()),
                   static_cast<unsigned long long>(engine->leftOutBytes()));
    printUnreadable(engine->unreadableBytes());
  } else if (argc == 4) {
    auto engine = RepairFile::init();
    engine->setDelegate(&delegate);
    // VR_AAC_THREADS: the AAC gap search workers (0: the scan's own thread
    // searches every gap); by default min(8, hardware threads).
    if (const char* threads = std::getenv("VR_AAC_THREADS"); threads && *threads)
      engine->setAacWorkers(std::atoi(threads));
    if (const char* during = std::getenv("VR_WRITE_DURING_SCAN"); during && std::strcmp(during, "0") == 0)
      engine->setWriteDuringScan(false);
    engine->repairMOVWithRefFileAtPath(argv[1], argv[2], argv[3]);
    printUnreadable(engine->unreadableBytes());
  } else {
    std::fprintf(stderr,
                 "usage: repair-file REFERENCE DAMAGED OUTPUT   (mp4, mov, m4v)\n"
                 "       repair-file DAMAGED.avi OUTPUT.avi\n");
    return 64;
  }
  if (delegate.completed && !delegate.failed) {
    std::fprintf(stderr, "completed\n");
    return 0;
  }
  if (!delegate.failed)
    std::fprintf(stderr, delegate.needsReference ? "error: reference file needed\n"
                                                 : "error: the repair ended without completion\n");
  return 2;
}

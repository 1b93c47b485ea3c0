#pragma once
// Shared by the fuzz targets over whole repair engines (fuzz_mp4_engine,
// fuzz_avi_engine). The fuzz input is a recipe, not the damaged file: it
// picks a fixture recording, a slice of it, and mutations of that slice
// (bytes set, bits flipped, runs zeroed or scrambled, bytes lost or inserted,
// size fields overwritten, the end cut off). So every input is a plausibly
// damaged recording built from real media, of bounded size, and the fuzzer's
// own mutations of the recipe move through the space of damage.
//
// Each run writes the damaged file to a private temporary folder, runs the
// job synchronously and checks what every job must keep: exactly one
// terminal message, last; an output after a completion and none after a
// failure. A run that takes more processor time than a bound per MiB of
// input (three times in a row) is a finding like a crash. Processor time,
// not time on the clock: on a machine busy with other work a run waits
// longer, but does no more work (a run that waits for good is caught by
// libFuzzer's -timeout).
//
// The fixtures are read from VR_FUZZ_FIXTURES (the build tree's generated
// fixtures); without them every input is a no-op and the target says so once.

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Recipe.h"
#include "repair/RepairFileDelegate.h"
#include "tests/support/FileBytes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace vr::fuzz {

using Bytes = std::vector<uint8_t>;

inline Bytes readFixture(const std::string& name) {
  const char* dir = std::getenv("VR_FUZZ_FIXTURES");
  if (!dir || !*dir) return {};
  return vr::test::readAll(std::string(dir) + "/" + name);
}

inline std::string fixturePath(const std::string& name) {
  const char* dir = std::getenv("VR_FUZZ_FIXTURES");
  return dir ? std::string(dir) + "/" + name : name;
}

using vr::test::pathExists;
inline void writeBytes(const std::string& path, const Bytes& b) { vr::test::writeAll(path, b); }

// A private folder for this process, removed at exit.
inline const std::string& scratchFolder() {
  static std::string dir = [] {
    const char* base = std::getenv("TMPDIR");
    std::string t = std::string(base && *base ? base : "/tmp") + "/vr-engine-fuzz-XXXXXX";
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back(0);
    if (!::mkdtemp(buf.data())) {
      std::perror("engine fuzz: mkdtemp");
      std::abort();
    }
    return std::string(buf.data());
  }();
  static const bool cleanup = [] {
    std::atexit([] {
      for (const char* name : {"/damaged", "/output"}) ::unlink((dir + name).c_str());
      ::rmdir(dir.c_str());
    });
    return true;
  }();
  (void)cleanup;
  return dir;
}

inline uint32_t u24(const uint8_t* p) { return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]; }

// The damaged bytes of a recipe: `base` sliced by bytes 1..6 of `data`, then
// the mutations of the 5-byte records that follow (at most kMaxMutations).
// A slice is at most maxLength bytes long.
inline Bytes buildDamaged(const Bytes& base, const uint8_t* data, size_t size, uint64_t maxLength) {
  if (base.empty()) return {};
  const uint64_t start = size >= 4 ? (uint64_t(u24(data + 1)) * 64) % base.size() : 0;
  uint64_t length = size >= 7 ? (uint64_t(u24(data + 4)) * 64) % (maxLength + 1) : maxLength;
  length = std::min<uint64_t>(length, base.size() - start);
  Bytes b(base.begin() + long(start), base.begin() + long(start + length));
  static const uint32_t kFields[] = {0, 1, 7, 8, 0x7FFFFFFF, 0x80000000, 0xFFFFFFF8, 0xFFFFFFFF};
  size_t ops = 0;
  for (size_t at = kRecipeHead; at + kRecordSize <= size && ops < kMaxMutations;
       at += kRecordSize, ++ops) {
    if (b.empty()) break;
    const uint64_t pos = (uint64_t(u24(data + at)) * b.size()) >> 24;
    const uint8_t op = data[at + 3], val = data[at + 4];
    const uint64_t run = (uint64_t(val) + 1) * 32;
    switch (op % 8) {
      case 0:
        b[pos] = val;
        break;
      case 1:
        b[pos] ^= uint8_t(1u << (val & 7));
        break;
      case 2:
        std::fill(b.begin() + long(pos), b.begin() + long(std::min<uint64_t>(b.size(), pos + run)), 0);
        break;
      case 3: {
        uint32_t x = uint32_t(pos) * 2654435761u ^ val;
        for (uint64_t i = pos; i < std::min<uint64_t>(b.size(), pos + run); ++i) {
          x = x * 1103515245u + 12345u;
          b[i] = uint8_t(x >> 16);
        }
        break;
      }
      case 4:
        b.erase(b.begin() + long(pos), b.begin() + long(std::min<uint64_t>(b.size(), pos + val + 1)));
        break;
      case 5:
        if (b.size() + val + 1 <= maxLength + 256) b.insert(b.begin() + long(pos), size_t(val) + 1, val);
        break;
      case 6: {
        // A size field: big-endian (MP4 length prefixes, box sizes) or
        // little-endian (AVI chunk sizes).
        const uint32_t v = kFields[val % 8];
        for (int i = 0; i < 4 && pos + uint64_t(i) < b.size(); ++i)
          b[pos + uint64_t(i)] = uint8_t(val & 8 ? v >> (8 * i) : v >> (24 - 8 * i));
        break;
      }
      default:
        b.resize(pos);
        break;
    }
  }
  return b;
}

// Checks the protocol while the job runs on this thread; any fault aborts.
class CheckingDelegate : public RepairFileDelegate {
 public:
  void moveBackToSelectReferenceFile() override { terminal("reference"); }
  void repairFileDidStartPerformingTask(const std::string&) override { other("task"); }
  void repairFileCurrentTaskProgress(int32_t percent) override {
    if (percent < 0 || percent > 100) fault("progress out of range");
    other("progress");
  }
  void repairFileDidFailWithError(const RepairError& e) override {
    if (e.code < 101 || e.code > 108 || e.reason().empty()) fault("unknown repair error");
    code = e.code;
    terminal("error");
  }
  void repairFileDidComplete() override { terminal("complete"); }
  void repairFileAttribute(const std::string&, const std::string&) override { other("attribute"); }

  std::string ending;
  int32_t code = 0;

  static void fault(const std::string& what) {
    std::fprintf(stderr, "engine fuzz: %s\n", what.c_str());
    std::abort();
  }

 private:
  void terminal(const char* kind) {
    if (!ending.empty()) fault(std::string("'") + kind + "' after the terminal message '" + ending + "'");
    ending = kind;
  }
  void other(const char* kind) {
    if (!ending.empty()) fault(std::string("'") + kind + "' after the terminal message '" + ending + "'");
  }
};

// After a job: the output exists exactly after a completion. With
// VR_FUZZ_VERBOSE set, each job's ending is printed.
inline void checkEnding(const CheckingDelegate& d, const std::string& output, bool stopped = false) {
  if (std::getenv("VR_FUZZ_VERBOSE"))
    std::fprintf(stderr, "engine fuzz: job ended in '%s' %d\n", d.ending.c_str(), int(d.code));
  if (d.ending.empty() && !stopped) CheckingDelegate::fault("the job ended without a terminal message");
  const bool there = pathExists(output);
  if (d.ending == "complete" && !there) CheckingDelegate::fault("completion without an output file");
  if (d.ending == "error" && there) CheckingDelegate::fault("an output file left behind after an error");
}

// The time bound of one run: VR_FUZZ_ENGINE_MS (fixed part, default 1000)
// plus VR_FUZZ_ENGINE_MS_PER_MIB (default 8000) for each MiB of input. The
// defaults allow for the sanitizers; a run that grows
// faster than the input (a quadratic search) is far beyond them.
inline std::chrono::milliseconds engineBound(uint64_t bytes) {
  static const long fixed = [] {
    const char* v = std::getenv("VR_FUZZ_ENGINE_MS");
    const long n = v ? std::strtol(v, nullptr, 10) : 0;
    return n > 0 ? n : 1000;
  }();
  static const long perMiB = [] {
    const char* v = std::getenv("VR_FUZZ_ENGINE_MS_PER_MIB");
    const long n = v ? std::strtol(v, nullptr, 10) : 0;
    return n > 0 ? n : 8000;
  }();
  return std::chrono::milliseconds(fixed + long(double(perMiB) * double(bytes) / double(1 << 20)));
}

// Processor time of this process (all its threads) so far.
inline std::chrono::nanoseconds processorTime() {
  timespec t {};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// Runs `job` up to three times while it takes more processor time than the
// bound; over it every time, the process aborts so that the input is kept
// as a finding.
template <class Job>
void runWithinBound(uint64_t bytes, Job job) {
  const auto bound = engineBound(bytes);
  for (int attempt = 0; attempt < 3; ++attempt) {
    const auto start = processorTime();
    job();
    const auto spent = processorTime() - start;
    if (spent <= bound) return;
  }
  std::fprintf(stderr, "engine fuzz: a job on %llu bytes took more than %lld ms of processor time three times\n",
               static_cast<unsigned long long>(bytes), static_cast<long long>(bound.count()));
  std::abort();
}

inline void sayOnceWithoutFixtures(const char* target) {
  static bool said = false;
  if (said) return;
  said = true;
  std::fprintf(stderr, "%s: no fixtures (VR_FUZZ_FIXTURES), inputs are not run\n", target);
}

}  // namespace vr::fuzz

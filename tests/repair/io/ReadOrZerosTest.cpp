// Reads of a damaged file on a failing disk (the preloaded stand-in of
// tests/support/ReadFaultShim.cpp): every byte the disk gives is read, a
// sector it cannot give is zeros from where the disk stops giving it, the
// rest of the range is zeros where the file ends early, and those bytes are
// listed as unreadable once each.
//
// The test runs itself again, as a child with the stand-in preloaded, once
// per case; the child does the reads and checks.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "repair/io/FileIo.h"
#include "support/FileBytes.h"
#include "support/MediaCheck.h"
#include "tests/repair/RobustnessSupport.h"

namespace {

struct Case {
  const char* name;
  uint64_t fileSize;
  uint64_t offset, n;  // the range read
  std::vector<std::pair<uint64_t, uint64_t>> bad;  // ranges the disk cannot give
  std::map<uint64_t, uint64_t> zeros;              // expected unreadable: start -> end
  int error;                                       // expected first error
};

const std::vector<Case>& cases() {
  static const std::vector<Case> list = {
      {"all read", 16384, 0, 16384, {}, {}, 0},
      {"one sector", 16384, 0, 16384, {{512, 1024}}, {{512, 1024}}, EIO},
      {"two sectors of one piece", 16384, 0, 16384, {{4608, 5120}, {6144, 6656}},
       {{4608, 5120}, {6144, 6656}}, EIO},
      {"sectors across a piece boundary", 16384, 0, 16384, {{7680, 8704}}, {{7680, 8704}}, EIO},
      {"inside a sector: zeros from there to the sector's end", 16384, 0, 16384, {{5000, 5100}},
       {{5000, 5120}}, EIO},
      {"a range read from an odd offset", 16384, 1000, 9000, {{4096, 4608}}, {{4096, 4608}}, EIO},
      {"the first sector of the range", 16384, 4096, 8192, {{4096, 4608}}, {{4096, 4608}}, EIO},
      {"nothing readable", 16384, 0, 16384, {{0, 16384}}, {{0, 16384}}, EIO},
      {"an early end of the file", 10000, 0, 12288, {}, {{10000, 12288}}, 0},
      {"a sector, then an early end of the file", 10000, 0, 12288, {{4096, 4608}},
       {{4096, 4608}, {10000, 12288}}, EIO},
      {"an early end inside the piece of a failed sector", 9000, 0, 12288, {{8192, 8704}},
       {{8192, 8704}, {9000, 12288}}, EIO},
  };
  return list;
}

uint8_t patternAt(uint64_t i) { return uint8_t(1 + (i * 7 + i / 251) % 250); }

// In the child: the reads and checks of case `i`, its file at `path`.
void checkCase(size_t i, const char* path) {
  const Case& c = cases().at(i);
  SCOPED_TRACE(c.name);
  const int fd = ::open(path, O_RDONLY);
  ASSERT_GE(fd, 0);
  std::vector<uint8_t> got(c.n, 0xEE);
  vr::UnreadableRanges unreadable;
  int error = -1;
  const size_t zeros = vr::preadOrZeros(fd, c.offset, got.data(), c.n, &unreadable, &error);
  ::close(fd);
  EXPECT_EQ(error, c.error);
  EXPECT_EQ(unreadable.ranges(), c.zeros);
  uint64_t expectedZeros = 0;
  for (const auto& [start, end] : c.zeros) expectedZeros += end - start;
  EXPECT_EQ(zeros, expectedZeros);
  size_t wrong = 0;
  for (uint64_t k = 0; k < c.n; ++k) {
    const uint64_t at = c.offset + k;
    auto z = c.zeros.upper_bound(at);
    const bool zero = z != c.zeros.begin() && std::prev(z)->second > at;
    const uint8_t want = zero ? 0 : patternAt(at);
    if (got[k] != want && ++wrong <= 4) ADD_FAILURE() << "byte " << at << ": " << int(got[k]) << ", not " << int(want);
  }
  EXPECT_EQ(wrong, 0u);
}

}  // namespace

TEST(ReadOrZeros, WhatAFailingDiskCannotGiveIsZerosAndListedOnce) {
  if (const char* child = std::getenv("VR_READ_OR_ZEROS_CASE")) {
    checkCase(size_t(std::atoi(child)), std::getenv("VR_READ_FAULT_FILE"));
    return;
  }
  const std::string dir = vr::test::scratchDir("ReadOrZeros");
  for (size_t i = 0; i < cases().size(); ++i) {
    const Case& c = cases()[i];
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes(c.fileSize);
    for (uint64_t k = 0; k < c.fileSize; ++k) bytes[k] = patternAt(k);
    const std::string file = dir + "/case-" + std::to_string(i) + ".bin";
    vr::test::writeAll(file, bytes);
    std::string ranges;
    for (const auto& [start, end] : c.bad)
      ranges += (ranges.empty() ? "" : ",") + std::to_string(start) + "-" + std::to_string(end);
    if (ranges.empty()) ranges = "1000000-1000001";  // past the file: nothing fails
    const vr::robust::ProgramRun r = vr::robust::runProgram(
        {"/proc/self/exe", "--gtest_filter=ReadOrZeros.WhatAFailingDiskCannotGiveIsZerosAndListedOnce"},
        vr::robust::failingDisk({"VR_READ_FAULT_FILE=" + file, "VR_READ_FAULT_RANGES=" + ranges,
                                 "VR_READ_OR_ZEROS_CASE=" + std::to_string(i)}));
    EXPECT_EQ(r.status, 0) << r.output;
  }
}

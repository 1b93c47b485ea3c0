// The repaired file written during the scan: whatever course the samples
// take (on the damaged file's own order, leaving it early or late, past the
// copy-ahead's lead), the file holds exactly the reserved zeros and the
// samples in order; it has no name until its OutputFile is committed, a file
// at the path is replaced whole only then, and a pause holds the copying.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "repair/io/OutputFile.h"
#include "repair/mp4/StagedOutput.h"
#include "support/FileBytes.h"
#include "support/MediaCheck.h"

namespace {

// A byte range of the damaged file. The order of a list of these is the order the samples take in
// the output, so offsets may jump or go back.
struct Extent {
  uint64_t offset, size;
};

// Fills eight bytes per draw and copies only n - i of the last one: for n = 12 the second draw
// gives 4 bytes. A fixed seed gives the same bytes in each run, and random content makes a
// misplaced or missing piece show up in a comparison.
std::vector<uint8_t> randomBytes(size_t n, unsigned seed) {
  std::vector<uint8_t> data(n);
  std::mt19937_64 gen(seed);
  for (size_t i = 0; i < n; i += 8) {
    const uint64_t v = gen();
    std::memcpy(data.data() + i, &v, std::min<size_t>(8, n - i));
  }
  return data;
}

// A lead of a few pieces, so that small files show every course.
constexpr uint64_t kTestLead = uint64_t{4} << 20;

// The names in `dir`.
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // The directory iterator promises no order, so the names are sorted before they are compared
  // with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// Owns the read descriptor of the damaged file. The tests declare it before the staged output that
// copies from it, so it is destroyed, and the descriptor closed, after that output is gone.
class Source {
 public:
  explicit Source(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~Source() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// The job's output file for `path`.
std::unique_ptr<vr::OutputFile> outputFor(const std::string& path) {
  // A failure is recorded here with its reason but does not end the test, and the null pointer is
  // returned. Callers therefore assert the result before they dereference it.
  std::string problem;
  auto file = vr::OutputFile::create(path, vr::OutputFile::NewFile::kShared, &problem);
  EXPECT_TRUE(file) << problem;
  return file;
}

}  // namespace

// Runs each course twice, with the copy-ahead's lead and with a lead of 0, and builds the expected
// bytes from the same extents that are passed to appendFrom().
TEST(StagedOutput, TheFileHoldsTheSamplesWhateverCourseTheyTake) {
  const std::string dir = vr::test::scratchDir("StagedOutput");
  const std::string source = dir + "/damaged.bin";
  // Larger than the copy-ahead's lead, so that a late turn finds bytes
  // copied ahead to cut off.
  const uint64_t lead = kTestLead;
  const std::vector<uint8_t> data = randomBytes(static_cast<size_t>(lead + (24u << 20)), 24);
  vr::test::writeAll(source, data);
  const uint64_t S = data.size();
  struct Case {
    const char* name;
    std::vector<Extent> extents;
  };
  std::vector<Extent> small;  // many small samples, all in order
  // Each sample starts where the one before it ends: 48, 1048, 2048 and so on, 8,388 samples below
  // 8 MiB.
  for (uint64_t at = 48; at + 1000 <= (8u << 20); at += 1000) small.push_back({at, 1000});
  std::vector<Extent> holes;  // samples with bytes left out between them
  // Takes 5,000 bytes of every 7,000, so no sample continues the one before: the first ends at
  // 5100 and the next starts at 7100.
  for (uint64_t at = 100; at + 5000 <= (20u << 20); at += 7000) holes.push_back({at, 5000});
  // The first case ends exactly at the end of the source. In the third, 4144 to 8192 is left out,
  // and the last extent continues the second at 108192. In the fifth, the last extent continues
  // the first in the source (4 MiB) but not in the output, where the earlier MiB lies between
  // them.
  const std::vector<Case> cases = {
      {"the whole file from a header on", {{48, 1u << 20}, {48 + (1u << 20), S - 48 - (1u << 20)}}},
      {"small samples in order", small},
      {"bytes left out after the start", {{48, 4096}, {8192, 100000}, {108192, 5000000}}},
      {"a turn after the lead was copied", {{0, 12u << 20}, {lead + (20u << 20), 1u << 20}}},
      {"back to an earlier offset", {{1u << 20, 3u << 20}, {0, 1u << 20}, {4u << 20, 2u << 20}}},
      {"holes all along", holes},
      {"nothing", {}},
  };
  const std::string out = dir + "/out.bin";
  for (const uint64_t ahead : {lead, uint64_t{0}}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (ahead ? ", copied ahead" : ", copied behind"));
      // The round before has committed a file at this path. Without the removal the check below
      // that the path has no file before the commit would fail.
      std::filesystem::remove(out);
      Source in(source);
      auto file = outputFor(out);
      ASSERT_TRUE(file);
      auto staged = vr::StagedOutput::open(*file, in.fd(), 16, nullptr, {}, ahead);
      ASSERT_TRUE(staged);
      std::vector<uint8_t> expected(16, 0);
      for (const auto& e : c.extents) {
        staged->appendFrom(e.offset, e.size);
        expected.insert(expected.end(), data.begin() + static_cast<long>(e.offset),
                        data.begin() + static_cast<long>(e.offset + e.size));
      }
      ASSERT_TRUE(staged->finish());
      // The caller's header goes over the reserved bytes, its tail behind.
      const uint8_t header[16] = {0, 0, 0, 1, 'm', 'd', 'a', 't'};
      // pwrite() leaves the descriptor's position alone, and the write() after it uses that
      // position. The tail lands behind the samples only because finish() leaves the position at
      // their end, also when bytes copied ahead were cut off.
      ASSERT_EQ(::pwrite(staged->fd(), header, sizeof header, 0), 16);
      ASSERT_EQ(::write(staged->fd(), "tail", 4), 4);
      std::copy(header, header + 16, expected.begin());
      expected.insert(expected.end(), {'t', 'a', 'i', 'l'});
      EXPECT_FALSE(vr::test::pathExists(out)) << "named before it was committed";
      ASSERT_TRUE(file->commit(nullptr));
      staged.reset();
      const std::vector<uint8_t> got = vr::test::readAll(out);
      ASSERT_EQ(got.size(), expected.size());
      EXPECT_TRUE(got == expected) << "the file differs from the samples in order";
    }
  }
}

// With 1 MiB settled and a lead of 4 MiB, the copy may reach source offset 5 MiB. The next sample
// starts at 10 MiB, so the 4 MiB from 1 to 5 are cut off.
TEST(StagedOutput, CopiedAheadBytesThatTheSamplesLeaveAreCutOff) {
  const std::string dir = vr::test::scratchDir("StagedOutputCut");
  const std::string source = dir + "/damaged.bin";
  const std::vector<uint8_t> data = randomBytes(16u << 20, 5);
  vr::test::writeAll(source, data);
  Source in(source);
  const std::string out = dir + "/out.bin";
  auto file = outputFor(out);
  ASSERT_TRUE(file);
  auto staged = vr::StagedOutput::open(*file, in.fd(), 16, nullptr, {}, kTestLead);
  ASSERT_TRUE(staged);
  staged->appendFrom(0, 1u << 20);
  // The copy runs ahead of the one settled MiB by its lead.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Nothing has been cut yet: until a sample leaves the source's order, the bytes ahead may still
  // turn out to be wanted.
  EXPECT_EQ(staged->bytesCutOff(), 0u);
  staged->appendFrom(10u << 20, 1000);
  ASSERT_TRUE(staged->finish());
  EXPECT_EQ(staged->bytesCutOff(), kTestLead) << "the copy did not run its lead ahead, or past it";
  struct stat st {};
  // The size is read through the descriptor, since the uncommitted file has no name. It is 16 +
  // 1,048,576 + 1,000 = 1,049,592 bytes, with nothing of the lead left behind the last sample.
  ASSERT_EQ(::fstat(staged->fd(), &st), 0);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), 16u + (1u << 20) + 1000u);
}

TEST(StagedOutput, AnAbandonedFileLeavesNothingAndAPlacedOneReplacesTheOldWhole) {
  const std::string dir = vr::test::scratchDir("StagedOutputPlace");
  const std::string source = dir + "/damaged.bin";
  const std::vector<uint8_t> data = randomBytes(12u << 20, 7);
  vr::test::writeAll(source, data);
  const std::string out = dir + "/out.mp4";
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  vr::test::writeAll(out, old);
  // Abandoned while copying, and again after finishing.
  for (const bool finished : {false, true}) {
    Source in(source);
    auto file = outputFor(out);
    ASSERT_TRUE(file);
    auto staged = vr::StagedOutput::open(*file, in.fd(), 16, nullptr, {});
    ASSERT_TRUE(staged);
    if (finished) {
      staged->appendFrom(0, 1000);
      ASSERT_TRUE(staged->finish());
    } else {
      staged->appendFrom(0, data.size());
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // The source and the old file are the only names: neither abandoned output left one of its own
  // in the directory.
  EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"damaged.bin", "out.mp4"}));
  EXPECT_TRUE(vr::test::readAll(out) == old) << "the file at the path changed before a new one was placed";
  Source in(source);
  auto file = outputFor(out);
  ASSERT_TRUE(file);
  // With no bytes reserved the output starts with the first sample, so the placed file is exactly
  // source bytes 100 to 5099.
  auto staged = vr::StagedOutput::open(*file, in.fd(), 0, nullptr, {});
  ASSERT_TRUE(staged);
  staged->appendFrom(100, 5000);
  ASSERT_TRUE(staged->finish());
  ASSERT_TRUE(file->commit(nullptr));
  staged.reset();
  EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"damaged.bin", "out.mp4"})) << "a name was left beside it";
  EXPECT_TRUE(vr::test::readAll(out) == std::vector<uint8_t>(data.begin() + 100, data.begin() + 5100));
}

// For a device the output file itself is created, but open() returns null, which a caller must
// check for. The second half makes the same call with an ordinary path, to show that the null
// comes from the device.
TEST(StagedOutput, ADeviceIsLeftToTheWriterAfterTheScan) {
  const std::string dir = vr::test::scratchDir("StagedOutputPaths");
  const std::string source = dir + "/damaged.bin";
  vr::test::writeAll(source, randomBytes(4096, 1));
  Source in(source);
  auto device = outputFor("/dev/null");
  ASSERT_TRUE(device);
  EXPECT_FALSE(vr::StagedOutput::open(*device, in.fd(), 16, nullptr, {}));
  auto file = outputFor(dir + "/new.mp4");
  ASSERT_TRUE(file);
  EXPECT_TRUE(vr::StagedOutput::open(*file, in.fd(), 16, nullptr, {}));
}

TEST(StagedOutput, APauseHoldsTheCopying) {
  const std::string dir = vr::test::scratchDir("StagedOutputPause");
  const std::string source = dir + "/damaged.bin";
  const std::vector<uint8_t> data = randomBytes(20u << 20, 3);
  vr::test::writeAll(source, data);
  for (const bool ahead : {true, false}) {
    SCOPED_TRACE(ahead ? "copied ahead" : "copied behind");
    // Atomic because the copying may read it while the test changes it. It is declared before the
    // staged output, whose callback holds a reference to it, and so outlives it.
    std::atomic<bool> paused{true};
    Source in(source);
    auto file = outputFor(dir + "/out.bin");
    ASSERT_TRUE(file);
    auto staged = vr::StagedOutput::open(*file, in.fd(), 16, nullptr, [&] { return paused.load(); },
                                         ahead ? kTestLead : 0);
    ASSERT_TRUE(staged);
    // This must return although the pause holds the copying: the same thread lifts the pause
    // further down.
    staged->appendFrom(0, data.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    struct stat st {};
    ASSERT_EQ(::fstat(staged->fd(), &st), 0);
    // Not even the 16 reserved bytes are in the file while the pause lasts.
    EXPECT_EQ(st.st_size, 0) << "bytes were copied during the pause";
    // The pause is lifted before finish(), which still has the whole 20 MiB to see written.
    paused = false;
    ASSERT_TRUE(staged->finish());
    ASSERT_EQ(::fstat(staged->fd(), &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), 16u + data.size());
  }
}

TEST(StagedOutput, ACopyTheKernelTurnsDownGoesThroughMemory) {
  // A damaged file on another file system (memory here): the kernel may not
  // copy between the two, and the bytes come out the same.
  if (!std::filesystem::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
  const std::string dir = vr::test::scratchDir("StagedOutputOtherFs");
  const std::string source = "/dev/shm/vr-staged-output-test.bin";
  const std::vector<uint8_t> data = randomBytes(6u << 20, 9);
  vr::test::writeAll(source, data);
  const std::string out = dir + "/out.bin";
  for (const uint64_t ahead : {kTestLead, uint64_t{0}}) {
    SCOPED_TRACE(ahead ? "copied ahead" : "copied behind");
    std::filesystem::remove(out);
    Source in(source);
    auto file = outputFor(out);
    ASSERT_TRUE(file);
    auto staged = vr::StagedOutput::open(*file, in.fd(), 16, nullptr, {}, ahead);
    ASSERT_TRUE(staged);
    staged->appendFrom(0, 2u << 20);
    // Leaves out the MiB from 2 to 3, so this source also goes through a turn. The extent ends at
    // the source's last byte, and the output is 16 bytes and 5 MiB long.
    staged->appendFrom(3u << 20, 3u << 20);
    ASSERT_TRUE(staged->finish());
    ASSERT_TRUE(file->commit(nullptr));
    staged.reset();
    std::vector<uint8_t> expected(16, 0);
    expected.insert(expected.end(), data.begin(), data.begin() + (2u << 20));
    expected.insert(expected.end(), data.begin() + (3u << 20), data.end());
    EXPECT_TRUE(vr::test::readAll(out) == expected);
  }
  // The source lies outside the scratch directory, so it is removed by its own path.
  std::filesystem::remove(source);
}

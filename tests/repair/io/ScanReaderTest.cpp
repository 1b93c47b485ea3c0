// The buffered reader of the damaged file gives exactly the bytes that a
// seek and a read at the same offset give, zeros past the end.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "repair/io/BufferedReader.h"
#include "support/MediaCheck.h"

TEST(ScanReader, WindowsEqualSeekAndReadAtEveryBlockSize) {
  const std::string dir = vr::test::scratchDir("ScanReader");
  const std::string path = dir + "/data.bin";
  std::vector<uint8_t> data(300001);
  std::mt19937 gen(7);
  for (auto& b : data) b = static_cast<uint8_t>(gen());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                              static_cast<std::streamsize>(data.size()));
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  for (size_t block : {size_t{1}, size_t{50}, size_t{4096}, size_t{65536}, vr::BufferedReader::kDefaultBlockSize}) {
    vr::BufferedReader reader(block);
    ASSERT_TRUE(reader.open(path));
    EXPECT_EQ(reader.size(), data.size());
    std::mt19937_64 pick(block);
    for (int i = 0; i < 3000; ++i) {
      // Mostly forward, with jumps back, and windows reaching past the end.
      const uint64_t offset = i % 10 == 0 ? pick() % (data.size() + 100) : (i * 97) % (data.size() + 60);
      const size_t n = 1 + pick() % 1024;
      std::vector<uint8_t> expect(n, 0);
      ssize_t got = ::pread(fd, expect.data(), n, static_cast<off_t>(offset));
      ASSERT_GE(got, 0);
      const uint8_t* w = reader.window(offset, n);
      ASSERT_TRUE(std::equal(expect.begin(), expect.end(), w)) << "block " << block << " offset " << offset;
      // The block holds the window and what follows it up to its end, which a
      // window gives without another read; nothing past its end.
      const size_t held = reader.held(offset);
      ASSERT_GE(held, n);
      EXPECT_EQ(reader.window(offset, held), w);
      EXPECT_EQ(reader.held(offset + held), 0u);
    }
    EXPECT_FALSE(reader.readFailed());
  }
  ::close(fd);
}

TEST(ScanReader, MissingFileAndDirectoryDoNotOpen) {
  vr::BufferedReader reader;
  EXPECT_FALSE(reader.open("/nonexistent/file"));
  EXPECT_FALSE(reader.open(vr::test::scratchDir("ScanReaderDir")));
  EXPECT_EQ(reader.size(), 0u);
  // Nothing open reads as zeros.
  const uint8_t* w = reader.window(0, 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(w[i], 0);
}

TEST(ScanReader, AFileThatShrankAfterOpeningIsAReadFailure) {
  const std::string dir = vr::test::scratchDir("ScanReaderShrink");
  const std::string path = dir + "/data.bin";
  std::ofstream(path, std::ios::binary) << std::string(10000, 'x');
  vr::BufferedReader reader(4096);
  ASSERT_TRUE(reader.open(path));
  ASSERT_EQ(::truncate(path.c_str(), 100), 0);
  const uint8_t* w = reader.window(5000, 10);
  EXPECT_EQ(w[0], 0);
  EXPECT_TRUE(reader.readFailed());
}

TEST(ScanReader, FirstNonZeroByteAsAByteByByteLookFindsIt) {
  const std::string dir = vr::test::scratchDir("ScanReaderZeros");
  const std::string path = dir + "/zeros.bin";
  // Zeros with lone non-zero bytes at word, block and page edges.
  std::vector<uint8_t> data(200000, 0);
  for (size_t at : {size_t{7}, size_t{8}, size_t{4095}, size_t{16384}, size_t{16391}, size_t{65537}, size_t{150000},
                    data.size() - 1})
    data[at] = 0x80;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                              static_cast<std::streamsize>(data.size()));
  for (size_t block : {size_t{50}, size_t{4096}, vr::BufferedReader::kDefaultBlockSize}) {
    vr::BufferedReader reader(block);
    ASSERT_TRUE(reader.open(path));
    std::mt19937_64 pick(block);
    for (int i = 0; i < 400; ++i) {
      const uint64_t from = pick() % (data.size() + 50);
      const uint64_t to = from + pick() % 70000;
      uint64_t expect = from;
      while (expect < to && (expect >= data.size() || data[expect] == 0)) ++expect;
      if (expect > to) expect = to;
      ASSERT_EQ(reader.firstNonZero(from, to), expect) << "block " << block << " from " << from << " to " << to;
    }
  }
}

// The repaired file's writer: bytes from memory and ranges of another file,
// joined into extents and copied by the kernel or through the buffer, give
// exactly the concatenation asked for, and a range the source no longer
// holds fails the writer.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <random>

#include "repair/io/OutputWriter.h"
#include "support/MediaCheck.h"

namespace {

std::vector<uint8_t> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Piece {
  bool fromFile;
  uint64_t offset;  // in the source (fromFile) or in the memory bytes
  uint64_t size;
};

}  // namespace

TEST(OutputWriter, ExtentsAndBytesComeOutInOrder) {
  const std::string dir = vr::test::scratchDir("OutputWriter");
  const std::string source = dir + "/source.bin";
  std::vector<uint8_t> data(20u << 20);
  std::mt19937 gen(11);
  for (auto& b : data) b = static_cast<uint8_t>(gen());
  std::ofstream(source, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  const uint64_t big = vr::OutputWriter::kLargestExtent, small = vr::OutputWriter::kSmallestCopy;

  const std::vector<std::pair<const char*, std::vector<Piece>>> cases = {
      {"one range", {{true, 0, data.size()}}},
      {"adjacent small ranges join into a copy", {{true, 5, 100}, {true, 105, small}, {true, 105 + small, 7}}},
      {"ranges out of order", {{true, 3u << 20, 1000}, {true, 10, small + 1}, {true, 9, 1}}},
      {"an extent reaching the largest size", {{true, 1, big - 1}, {true, big, big + 5}, {true, 2 * big + 5, 1}}},
      {"bytes between ranges", {{false, 0, 16}, {true, 77, small * 3}, {false, 16, 5}, {true, 77 + small * 3, 40}}},
      {"empty ranges", {{true, 50, 0}, {false, 0, 0}, {true, 50, 3}}},
      {"a range ending at the source's end", {{true, data.size() - small - 3, small + 3}}},
  };
  std::vector<uint8_t> memory(64);
  for (size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<uint8_t>(0xA0 + i);

  for (bool append : {false, true}) {  // O_APPEND output: the kernel copy is refused
    for (const auto& [name, pieces] : cases) {
      const std::string out = dir + "/out.bin";
      const int in = ::open(source.c_str(), O_RDONLY);
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | (append ? O_APPEND : 0), 0644);
      ASSERT_GE(in, 0);
      ASSERT_GE(fd, 0);
      std::vector<uint8_t> expect;
      {
        vr::OutputWriter w(fd);
        for (const Piece& p : pieces) {
          if (p.fromFile) {
            w.appendFrom(in, p.offset, p.size);
            expect.insert(expect.end(), data.begin() + p.offset, data.begin() + p.offset + p.size);
          } else {
            w.append(memory.data() + p.offset, p.size);
            expect.insert(expect.end(), memory.begin() + p.offset, memory.begin() + p.offset + p.size);
          }
          EXPECT_EQ(w.position(), expect.size()) << name;
        }
        EXPECT_TRUE(w.flush()) << name;
        EXPECT_FALSE(w.failed()) << name;
      }
      ::close(fd);
      ::close(in);
      EXPECT_TRUE(readAll(out) == expect) << name << (append ? " (append)" : "");
    }
  }
}

// A range that the source no longer holds (it shrank after its size was
// taken): the missing bytes are written as zeros and recorded, so that the
// output keeps its size and every later offset.
TEST(OutputWriter, ARangeTheSourceNoLongerHoldsIsWrittenAsZeros) {
  const std::string dir = vr::test::scratchDir("OutputWriterShrink");
  const std::string source = dir + "/source.bin", output = dir + "/out.bin";
  std::ofstream(source, std::ios::binary) << std::string(300000, 's');
  for (uint64_t size : {uint64_t{100}, uint64_t{200000}}) {  // buffered and kernel copy
    SCOPED_TRACE(size);
    const int in = ::open(source.c_str(), O_RDONLY);
    const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    vr::OutputWriter w(fd);
    vr::UnreadableRanges lost;
    w.setUnreadableRecord(&lost);
    w.appendFrom(in, 300000 - size / 2, size);
    const uint8_t byte = 1;
    w.append(&byte, 1);
    EXPECT_TRUE(w.flush());
    EXPECT_FALSE(w.failed());
    ::close(fd);
    ::close(in);
    std::ifstream f(output, std::ios::binary);
    const std::string got((std::istreambuf_iterator<char>(f)), {});
    EXPECT_EQ(got, std::string(size / 2, 's') + std::string(size / 2, '\0') + "\x01");
    EXPECT_EQ(lost.describe(), std::to_string(size / 2) + " bytes in 1 range: [300000, " +
                                   std::to_string(300000 + size / 2) + ")");
  }
}

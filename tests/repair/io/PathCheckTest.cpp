// The same-file rule both engines apply before they write: the repaired file
// must never replace the damaged file or the reference, under whatever name
// the output path gives them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "repair/io/PathCheck.h"
#include "support/MediaCheck.h"

namespace {

TEST(PathCheckTest, SameFileResolvesLinksAndSpellingsOnly) {
  const std::string dir = vr::test::scratchDir("PathCheckSameFile");
  const std::string file = dir + "/damaged.avi", other = dir + "/other.avi";
  std::ofstream(file) << "damaged";
  std::ofstream(other) << "damaged";  // same content, another file
  std::filesystem::create_directory(dir + "/sub");
  ASSERT_EQ(::link(file.c_str(), (dir + "/hard.avi").c_str()), 0);
  std::filesystem::create_symlink("damaged.avi", dir + "/soft.avi");
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);

  struct Case {
    const char* what;
    std::string path;
    bool same;
  } cases[] = {
      {"the path itself", file, true},
      {"another spelling", dir + "/sub/../damaged.avi", true},
      {"a hard link", dir + "/hard.avi", true},
      {"a symbolic link", dir + "/soft.avi", true},
      {"another file with the same bytes", other, false},
      {"a path where nothing is", dir + "/missing.avi", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vr::sameFile(c.path, file), c.same) << c.what;
    EXPECT_EQ(vr::sameFile(file, c.path), c.same) << c.what << " (other order)";
    EXPECT_EQ(vr::sameFile(fd, c.path), c.same) << c.what << " (open file)";
  }
  EXPECT_FALSE(vr::sameFile(dir + "/missing.avi", dir + "/missing.avi")) << "nothing is no file";
  EXPECT_FALSE(vr::sameFile(-1, file)) << "no open file";
  ::close(fd);
}

}  // namespace

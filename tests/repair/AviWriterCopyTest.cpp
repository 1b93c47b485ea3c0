// The AVI writer's two ways of copying chunks, in the kernel and through the
// read window, must give the same file byte for byte, on whole and on damaged
// recordings.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "repair/RepairFileAvi.h"
#include "support/MediaCheck.h"
#include "support/RecordingDelegate.h"
#include "tests/repair/AviTestSupport.h"

using vr::avitest::readAll;

namespace {

struct Outcome {
  std::vector<std::string> kinds;
  std::vector<uint8_t> bytes;
};

Outcome repair(const std::string& in, const std::string& out, bool kernelCopy) {
  vr::test::RecordingDelegate d;
  auto e = RepairFileAvi::init();
  e->setDelegate(&d);
  e->setKernelCopy(kernelCopy);
  e->retrieveAudioVideoSamplesForFileAtPath(in, out);
  return {d.kinds(), readAll(out)};
}

TEST(AviWriterCopyMedia, KernelCopyAndWindowCopyGiveTheSameFile) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  const std::string dir = vr::test::scratchDir("AviWriterCopy");
  for (const char* name : {"avi_ref.avi", "avi_long.avi", "avi_trunc.avi", "avi_zeroed.avi",
                           "avi_random.avi"}) {
    SCOPED_TRACE(name);
    const std::string in = vr::test::fixture(name);
    const Outcome kernel = repair(in, dir + "/kernel.avi", true);
    const Outcome windowed = repair(in, dir + "/window.avi", false);
    ASSERT_FALSE(kernel.kinds.empty());
    EXPECT_EQ(kernel.kinds.back(), "complete");
    EXPECT_EQ(kernel.kinds, windowed.kinds);
    EXPECT_TRUE(kernel.bytes == windowed.bytes);
  }
}

}  // namespace

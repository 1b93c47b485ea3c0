/*
 * Creates the output folder under the build directory if needed and returns its path.
 */
#include "tests/app/support/ControllerHarness.h"

namespace vr::test {

std::string testOutputDir() {
  const std::string dir = std::string(VR_BINARY_DIR) + "/test-output/app";
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace vr::test

#pragma once
// Test helpers for real media: where the generated fixtures are, and what
// ffprobe/ffmpeg say of a (repaired) file. ffmpeg is a test tool only.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vr::test {

struct MediaInfo {
  bool opened = false;          // ffprobe could read the container
  bool decodesCleanly = false;  // "ffmpeg -v error -i FILE -f null -" printed nothing and exited 0
  std::string decodeErrors;     // what ffmpeg printed
  int64_t videoFrames = -1;     // decoded video frames (-1 without a video stream)
  double duration = 0;          // container duration in seconds
  std::string videoCodec;       // "h264", "hevc", "mpeg4", ...
  std::string audioCodec;       // "aac", "pcm_s16le", ...
  int streams = 0;
};

// Path of a generated fixture (build tree), e.g. fixture("h264_aac_ref.mp4").
std::string fixture(const std::string& name);

// True when ffmpeg and ffprobe are installed.
bool haveFfmpeg();

// Runs ffprobe and a full decode of the file.
MediaInfo probeMedia(const std::string& path);

// A fresh scratch directory under the build tree, removed by nobody: tests
// write their outputs there.
std::string scratchDir(const std::string& testName);

// Runs a shell command, returns its exit status and collects stdout+stderr.
int runCommand(const std::string& command, std::string* output = nullptr);

// One packet of a file as ffprobe lists it: stream index, byte offset, size.
struct Packet {
  int stream;
  uint64_t pos, size;
};
std::vector<Packet> packets(const std::string& path);

// Of the packets of `stream` in `recording` that `intact` keeps (the damage
// left their bytes alone), how many the repaired file `out` holds byte for
// byte in its stream `outStream`, and how many there are.
struct Kept {
  int got = 0;
  int intact = 0;
};
Kept packetsKept(const std::string& recording, int stream, const std::function<bool(const Packet&)>& intact,
                 const std::string& out, int outStream);

// The lines that `ffmpeg -v error -i PATH -f null -` prints: decode errors.
int decodeErrorLines(const std::string& path);

// The number ffprobe gives for `field` ("duration", "start_time") of stream
// `stream` ("v:0", "a:0") of `path`; 0 where it gives none.
double streamField(const std::string& path, const char* stream, const char* field);

// The duration ffprobe gives stream `stream` of `path`, in seconds.
double streamSeconds(const std::string& path, const char* stream);

}  // namespace vr::test

// Skips the test when ffmpeg or the fixtures are missing, unless
// VR_REQUIRE_MEDIA=1, where that fails the test instead.
#define VR_REQUIRE_MEDIA_OR_SKIP()                                                  \
  do {                                                                              \
    if (!::vr::test::haveFfmpeg() ||                                                \
        !::vr::test::fileExists(::vr::test::fixture(".complete-v2"))) {             \
      if (::vr::test::mediaRequired()) {                                            \
        FAIL() << "ffmpeg/fixtures missing but VR_REQUIRE_MEDIA=1";                 \
      }                                                                             \
      GTEST_SKIP() << "ffmpeg or the generated fixtures are missing; media test skipped"; \
    }                                                                               \
  } while (0)

namespace vr::test {
bool mediaRequired();
bool fileExists(const std::string& path);
}  // namespace vr::test

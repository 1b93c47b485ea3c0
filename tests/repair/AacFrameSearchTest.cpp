// The AAC frame search: real raw AAC frames are found back to back with
// their exact sizes; zeros and random bytes give no frames in bounded time.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "repair/AacFrameSearch.h"
#include "repair/File.h"
#include "support/MediaCheck.h"

namespace {

// Runs the AAC frame search over files on disk and checks the offsets, sizes and number of frames
// it returns. Made-up bytes go through the helper here into a scratch file, which a BufferedReader
// must open before the search can read it. The media tests instead let ffmpeg write a stream's
// bare packets to a file and take ffprobe's packet list as the expected result. There the decoder
// configuration comes from the parsed MP4, elsewhere from a fixed two-byte array.
std::string writeBytes(const std::string& dir, const std::string& name, const std::vector<uint8_t>& b) {
  std::string path = dir + "/" + name;
  // The stream is a temporary that is destroyed at the end of this statement, so the bytes are
  // flushed and the file is closed before the caller opens the path.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                              static_cast<std::streamsize>(b.size()));
  return path;
}

// AAC-LC, 44.1 kHz, two channels.
const uint8_t kStereoConfig[] = {0x12, 0x10};

}  // namespace

TEST(AacFrameSearch, ZerosAndRandomBytesGiveNoFrames) {
  const std::string dir = vr::test::scratchDir("AacFrameSearch");
  std::vector<uint8_t> random(65536);
  // The fixed seed makes every run search the same bytes; with a varying one, a chance match could
  // fail the test now and then.
  std::mt19937 gen(20261219);
  for (auto& b : random) b = static_cast<uint8_t>(gen());
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {{"zeros", std::vector<uint8_t>(65536, 0)}, {"random", random}};
  for (const auto& c : cases) {
    vr::BufferedReader reader;
    ASSERT_TRUE(reader.open(writeBytes(dir, c.name, c.bytes)));
    // Started after the file is written and opened, so that only the search counts against the
    // limit.
    const auto start = std::chrono::steady_clock::now();
    auto frames = vr::findAacFrames(reader, 0, c.bytes.size(), kStereoConfig);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(frames.empty()) << c.name << ": " << frames.size();
    EXPECT_LT(seconds, 10.0) << c.name;
  }
}

TEST(AacFrameSearch, EmptyRegionAndShortConfigGiveNoFrames) {
  const std::string dir = vr::test::scratchDir("AacFrameSearchEdges");
  vr::BufferedReader reader;
  ASSERT_TRUE(reader.open(writeBytes(dir, "x", std::vector<uint8_t>(100, 0x21))));
  EXPECT_TRUE(vr::findAacFrames(reader, 0, 0, kStereoConfig).empty());
  // An AAC configuration starts with 5 bits of object type and 4 of frequency index: 0x12 gives
  // type 2 and then ends one bit short of the index.
  const uint8_t one[] = {0x12};
  EXPECT_TRUE(vr::findAacFrames(reader, 0, 100, std::span<const uint8_t>(one, 1)).empty());
  EXPECT_TRUE(vr::findAacFrames(reader, 0, 100, {}).empty());
}

TEST(AacFrameSearchMedia, BackToBackFramesOfARealStreamMatchFfprobesPackets) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  const std::string dir = vr::test::scratchDir("AacFrameSearchMedia");
  const std::string ref = vr::test::fixture("h264_aac_ref.mp4");
  const std::string raw = dir + "/audio.raw";
  // The data muxer writes the copied packets without ADTS headers or gaps, so a frame's offset is
  // the sum of the sizes before it.
  ASSERT_EQ(vr::test::runCommand("ffmpeg -nostdin -v error -y -i '" + ref + "' -map 0:a -c copy -f data '" + raw + "'"),
            0);
  std::string out;
  ASSERT_EQ(vr::test::runCommand("ffprobe -v error -select_streams a:0 -show_entries packet=size -of csv=p=0 '" +
                                     ref + "'",
                                 &out),
            0);
  std::vector<uint64_t> sizes;
  std::istringstream in(out);
  // Blank lines are skipped because std::stoull throws on an empty string.
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) sizes.push_back(std::stoull(line));
  ASSERT_GT(sizes.size(), 50u);

  auto reference = File::parseFileAtPath(ref);
  ASSERT_TRUE(reference->moov());
  vr::BufferedReader reader;
  ASSERT_TRUE(reader.open(raw));
  // A little garbage in front: passed over until the first frame.
  auto frames = vr::findAacFrames(reader, 0, reader.size(), reference->decoderSpecificInfo());
  // Must stop the test on a mismatch, since the loop below indexes frames by the positions in
  // sizes.
  ASSERT_EQ(frames.size(), sizes.size());
  // Packets of 300 and 200 bytes, for example, must be found at 0 and 300, and a third at 500.
  uint64_t at = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(frames[i]->sampleOffset, at) << i;
    EXPECT_EQ(frames[i]->sampleSize, sizes[i]) << i;
    EXPECT_EQ(frames[i]->sampleType, Sample::kAAC);
    at += sizes[i];
  }
  // The same frames behind bytes that are no frame start.
  std::vector<uint8_t> shifted(7, 0x00);
  // Nine bytes now precede the first real frame.
  shifted.insert(shifted.end(), {0xFF, 0x13});
  std::ifstream rawIn(raw, std::ios::binary);
  shifted.insert(shifted.end(), std::istreambuf_iterator<char>(rawIn), {});
  vr::BufferedReader reader2;
  ASSERT_TRUE(reader2.open(writeBytes(dir, "shifted.raw", shifted)));
  auto again = vr::findAacFrames(reader2, 0, reader2.size(), reference->decoderSpecificInfo());
  // One frame may be missing, as the bytes in front can cost the first one. With over 50 packets
  // this also ensures that back() below has an element.
  ASSERT_GE(again.size(), sizes.size() - 1);
  // Ending exactly at the end of the file shows that the search got back in step with the real
  // frames.
  EXPECT_EQ(again.back()->sampleOffset + again.back()->sampleSize, shifted.size());
}

TEST(AacFrameSearchMedia, MonoFramesThatStartWithAZeroByteAreFound) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  // A mono frame starts with a single channel element of tag 0: its first
  // byte is 0x00 or 0x01.
  const std::string dir = vr::test::scratchDir("AacFrameSearchMono");
  const std::string mp4 = dir + "/mono.mp4";
  const std::string raw = dir + "/mono.raw";
  // The && lets one exit status cover both the encoding and the extraction.
  ASSERT_EQ(vr::test::runCommand("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 "
                                 "-c:a aac -b:a 64k -ac 1 '" + mp4 + "' && ffmpeg -nostdin -v error -y -i '" + mp4 +
                                 "' -map 0:a -c copy -f data '" + raw + "'"),
            0);
  std::string out;
  ASSERT_EQ(vr::test::runCommand("ffprobe -v error -select_streams a:0 -show_entries packet=size -of csv=p=0 '" + mp4 +
                                     "'",
                                 &out),
            0);
  size_t packets = 0;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) packets += !line.empty();
  auto reference = File::parseFileAtPath(mp4);
  ASSERT_TRUE(reference->moov());
  vr::BufferedReader reader;
  ASSERT_TRUE(reader.open(raw));
  auto frames = vr::findAacFrames(reader, 0, reader.size(), reference->decoderSpecificInfo());
  // A search that passed over zero bytes as padding would lose the frames starting with 0x00 and
  // come out short here.
  EXPECT_EQ(frames.size(), packets);
}

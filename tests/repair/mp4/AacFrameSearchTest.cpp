// The AAC frame search: real raw AAC frames are found back to back with
// their exact sizes; zeros and random bytes give no frames in bounded time.

#include <gtest/gtest.h>
#include <neaacdec.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <span>
#include <sstream>

#include "ScanFakes.h"
#include "repair/mp4/AacFrameSearch.h"
#include "repair/mp4/RepairFile.h"
#include "repair/mp4/File.h"
#include "support/MediaCheck.h"

namespace {

std::string writeBytes(const std::string& dir, const std::string& name, const std::vector<uint8_t>& b) {
  std::string path = dir + "/" + name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                              static_cast<std::streamsize>(b.size()));
  return path;
}

// The raw AAC frames of a recording's audio track, back to back, written
// into `dir`; empty when ffmpeg fails.
std::string rawAudioOf(const std::string& recording, const std::string& dir) {
  const std::string raw = dir + "/audio.raw";
  const int rc = vr::test::runCommand("ffmpeg -nostdin -v error -y -i '" + recording +
                                      "' -map 0:a -c copy -f data '" + raw + "'");
  return rc == 0 ? raw : std::string();
}

// The sizes of the audio packets of a recording, as ffprobe lists them;
// empty when ffprobe fails.
std::vector<uint64_t> audioPacketSizes(const std::string& recording) {
  std::string out;
  if (vr::test::runCommand("ffprobe -v error -select_streams a:0 -show_entries packet=size -of csv=p=0 '" +
                               recording + "'",
                           &out) != 0)
    return {};
  std::vector<uint64_t> sizes;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) sizes.push_back(std::stoull(line));
  return sizes;
}

// AAC-LC, 44.1 kHz, two channels.
const uint8_t kStereoConfig[] = {0x12, 0x10};

// The AAC track of the reference fixture as raw frames back to back: their
// bytes, the reference's AudioSpecificConfig (valid while `reference`
// lives) and the frames a search of the whole stream finds.
struct FixtureAudio {
  std::shared_ptr<File> reference;
  std::span<const uint8_t> config;
  std::string raw;
  std::vector<uint8_t> bytes;
  SampleList frames;
  // The bytes of frames first to last.
  std::vector<uint8_t> of(size_t first, size_t last) const {
    return std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(frames[first]->sampleOffset),
                                bytes.begin() + static_cast<std::ptrdiff_t>(frames[last]->sampleOffset +
                                                                           frames[last]->sampleSize));
  }
};

// The raw frames `raw` of `recording`'s AAC track, with the recording's
// AudioSpecificConfig and the frames a search of the whole stream finds.
void loadRawAudio(const std::string& recording, const std::string& raw, FixtureAudio* a) {
  a->raw = raw;
  a->reference = File::parseFileAtPath(recording);
  ASSERT_TRUE(a->reference->moov());
  a->config = a->reference->decoderSpecificInfo();
  std::ifstream in(raw, std::ios::binary);
  a->bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  vr::BufferedReader whole;
  ASSERT_TRUE(whole.open(raw));
  a->frames = vr::findAacFrames(whole, 0, whole.size(), a->config);
}

void loadFixtureAudio(const std::string& dir, FixtureAudio* a) {
  const std::string ref = vr::test::fixture("h264_aac_ref.mp4");
  const std::string raw = rawAudioOf(ref, dir);
  ASSERT_FALSE(raw.empty());
  ASSERT_NO_FATAL_FAILURE(loadRawAudio(ref, raw, a));
  ASSERT_GE(a->config.size(), 2u);
  ASSERT_GT(a->frames.size(), 50u);
}

}  // namespace

TEST(AacFrameSearch, ZerosAndRandomBytesGiveNoFrames) {
  const std::string dir = vr::test::scratchDir("AacFrameSearch");
  std::vector<uint8_t> random(65536);
  std::mt19937 gen(20261219);
  for (auto& b : random) b = static_cast<uint8_t>(gen());
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {{"zeros", std::vector<uint8_t>(65536, 0)}, {"random", random}};
  for (const auto& c : cases) {
    vr::BufferedReader reader;
    ASSERT_TRUE(reader.open(writeBytes(dir, c.name, c.bytes)));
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
  const uint8_t one[] = {0x12};
  EXPECT_TRUE(vr::findAacFrames(reader, 0, 100, std::span<const uint8_t>(one, 1)).empty());
  EXPECT_TRUE(vr::findAacFrames(reader, 0, 100, {}).empty());
}

TEST(AacFrameSearchMedia, BackToBackFramesOfARealStreamMatchFfprobesPackets) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  const std::string dir = vr::test::scratchDir("AacFrameSearchMedia");
  const std::string ref = vr::test::fixture("h264_aac_ref.mp4");
  const std::string raw = rawAudioOf(ref, dir);
  ASSERT_FALSE(raw.empty());
  const std::vector<uint64_t> sizes = audioPacketSizes(ref);
  ASSERT_GT(sizes.size(), 50u);

  auto reference = File::parseFileAtPath(ref);
  ASSERT_TRUE(reference->moov());
  vr::BufferedReader reader;
  ASSERT_TRUE(reader.open(raw));
  // A little garbage in front: passed over until the first frame.
  auto frames = vr::findAacFrames(reader, 0, reader.size(), reference->decoderSpecificInfo());
  ASSERT_EQ(frames.size(), sizes.size());
  uint64_t at = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(frames[i]->sampleOffset, at) << i;
    EXPECT_EQ(frames[i]->sampleSize, sizes[i]) << i;
    EXPECT_EQ(frames[i]->sampleType, Sample::kAAC);
    at += sizes[i];
  }
  // The same frames behind bytes that are no frame start.
  std::vector<uint8_t> shifted(7, 0x00);
  shifted.insert(shifted.end(), {0xFF, 0x13});
  std::ifstream rawIn(raw, std::ios::binary);
  shifted.insert(shifted.end(), std::istreambuf_iterator<char>(rawIn), {});
  vr::BufferedReader reader2;
  ASSERT_TRUE(reader2.open(writeBytes(dir, "shifted.raw", shifted)));
  auto again = vr::findAacFrames(reader2, 0, reader2.size(), reference->decoderSpecificInfo());
  ASSERT_GE(again.size(), sizes.size() - 1);
  EXPECT_EQ(again.back()->sampleOffset + again.back()->sampleSize, shifted.size());
}

// A frame damaged by one bit can leave the decoder's element layout at odds
// with the stream's (a three-channel stream: a single channel element, then
// a channel pair): the decoder that tried it refuses every real frame after
// it with error 21 (channel configuration change). The search then starts a
// fresh decoder with the old one's configuration and finds every frame. The
// damaged copies are those that do poison a decoder so, found with the
// decoder itself.
TEST(AacFrameSearchMedia, ChannelChangeErrorRebuildsTheDecoder) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  const std::string dir = vr::test::scratchDir("AacFrameSearchRebuild");
  const std::string mp4 = dir + "/three.mp4";
  ASSERT_EQ(vr::test::runCommand("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 "
                                 "-af aformat=channel_layouts=3.0 -c:a aac -b:a 192k '" + mp4 + "'"),
            0);
  const std::string raw = rawAudioOf(mp4, dir);
  ASSERT_FALSE(raw.empty());
  FixtureAudio a;
  ASSERT_NO_FATAL_FAILURE(loadRawAudio(mp4, raw, &a));
  const auto asc = a.config;
  ASSERT_GE(asc.size(), 2u);
  ASSERT_EQ((asc[1] >> 3) & 0x0F, 3) << "a three-channel configuration";
  const auto& audio = a.bytes;
  const auto& expected = a.frames;
  ASSERT_GT(expected.size(), 50u);
  ASSERT_EQ(expected.back()->sampleOffset + expected.back()->sampleSize, audio.size());

  // Whether a fresh decoder that tried `poison` refuses the real frame 2.
  auto poisons = [&](std::vector<uint8_t> poison) {
    NeAACDecHandle h = NeAACDecOpen();
    unsigned long rate = 0;
    unsigned char channels = 0;
    std::vector<uint8_t> config(asc.begin(), asc.begin() + 2);
    bool refused = false;
    if (NeAACDecInit2(h, config.data(), 2, &rate, &channels) == 0) {
      NeAACDecFrameInfo info;
      NeAACDecDecode(h, &info, poison.data(), static_cast<unsigned long>(poison.size()));
      std::vector<uint8_t> next(audio.begin() + static_cast<std::ptrdiff_t>(expected[2]->sampleOffset),
                                audio.begin() + static_cast<std::ptrdiff_t>(expected[2]->sampleOffset +
                                                                           expected[2]->sampleSize));
      NeAACDecDecode(h, &info, next.data(), static_cast<unsigned long>(next.size()));
      refused = info.error == 21;
    }
    NeAACDecClose(h);
    return refused;
  };
  const std::vector<uint8_t> frame1(audio.begin() + static_cast<std::ptrdiff_t>(expected[1]->sampleOffset),
                                    audio.begin() + static_cast<std::ptrdiff_t>(expected[1]->sampleOffset +
                                                                               expected[1]->sampleSize));
  // Frames 2 on, behind a damaged copy of frame 1.
  const std::vector<uint8_t> rest(audio.begin() + static_cast<std::ptrdiff_t>(expected[2]->sampleOffset), audio.end());
  int tried = 0;
  for (size_t bit = 3; bit < frame1.size() * 8 && tried < 40; ++bit) {
    std::vector<uint8_t> poison = frame1;
    poison[bit / 8] ^= static_cast<uint8_t>(0x80u >> (bit % 8));
    if (!poisons(poison)) continue;
    ++tried;
    SCOPED_TRACE(bit);
    std::vector<uint8_t> region = poison;
    region.insert(region.end(), rest.begin(), rest.end());
    vr::BufferedReader reader;
    ASSERT_TRUE(reader.open(writeBytes(dir, "poisoned.raw", region)));
    const auto frames = vr::findAacFrames(reader, 0, reader.size(), asc);
    // Every real frame from frame 2 on, at its place behind the poison.
    ASSERT_GE(frames.size(), expected.size() - 2);
    const size_t skip = frames.size() - (expected.size() - 2);
    for (size_t i = 2; i < expected.size(); ++i) {
      EXPECT_EQ(frames[skip + i - 2]->sampleOffset, expected[i]->sampleOffset - expected[2]->sampleOffset + poison.size());
      EXPECT_EQ(frames[skip + i - 2]->sampleSize, expected[i]->sampleSize);
    }
  }
  EXPECT_GT(tried, 0) << "no one-bit change of frame 1 poisons a decoder";
}

// The scan searches the bytes before the first video run once for AAC (the
// damaged file may start with audio), and puts what it finds first: the
// first audio chunk, ahead of the first video chunk.
TEST(AacFrameSearchMedia, AudioBeforeTheFirstVideoRunIsFound) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  const std::string dir = vr::test::scratchDir("AacFrameSearchHead");
  FixtureAudio a;
  ASSERT_NO_FATAL_FAILURE(loadFixtureAudio(dir, &a));
  const auto& all = a.frames;
  // Frames 1 to 10 in front of the first run, 11 to 20 between the runs.
  const auto head = a.of(1, 10);
  const auto gap = a.of(11, 20);
  using scanfake::avc;
  const auto run = scanfake::join({avc(5, 200, 7, 0, 0), avc(1, 120, 5, 1, 0), avc(1, 120, 5, 2, 0)});
  const auto damaged = scanfake::join({head, run, gap, run});

  auto engine = RepairFile::init();
  engine->setNaluValidator(scanfake::validate);
  vr::ScanParameters p;
  p.audioCodec = 1002;
  p.audioSpecificConfig = a.config;
  ASSERT_TRUE(engine->scanDamagedFileAtPath(writeBytes(dir, "damaged.bin", damaged), p));

  ASSERT_EQ(engine->sampleArray.size(), 4u);  // head audio, video, gap audio, video
  const auto& first = engine->sampleArray[0];
  ASSERT_EQ(first.size(), 10u);
  uint64_t at = 0;
  for (size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i]->sampleType, Sample::kAAC);
    EXPECT_EQ(first[i]->sampleOffset, at) << i;
    EXPECT_EQ(first[i]->sampleSize, all[1 + i]->sampleSize) << i;
    at += first[i]->sampleSize;
  }
  EXPECT_EQ(engine->sampleArray[1][0]->sampleOffset, head.size());
  ASSERT_EQ(engine->sampleArray[2].size(), 10u);
  EXPECT_EQ(engine->sampleArray[2][0]->sampleOffset, head.size() + run.size());
  EXPECT_EQ(engine->audioSampleArray.size(), 20u);
  ASSERT_EQ(engine->audioRequest->stscEntries.size(), 1u);
  EXPECT_EQ(engine->audioRequest->stscEntries[0].samplesPerChunk, 10u);
}

TEST(AacFrameSearchMedia, MonoFramesThatStartWithAZeroByteAreFound) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  // A mono frame starts with a single channel element of tag 0: its first
  // byte is 0x00 or 0x01.
  const std::string dir = vr::test::scratchDir("AacFrameSearchMono");
  const std::string mp4 = dir + "/mono.mp4";
  const std::string raw = dir + "/mono.raw";
  ASSERT_EQ(vr::test::runCommand("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 "
                                 "-c:a aac -b:a 64k -ac 1 '" + mp4 + "' && ffmpeg -nostdin -v error -y -i '" + mp4 +
                                 "' -map 0:a -c copy -f data '" + raw + "'"),
            0);
  const size_t packets = audioPacketSizes(mp4).size();
  ASSERT_GT(packets, 0u);
  auto reference = File::parseFileAtPath(mp4);
  ASSERT_TRUE(reference->moov());
  vr::BufferedReader reader;
  ASSERT_TRUE(reader.open(raw));
  auto frames = vr::findAacFrames(reader, 0, reader.size(), reference->decoderSpecificInfo());
  EXPECT_EQ(frames.size(), packets);
}

TEST(AacFrameSearchMedia, AKeptDecoderFindsWhatFreshDecodersFind) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  const std::string dir = vr::test::scratchDir("AacFrameSearchKept");
  FixtureAudio a;
  ASSERT_NO_FATAL_FAILURE(loadFixtureAudio(dir, &a));
  const auto config = a.config;
  const std::vector<uint8_t>& audio = a.bytes;
  const auto& all = a.frames;
  auto end = [&](size_t i) { return all[i]->sampleOffset + all[i]->sampleSize; };

  // Gaps as a scan meets them, one after the other: whole frames, frames
  // behind garbage, a last frame cut short, zeros, garbage alone, a gap that
  // starts inside a frame, and whole frames again.
  std::mt19937 gen(3);
  auto random = [&](size_t n) {
    std::vector<uint8_t> b(n);
    for (auto& x : b) x = static_cast<uint8_t>(gen());
    return b;
  };
  auto frames = [&](size_t first, size_t last) {
    return std::vector<uint8_t>(audio.begin() + long(all[first]->sampleOffset), audio.begin() + long(end(last)));
  };
  std::vector<std::vector<uint8_t>> gaps;
  gaps.push_back(frames(0, 2));
  gaps.push_back(frames(3, 3));
  {
    auto g = random(300);
    auto f = frames(4, 6);
    g.insert(g.end(), f.begin(), f.end());
    gaps.push_back(g);
  }
  gaps.push_back(frames(7, 8));
  {
    auto g = frames(9, 11);
    g.resize(g.size() - 3);
    gaps.push_back(g);
  }
  gaps.push_back(frames(12, 13));
  gaps.push_back(std::vector<uint8_t>(500, 0));
  gaps.push_back(frames(14, 16));
  gaps.push_back(random(2000));
  gaps.push_back(frames(17, 18));
  {
    auto g = frames(19, 22);
    gaps.push_back(std::vector<uint8_t>(g.begin() + 5, g.end()));
  }
  for (size_t i = 23; i + 1 < all.size(); i += 2) gaps.push_back(frames(i, i + 1));

  std::vector<uint8_t> file;
  std::vector<std::pair<uint64_t, uint64_t>> regions;
  for (const auto& g : gaps) {
    regions.push_back({file.size(), g.size()});
    file.insert(file.end(), g.begin(), g.end());
  }
  vr::BufferedReader reader;
  ASSERT_TRUE(reader.open(writeBytes(dir, "gaps.raw", file)));
  vr::AacDecoderCache cache;
  size_t found = 0;
  for (size_t i = 0; i < regions.size(); ++i) {
    const auto fresh = vr::findAacFrames(reader, regions[i].first, regions[i].second, config);
    const auto kept = vr::findAacFrames(reader, regions[i].first, regions[i].second, config, &cache);
    ASSERT_EQ(kept.size(), fresh.size()) << "gap " << i;
    for (size_t k = 0; k < fresh.size(); ++k) {
      EXPECT_EQ(kept[k]->sampleOffset, fresh[k]->sampleOffset) << "gap " << i << " frame " << k;
      EXPECT_EQ(kept[k]->sampleSize, fresh[k]->sampleSize) << "gap " << i << " frame " << k;
    }
    found += fresh.size();
  }
  EXPECT_GT(found, all.size() / 2);
  // After a gap of whole frames the decoder is kept; after garbage it is not.
  vr::findAacFrames(reader, regions[0].first, regions[0].second, config, &cache);
  unsigned char channels = 0;
  void* d = cache.take(config.data(), &channels);
  EXPECT_NE(d, nullptr);
  EXPECT_EQ(channels, 2);
  if (d) cache.put(d, config.data(), channels);
  vr::findAacFrames(reader, regions[8].first, regions[8].second, config, &cache);
  EXPECT_EQ(cache.take(config.data(), &channels), nullptr);
}

namespace {

// A raw AAC recording of `seconds` made by ffmpeg at the given rate and
// channel count: the mp4 (for its AudioSpecificConfig) and its frames back
// to back.
struct RawRecording {
  std::string mp4, raw;
};
RawRecording recordAac(const std::string& dir, int rate, int channels, double seconds = 3) {
  const std::string stem = dir + "/aac_" + std::to_string(rate) + "_" + std::to_string(channels);
  RawRecording r{stem + ".mp4", stem + ".raw"};
  const int rc = vr::test::runCommand(
      "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(rate) +
      ":duration=" + std::to_string(seconds) + " -c:a aac -b:a 64k -ac " + std::to_string(channels) + " '" + r.mp4 +
      "' && ffmpeg -nostdin -v error -y -i '" + r.mp4 + "' -map 0:a -c copy -f data '" + r.raw + "'");
  if (rc != 0) return {};
  return r;
}

// recordAac's recording loaded as FixtureAudio, with more than 40 frames.
void loadRecording(const std::string& dir, int rate, int channels, FixtureAudio* a) {
  const auto rec = recordAac(dir, rate, channels);
  ASSERT_FALSE(rec.raw.empty());
  ASSERT_NO_FATAL_FAILURE(loadRawAudio(rec.mp4, rec.raw, a));
  ASSERT_GT(a->frames.size(), 40u);
}

std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> b(n);
  std::mt19937 gen(seed);
  for (auto& x : b) x = static_cast<uint8_t>(gen());
  return b;
}

}  // namespace

// Random bytes in front of real audio: the positions that decode part way
// leave the decoder refusing later frames (errors 21 and 23), and a bounded
// number of fresh decoders still finds every frame behind them, for mono and
// stereo, with and without band replication.
TEST(AacFrameSearchMedia, FramesBehindRandomBytesAreAllFound) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  const std::string dir = vr::test::scratchDir("AacFrameSearchBehindRandom");
  struct Case {
    int rate, channels;
  } cases[] = {{44100, 2}, {48000, 1}, {32000, 1}, {22050, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels");
    FixtureAudio a;
    ASSERT_NO_FATAL_FAILURE(loadRecording(dir, c.rate, c.channels, &a));
    const auto asc = a.config;
    const auto& audio = a.bytes;
    const auto& clean = a.frames;

    // [1 MiB random][audio][256 KiB random][audio]
    std::vector<uint8_t> region = randomBytes(1 << 20, 7);
    const uint64_t first = region.size();
    region.insert(region.end(), audio.begin(), audio.end());
    const auto more = randomBytes(256 << 10, 8);
    region.insert(region.end(), more.begin(), more.end());
    const uint64_t second = region.size();
    region.insert(region.end(), audio.begin(), audio.end());
    vr::BufferedReader reader;
    ASSERT_TRUE(reader.open(writeBytes(dir, "behind-random.raw", region)));
    const auto frames = vr::findAacFrames(reader, 0, reader.size(), asc);
    size_t real = 0, other = 0;
    for (const auto& f : frames) {
      const bool inAudio = (f->sampleOffset >= first && f->sampleOffset < first + audio.size()) ||
                           f->sampleOffset >= second;
      ++(inAudio ? real : other);
    }
    EXPECT_GE(real, 2 * clean.size()) << "frames of both copies";
    EXPECT_EQ(other, 0u) << "frames in the random bytes";
  }
}

// The search asks keepGoing at least every 64 KiB of a region, and a false
// answer ends it at once with no frames; positions that cannot start a
// frame are passed over without decoding, whatever the region.
TEST(AacFrameSearch, KeepGoingIsAskedThroughoutAndEndsTheSearch) {
  const std::string dir = vr::test::scratchDir("AacFrameSearchPoll");
  const auto bytes = randomBytes(4 << 20, 11);
  vr::BufferedReader reader;
  ASSERT_TRUE(reader.open(writeBytes(dir, "random", bytes)));
  int calls = 0;
  vr::AacSearchOptions options;
  options.keepGoing = [&] {
    ++calls;
    return true;
  };
  EXPECT_TRUE(vr::findAacFrames(reader, 0, bytes.size(), kStereoConfig, nullptr, options).empty());
  EXPECT_GE(calls, static_cast<int>(bytes.size() / (64 << 10)));
  calls = 0;
  options.keepGoing = [&] { return ++calls < 3; };
  EXPECT_TRUE(vr::findAacFrames(reader, 0, bytes.size(), kStereoConfig, nullptr, options).empty());
  EXPECT_EQ(calls, 3);
}

// Runs of one repeated byte (fill patterns) start no frame: every position
// in them would look alike, and decoding each one made such a region cost
// a decode per byte. The frames on both sides are still found.
TEST(AacFrameSearchMedia, RunsOfARepeatedByteCostNoDecodesAndKeepTheFramesAround) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  const std::string dir = vr::test::scratchDir("AacFrameSearchRepeated");
  FixtureAudio a;
  ASSERT_NO_FATAL_FAILURE(loadRecording(dir, 44100, 2, &a));
  const auto asc = a.config;
  const auto& audio = a.bytes;
  const auto& clean = a.frames;
  // 0x95 and 0x85 start a data stream element, which the first look at a
  // position steps over; 0xFF is a failing disk's fill.
  for (const uint8_t fill : {uint8_t{0x95}, uint8_t{0x85}, uint8_t{0xFF}}) {
    SCOPED_TRACE(static_cast<int>(fill));
    // [audio][256 KiB of one byte][audio]
    std::vector<uint8_t> region = audio;
    region.insert(region.end(), 256 << 10, fill);
    const uint64_t second = region.size();
    region.insert(region.end(), audio.begin(), audio.end());
    vr::BufferedReader reader;
    ASSERT_TRUE(reader.open(writeBytes(dir, "repeated.raw", region)));
    // keepGoing is asked every 64 KiB of positions and every 64 decodes:
    // its count bounds the decodes made.
    int calls = 0;
    vr::AacSearchOptions options;
    options.keepGoing = [&] {
      ++calls;
      return true;
    };
    const auto frames = vr::findAacFrames(reader, 0, reader.size(), asc, nullptr, options);
    size_t before = 0, after = 0, inside = 0;
    for (const auto& f : frames) {
      if (f->sampleOffset + f->sampleSize <= audio.size()) ++before;
      else if (f->sampleOffset >= second) ++after;
      else ++inside;
    }
    EXPECT_EQ(before, clean.size());
    // The last bytes of the run are looked at one by one, as any bytes in
    // front of a frame: where they decode as a frame that runs into the
    // first real one, the chain finds its step again a frame or two later.
    EXPECT_GE(after + 2, clean.size());
    EXPECT_LE(inside, 1u);
    // Both copies of the audio make about 2 x clean / 64 polls; decoding
    // every position of the run would add 4,096.
    EXPECT_LT(calls, static_cast<int>(2 * clean.size() / 64 + 16));
  }
}

// From the region's first byte on, frame after frame, up to the first
// position that is none: the frames behind the last video run.
TEST(AacFrameSearchMedia, AChainFromTheStartEndsAtTheFirstNonFrame) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  const std::string dir = vr::test::scratchDir("AacFrameSearchChain");
  const std::string ref = vr::test::fixture("h264_aac_ref.mp4");
  const std::string raw = rawAudioOf(ref, dir);
  ASSERT_FALSE(raw.empty());
  auto reference = File::parseFileAtPath(ref);
  ASSERT_TRUE(reference->moov());
  const auto asc = reference->decoderSpecificInfo();
  std::ifstream rawIn(raw, std::ios::binary);
  const std::vector<uint8_t> audio{std::istreambuf_iterator<char>(rawIn), {}};
  vr::BufferedReader whole;
  ASSERT_TRUE(whole.open(raw));
  const auto all = vr::findAacFrames(whole, 0, whole.size(), asc);
  ASSERT_GT(all.size(), 30u);
  // Frames 1 to 20, a movie atom's header, frames 21 on.
  const auto at = [&](size_t i) { return audio.begin() + static_cast<std::ptrdiff_t>(all[i]->sampleOffset); };
  std::vector<uint8_t> region(at(1), at(21));
  const std::vector<uint8_t> moov{0x00, 0x00, 0x10, 0x00, 'm', 'o', 'o', 'v'};
  region.insert(region.end(), moov.begin(), moov.end());
  region.insert(region.end(), at(21), audio.end());
  vr::BufferedReader reader;
  ASSERT_TRUE(reader.open(writeBytes(dir, "chain.raw", region)));
  vr::AacSearchOptions chain;
  chain.chainFromStart = true;
  const auto frames = vr::findAacFrames(reader, 0, reader.size(), asc, nullptr, chain);
  ASSERT_EQ(frames.size(), 20u);
  uint64_t offset = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i]->sampleOffset, offset) << i;
    EXPECT_EQ(frames[i]->sampleSize, all[1 + i]->sampleSize) << i;
    offset += frames[i]->sampleSize;
  }
  // Behind a byte that starts no frame: nothing.
  EXPECT_TRUE(vr::findAacFrames(reader, 1, reader.size() - 1, asc, nullptr, chain).empty());
}

// A frame may hold 6,144 bits per channel: 5.1 and 7.1 streams at high
// rates have frames far larger than 1 KiB, and so do stereo streams at
// 384 kb/s. Every one is found with its exact size.
TEST(AacFrameSearchMedia, FramesUpToTheLargestTheChannelsAllowAreFound) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  const std::string dir = vr::test::scratchDir("AacFrameSearchLarge");
  struct Case {
    int channels;
    const char* layout;
    const char* rate;
  } cases[] = {{2, "stereo", "384k"}, {6, "5.1", "384k"}, {6, "5.1", "768k"}, {8, "7.1", "640k"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout);
    std::string graph;
    for (int i = 0; i < c.channels; ++i)
      graph += "anoisesrc=sample_rate=48000:amplitude=0.3:seed=" + std::to_string(i + 1) + ":duration=3[c" +
               std::to_string(i) + "];";
    for (int i = 0; i < c.channels; ++i) graph += "[c" + std::to_string(i) + "]";
    graph += "amerge=inputs=" + std::to_string(c.channels) + ",aformat=channel_layouts=" + c.layout;
    const std::string stem = dir + "/" + c.layout + "_" + c.rate;
    const std::string mp4 = stem + ".mp4", raw = stem + ".raw";
    ASSERT_EQ(vr::test::runCommand("ffmpeg -nostdin -v error -y -f lavfi -i '" + graph + "' -c:a aac -b:a " + c.rate +
                                   " '" + mp4 + "' && ffmpeg -nostdin -v error -y -i '" + mp4 +
                                   "' -map 0:a -c copy -f data '" + raw + "'"),
              0);
    const std::vector<uint64_t> sizes = audioPacketSizes(mp4);
    ASSERT_GT(std::count_if(sizes.begin(), sizes.end(), [](uint64_t s) { return s > 1024; }), 20);
    SCOPED_TRACE("largest frame " + std::to_string(*std::max_element(sizes.begin(), sizes.end())));
    FixtureAudio a;
    ASSERT_NO_FATAL_FAILURE(loadRawAudio(mp4, raw, &a));
    ASSERT_EQ(a.frames.size(), sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i) ASSERT_EQ(a.frames[i]->sampleSize, sizes[i]) << "frame " << i;
    // Behind random bytes as well.
    std::vector<uint8_t> region = randomBytes(64 << 10, 5);
    region.insert(region.end(), a.bytes.begin(), a.bytes.end());
    vr::BufferedReader reader;
    ASSERT_TRUE(reader.open(writeBytes(dir, "behind-random.raw", region)));
    size_t real = 0;
    for (const auto& f : vr::findAacFrames(reader, 0, reader.size(), a.config)) real += f->sampleOffset >= (64u << 10);
    EXPECT_GE(real + 2, sizes.size());
  }
}

// Behind a damaged region the bytes in front of the first intact frame
// (the rest of a picture whose start the damage took) may read as a data
// stream element whose count ends right where that frame starts: with the
// frame behind it they decode as one frame, which took the real frame's
// place. The first frame behind such bytes is found with its own start and
// size; a frame that the chain in front of it (or the region's start)
// vouches for keeps its leading elements.
TEST(AacFrameSearchMedia, TheFirstFrameBehindBytesThatReadAsLeadingElementsKeepsItsStart) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  const std::string dir = vr::test::scratchDir("AacFrameSearchLeadingElements");
  // The elements in front of the frame, the last byte of which ends where
  // the frame starts (the count fields are set to reach it).
  struct Lead {
    const char* name;
    std::vector<uint8_t> (*bytes)();
  } leads[] = {
      // A data stream element (id 4, tag 8, byte-aligned) of 109 bytes.
      {"data stream", [] {
         std::vector<uint8_t> b = randomBytes(111, 3);
         b[0] = 0x91, b[1] = 109;
         return b;
       }},
      // One whose count escapes (255 + 40 bytes).
      {"escaped data stream", [] {
         std::vector<uint8_t> b = randomBytes(3 + 295, 4);
         b[0] = 0x97, b[1] = 255, b[2] = 40;
         return b;
       }},
      // Two: 2 + 30 bytes (not aligned, tag 0), 2 + 50 bytes.
      {"two data streams", [] {
         std::vector<uint8_t> b = randomBytes(84, 5);
         b[0] = 0x80, b[1] = 30, b[32] = 0x83, b[33] = 50;
         return b;
       }},
  };
  struct Stream {
    int rate, channels;
  } streams[] = {{32000, 1}, {44100, 2}};
  for (const auto& s : streams) {
    FixtureAudio a;
    ASSERT_NO_FATAL_FAILURE(loadRecording(dir, s.rate, s.channels, &a));
    // (Frames 1-10: the first frame starts with a fill element of its own.)
    const auto some = a.of(1, 10);
    for (const auto& l : leads) {
      SCOPED_TRACE(std::to_string(s.rate) + " Hz, " + std::to_string(s.channels) + " channels, " + l.name);
      const std::vector<uint8_t> lead = l.bytes();
      // [64 KiB of 0xFF, as a failing disk reads][lead][frames][lead][frames],
      // and the lead with the frames behind it at the region's start:
      // [lead][frames].
      std::vector<uint8_t> region(64 << 10, 0xFF);
      region.insert(region.end(), lead.begin(), lead.end());
      const uint64_t first = region.size();
      region.insert(region.end(), some.begin(), some.end());
      const uint64_t joined = region.size();
      region.insert(region.end(), lead.begin(), lead.end());
      region.insert(region.end(), some.begin(), some.end());
      const uint64_t atStart = region.size();
      region.insert(region.end(), lead.begin(), lead.end());
      region.insert(region.end(), some.begin(), some.end());
      vr::BufferedReader reader;
      ASSERT_TRUE(reader.open(writeBytes(dir, "leading.raw", region)));
      // The leading elements must make a frame with the frame behind them.
      const auto whole = vr::findAacFrames(reader, atStart, region.size() - atStart, a.config);
      ASSERT_EQ(whole.size(), 10u);
      EXPECT_EQ(whole[0]->sampleOffset, atStart) << "the region's start vouches for the frame";
      EXPECT_EQ(whole[0]->sampleSize, lead.size() + a.frames[1]->sampleSize);

      const auto frames = vr::findAacFrames(reader, 0, atStart, a.config);
      ASSERT_EQ(frames.size(), 20u);
      for (size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(frames[i]->sampleOffset, first + a.frames[i + 1]->sampleOffset - a.frames[1]->sampleOffset)
            << "frame " << i;
        EXPECT_EQ(frames[i]->sampleSize, a.frames[i + 1]->sampleSize) << "frame " << i;
      }
      EXPECT_EQ(frames[10]->sampleOffset, joined) << "the chain in front vouches for the frame";
      EXPECT_EQ(frames[10]->sampleSize, lead.size() + a.frames[1]->sampleSize);
    }
  }
}

// The frames of a further audio track between this track's link them into
// a chain. Random bytes leave the further track's decoder refusing its own
// frames as well (error 23 or 21): behind them, the frames of both tracks
// are still found.
TEST(AacFrameSearchMedia, FurtherTrackFramesBehindRandomBytesStillLinkTheChain) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  const std::string dir = vr::test::scratchDir("AacFrameSearchFurtherBehindRandom");
  const auto main = recordAac(dir, 44100, 2), further = recordAac(dir, 44100, 1);
  ASSERT_FALSE(main.raw.empty());
  ASSERT_FALSE(further.raw.empty());
  FixtureAudio m, f;
  ASSERT_NO_FATAL_FAILURE(loadRawAudio(main.mp4, main.raw, &m));
  ASSERT_NO_FATAL_FAILURE(loadRawAudio(further.mp4, further.raw, &f));
  const size_t n = std::min<size_t>(40, std::min(m.frames.size(), f.frames.size()));
  // [1 MiB random][main 1][further 1][main 2][further 2]... (Each track's
  // first frame starts with a fill element of its own.)
  std::vector<uint8_t> region = randomBytes(1 << 20, 21);
  std::vector<uint64_t> starts;
  for (size_t i = 1; i < n; ++i) {
    starts.push_back(region.size());
    const auto a = m.of(i, i), b = f.of(i, i);
    region.insert(region.end(), a.begin(), a.end());
    region.insert(region.end(), b.begin(), b.end());
  }
  vr::BufferedReader reader;
  ASSERT_TRUE(reader.open(writeBytes(dir, "two-tracks.raw", region)));
  vr::AacSearchOptions options;
  options.otherTracks = {f.config};
  uint64_t end = 0;
  options.chainEnd = &end;
  const auto frames = vr::findAacFrames(reader, 0, region.size(), m.config, nullptr, options);
  std::vector<uint64_t> found;
  for (const auto& x : frames) found.push_back(x->sampleOffset);
  EXPECT_EQ(found, starts);
  EXPECT_EQ(end, region.size());
}

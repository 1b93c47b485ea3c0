// The AVI engine on real recordings made with ffmpeg (MPEG-4 Part 2 video with
// PCM or MP3 audio, a second audio stream, 4K MJPEG with frames over 10 MB,
// video without audio): damaged copies are repaired, and the result must be
// structurally sound, decode without errors, and hold exactly the chunks that
// the damage left whole, byte for byte.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <tuple>

#include "repair/RepairError.h"
#include "repair/avi/RepairFileAvi.h"
#include "support/MediaCheck.h"
#include "support/RecordingDelegate.h"
#include "tests/repair/avi/AviTestSupport.h"

using vr::avitest::readAll;
using vr::avitest::writeAll;
using vr::test::RecordingDelegate;

namespace {

constexpr double kFps = 25.0;

std::string quote(const std::string& s) { return "'" + s + "'"; }

// A recording of ffmpeg's test pattern at 25 frames a second and a tone,
// made with the given codec options; ffmpeg's exit status.
int record(const std::string& path, const std::string& size, int seconds, int tone, int sampleRate,
           const std::string& codecs) {
  const std::string d = std::to_string(seconds);
  return vr::test::runCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + size +
                              ":rate=25:duration=" + d + " -f lavfi -i sine=frequency=" + std::to_string(tone) +
                              ":sample_rate=" + std::to_string(sampleRate) + ":duration=" + d + " " + codecs +
                              " -shortest " + quote(path));
}

// Packet hashes of one stream ("v" or "a:0"), as ffmpeg demuxes them.
std::vector<std::string> packetHashes(const std::string& path, const char* stream) {
  std::string out;
  vr::test::runCommand("ffmpeg -nostdin -v error -i " + quote(path) + " -map 0:" + stream +
                           " -c copy -f framemd5 - 2>/dev/null",
                       &out);
  std::vector<std::string> hashes;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto comma = line.rfind(',');
    if (comma != std::string::npos) hashes.push_back(line.substr(comma + 1));
  }
  return hashes;
}

// True when `part` appears in `whole` in order (packets may be missing, none
// may be new or changed).
bool isSubsequence(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
  size_t j = 0;
  for (const auto& h : part) {
    while (j < whole.size() && whole[j] != h) ++j;
    if (j == whole.size()) return false;
    ++j;
  }
  return true;
}

struct Damage {
  uint64_t from, to;  // [from, to) of the original's bytes
};

// What the repair must recover from a damaged copy of `original`: every
// video and first-audio chunk of the original that the damage left whole and
// whose successor's code is whole and right after it, or that the end of the
// damaged file follows, or zeros that run to it (a wiped index), in each case
// after at most two pad or stray bytes (the chunk scan's look-ahead).
struct Expected {
  uint64_t videoTotal = 0, videoLost = 0;
  uint64_t audioTotal = 0;
  uint64_t video = 0, audio = 0;
};

// A code that may follow a chunk in the recordings here (at most three
// streams).
bool mayFollow(const std::string& c) {
  if (c.size() != 4) return false;
  const bool stream = c[0] == '0' && c[1] >= '0' && c[1] <= '2';
  if (stream) return c.substr(2) == "dc" || c.substr(2) == "db" || c.substr(2) == "wb";
  return c == "JUNK" || c == "LIST" || c == "idx1" || c == "RIFF" || c == "ix00" || c == "ix01" || c == "ix02";
}

// Where the zeros at the end of a file begin (its size when it ends in
// another byte).
uint64_t zeroTailStart(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  uint64_t at = std::filesystem::file_size(path);
  std::vector<char> piece(64 * 1024);
  while (at > 0) {
    const uint64_t n = std::min<uint64_t>(piece.size(), at);
    f.seekg(std::streamoff(at - n));
    f.read(piece.data(), std::streamsize(n));
    for (uint64_t i = n; i > 0; --i)
      if (piece[i - 1] != 0) return at - n + i;
    at -= n;
  }
  return 0;
}

Expected expectedChunks(const std::vector<uint8_t>& original, uint64_t damagedSize, uint64_t zeroTail,
                        const std::vector<Damage>& damage) {
  auto whole = [&](uint64_t from, uint64_t to) {
    if (to > damagedSize) return false;
    for (const auto& d : damage)
      if (from < d.to && d.from < to) return false;
    return true;
  };
  auto isVideo = [](const std::string& c) { return c == "00dc" || c == "00db"; };
  Expected e;
  const auto chunks = vr::avitest::walkMovi(original);
  for (size_t i = 0; i < chunks.size(); ++i) {
    const auto& c = chunks[i];
    const bool video = isVideo(c.code), audio = c.code == "01wb";
    // An empty chunk (a dropped frame) holds nothing to recover.
    if ((!video && !audio) || c.size == 0) continue;
    const uint64_t end = c.offset + 8 + c.size;
    const bool intact = whole(c.offset, end);
    if (video) {
      ++e.videoTotal;
      if (!intact) ++e.videoLost;
    } else {
      ++e.audioTotal;
    }
    // After the list's last chunk comes what follows the list (idx1).
    const uint64_t next = i + 1 < chunks.size() ? chunks[i + 1].offset : end + (c.size & 1);
    const std::string nextCode = vr::avitest::code(original, next);
    bool confirmed = (end <= damagedSize && (damagedSize - end <= 2 || end + 2 >= zeroTail)) ||
                     (mayFollow(nextCode) && next - end <= 2 && whole(next, next + 4));
    if (intact && confirmed) ++(video ? e.video : e.audio);
  }
  return e;
}

struct Variant {
  std::string name;
  std::string original;
  std::string damaged;
  std::vector<Damage> damage;
  std::string audioCodec;  // "" for a recording without audio
  std::string videoCodec = "mpeg4";
  std::string videoTag = "FMP4";
};

// The table row of one repair: what was lost and what came back.
std::string row(const Variant& v, const Expected& e, int64_t decoded) {
  std::ostringstream s;
  s << v.name << ": original " << e.videoTotal << " frames, lost to damage " << e.videoLost
    << ", decoded " << decoded << ", difference "
    << int64_t(e.videoTotal - e.videoLost) - decoded;
  return s.str();
}

void repairAndCheck(const Variant& v, const std::string& outDir) {
  SCOPED_TRACE(v.name);
  const std::vector<uint8_t> original = readAll(v.original);
  const uint64_t damagedSize = std::filesystem::file_size(v.damaged);
  const Expected e = expectedChunks(original, damagedSize, zeroTailStart(v.damaged), v.damage);
  const uint64_t before = vr::avitest::fileHash(v.damaged);

  const std::string out = outDir + "/" + v.name + "_repaired.avi";
  RecordingDelegate d;
  auto engine = RepairFileAvi::init();
  engine->setDelegate(&d);
  ASSERT_TRUE(engine->fileValidityCheckAtPath(v.damaged));
  engine->retrieveAudioVideoSamplesForFileAtPath(v.damaged, out);
  ASSERT_EQ(d.kinds().back(), "complete") << "error " << d.errorCode();
  EXPECT_EQ(d.count("error"), 0);
  EXPECT_EQ(d.attribute("video"), v.videoTag);
  EXPECT_EQ(d.attribute("track"), v.audioCodec.empty() ? "1" : "2");
  // An undamaged recording comes back whole, its last chunk included.
  if (v.damaged == v.original) {
    EXPECT_EQ(e.video, e.videoTotal);
    EXPECT_EQ(e.audio, e.audioTotal);
  }
  EXPECT_EQ(vr::avitest::fileHash(v.damaged), before) << "the damaged file changed";

  // Structure: sizes add up and every index entry points at its chunk.
  vr::avitest::ByteSource bytes(out);
  vr::avitest::RepairedSummary s;
  ASSERT_EQ(vr::avitest::checkRepairedStructure(bytes, &s), "");
  EXPECT_EQ(s.videoEntries, e.video);
  EXPECT_EQ(s.audioEntries, e.audio);

  // Decoding: clean, every recovered frame, the right codecs and duration.
  const vr::test::MediaInfo info = vr::test::probeMedia(out);
  ASSERT_TRUE(info.opened);
  EXPECT_TRUE(info.decodesCleanly) << info.decodeErrors;
  EXPECT_EQ(info.streams, v.audioCodec.empty() ? 1 : 2);
  EXPECT_EQ(info.videoCodec, v.videoCodec);
  EXPECT_EQ(info.audioCodec, v.audioCodec);
  EXPECT_EQ(info.videoFrames, int64_t(e.video));
  EXPECT_GE(info.videoFrames, int64_t(e.videoTotal - e.videoLost) - 1)
      << "more frames lost than the damage explains";
  EXPECT_NEAR(info.duration, double(e.video) / kFps, 0.25);

  // Content: the recovered packets are the original's, in order.
  const auto origVideo = packetHashes(v.original, "v");
  const bool sound = !v.audioCodec.empty();
  const auto origAudio = sound ? packetHashes(v.original, "a:0") : std::vector<std::string>{};
  const auto video = packetHashes(out, "v");
  const auto audio = sound ? packetHashes(out, "a:0") : std::vector<std::string>{};
  EXPECT_EQ(video.size(), e.video);
  EXPECT_EQ(audio.size(), e.audio);
  EXPECT_TRUE(isSubsequence(video, origVideo)) << "video packets differ from the original's";
  EXPECT_TRUE(isSubsequence(audio, origAudio)) << "audio packets differ from the original's";

  std::cout << "[ AVI repair ] " << row(v, e, info.videoFrames) << "\n";
}

// Damaged copies made here, the way tools/make-fixtures.sh makes its own.
std::vector<uint8_t> truncated(const std::vector<uint8_t>& f) {
  return std::vector<uint8_t>(f.begin(), f.begin() + long(f.size() * 3 / 4));
}
std::vector<uint8_t> overwritten(std::vector<uint8_t> f, bool random) {
  uint32_t x = 12345;
  for (size_t i = f.size() * 2 / 5; i < f.size() * 2 / 5 + 65536 && i < f.size(); ++i) {
    x = x * 1103515245u + 12345u;
    f[i] = random ? uint8_t(x >> 16) : 0;
  }
  return f;
}
Damage overwrittenRange(uint64_t size) { return {size * 2 / 5, size * 2 / 5 + 65536}; }

uint64_t idx1Offset(const std::vector<uint8_t>& f) {
  uint64_t pos = 12;
  while (pos + 8 <= f.size()) {
    if (vr::avitest::code(f, pos) == "idx1") return pos;
    const uint32_t size = vr::avitest::rd32(f, pos + 4);
    pos += 8 + size + (size & 1);
  }
  return f.size();
}

// The recording itself and copies of it damaged four ways, made in `dir`: cut
// at 3/4, 64 KiB of random bytes or of zeros at 2/5, its index wiped.
std::vector<Variant> damagedCopies(const std::string& dir, const std::string& name, const std::string& original,
                                   const Variant& codecs) {
  const std::vector<uint8_t> orig = readAll(original);
  std::vector<uint8_t> noIdx = orig;
  const uint64_t idx1 = idx1Offset(orig);
  EXPECT_LT(idx1, orig.size());
  std::fill(noIdx.begin() + long(idx1), noIdx.end(), 0);
  const std::string base = dir + "/" + name;
  writeAll(base + "_trunc.avi", truncated(orig));
  writeAll(base + "_random.avi", overwritten(orig, true));
  writeAll(base + "_zeroed.avi", overwritten(orig, false));
  writeAll(base + "_noidx.avi", noIdx);
  const Damage hole = overwrittenRange(orig.size());
  std::vector<Variant> out;
  for (const auto& [what, path, damage] : std::vector<std::tuple<std::string, std::string, std::vector<Damage>>>{
           {"intact", original, {}},
           {"truncated_75", base + "_trunc.avi", {}},
           {"random_region", base + "_random.avi", {hole}},
           {"zeroed_region", base + "_zeroed.avi", {hole}},
           {"idx1_zeroed", base + "_noidx.avi", {{idx1, orig.size()}}}}) {
    Variant v = codecs;
    v.name = name + "_" + what;
    v.original = original;
    v.damaged = path;
    v.damage = damage;
    out.push_back(v);
  }
  return out;
}

}  // namespace

TEST(AviRepairMedia, RepairsDamagedPcmRecordings) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  const std::string dir = vr::test::scratchDir("AviRepairMediaPcm");
  const std::string original = vr::test::fixture("avi_long.avi");
  const std::vector<uint8_t> orig = readAll(original);
  const uint64_t size = orig.size();

  // idx1 zeroed to the end of the file.
  std::vector<uint8_t> noIdx = orig;
  const uint64_t idx1 = idx1Offset(orig);
  ASSERT_LT(idx1, size);
  std::fill(noIdx.begin() + long(idx1), noIdx.end(), 0);
  writeAll(dir + "/idx1_zeroed.avi", noIdx);
  // RIFF and movi sizes broken.
  std::vector<uint8_t> sizes = orig;
  vr::le::write32(sizes.data() + 4, 0xFFFFFFF0u);
  const auto movi = vr::avitest::walkMovi(orig);
  ASSERT_FALSE(movi.empty());
  vr::le::write32(sizes.data() + movi.front().offset - 8, 0);
  writeAll(dir + "/sizes_broken.avi", sizes);

  const std::vector<Variant> variants = {
      {"intact", original, original, {}, "pcm_s16le"},
      {"truncated_75", original, vr::test::fixture("avi_trunc.avi"), {}, "pcm_s16le"},
      {"zeroed_region", original, vr::test::fixture("avi_zeroed.avi"), {overwrittenRange(size)},
       "pcm_s16le"},
      {"random_region", original, vr::test::fixture("avi_random.avi"), {overwrittenRange(size)},
       "pcm_s16le"},
      {"idx1_zeroed", original, dir + "/idx1_zeroed.avi", {{idx1, size}}, "pcm_s16le"},
      {"sizes_broken", original, dir + "/sizes_broken.avi", {{4, 8}}, "pcm_s16le"},
  };
  for (const auto& v : variants) repairAndCheck(v, dir);
}

TEST(AviRepairMedia, RepairsDamagedMp3Recordings) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  const std::string dir = vr::test::scratchDir("AviRepairMediaMp3");
  const std::string original = dir + "/mp3_long.avi";
  ASSERT_EQ(record(original, "320x240", 6, 440, 44100, "-c:v mpeg4 -b:v 2M -g 25 -c:a libmp3lame -b:a 128k -ac 2"), 0);
  ASSERT_GT(std::filesystem::file_size(original), 524288u);
  Variant codecs;
  codecs.audioCodec = "mp3";
  for (const auto& v : damagedCopies(dir, "mp3", original, codecs)) repairAndCheck(v, dir);
}

// A second audio stream (MP3 next to PCM): its chunks lie between those of
// the video and the first audio stream, which come back whole; the MP3
// stream is left out.
TEST(AviRepairMedia, RepairsRecordingsWithASecondAudioStream) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  const std::string dir = vr::test::scratchDir("AviRepairMediaThird");
  const std::string original = dir + "/three.avi";
  ASSERT_EQ(vr::test::runCommand(
                "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=10 "
                "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=10 "
                "-f lavfi -i sine=frequency=660:sample_rate=48000:duration=10 -map 0:v -map 1:a -map 2:a "
                "-c:v mpeg4 -b:v 2M -g 25 -c:a:0 pcm_s16le -c:a:1 libmp3lame -b:a:1 128k -shortest " +
                quote(original)),
            0);
  Variant codecs;
  codecs.audioCodec = "pcm_s16le";
  std::vector<Variant> variants = damagedCopies(dir, "three", original, codecs);
  // The main header's stream count zeroed: the third stream's header lies
  // past where the header analysis stops, and still counts.
  std::vector<uint8_t> noCount = readAll(original);
  ASSERT_EQ(vr::avitest::rd32(noCount, 56), 3u);
  vr::le::write32(noCount.data() + 56, 0);
  writeAll(dir + "/three_nocount.avi", noCount);
  Variant v = codecs;
  v.name = "three_streams_zeroed";
  v.original = original;
  v.damaged = dir + "/three_nocount.avi";
  v.damage = {{56, 60}};
  variants.push_back(v);
  for (const auto& variant : variants) repairAndCheck(variant, dir);
}

// 4K MJPEG at the highest quality of a noisy scene: every frame is over
// 10 MB, above the scan's fixed bound, and must come back.
TEST(AviRepairMedia, RepairsFramesOverTenMegabytes) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  const std::string dir = vr::test::scratchDir("AviRepairMediaLarge");
  const std::string original = dir + "/mjpeg4k.avi";
  ASSERT_EQ(vr::test::runCommand(
                "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=3840x2160:rate=25:duration=0.4,"
                "noise=alls=60:allf=t -f lavfi -i sine=frequency=440:sample_rate=44100:duration=0.4 "
                "-c:v mjpeg -q:v 1 -pix_fmt yuvj444p -c:a pcm_s16le -shortest " + quote(original)),
            0);
  for (const auto& c : vr::avitest::walkMovi(readAll(original)))
    if (c.code == "00dc") {
      ASSERT_GT(c.size, 10000000u) << "a frame of " << c.size << " bytes";
    }
  Variant codecs;
  codecs.audioCodec = "pcm_s16le";
  codecs.videoCodec = "mjpeg";
  codecs.videoTag = "MJPG";
  for (const auto& v : damagedCopies(dir, "mjpeg4k", original, codecs)) repairAndCheck(v, dir);
}

// A recording without audio (a screen capture) is repaired with its video
// stream alone.
TEST(AviRepairMedia, RepairsVideoOnlyRecordings) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  const std::string dir = vr::test::scratchDir("AviRepairMediaVideoOnly");
  const std::string original = dir + "/video_only.avi";
  ASSERT_EQ(vr::test::runCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=8 "
                                 "-c:v mpeg4 -b:v 2M -g 25 -an " + quote(original)),
            0);
  for (const auto& v : damagedCopies(dir, "video_only", original, Variant{})) repairAndCheck(v, dir);
}

TEST(AviRepairMedia, FilesTheEngineCannotRepairGiveError107) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  const std::string dir = vr::test::scratchDir("AviRepairMedia107");
  const std::string src = "-f lavfi -i testsrc2=size=320x240:rate=25:duration=3 ";
  const std::string audio = "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=3 ";
  const std::string ff = "ffmpeg -nostdin -v error -y ";
  // Uncompressed RGB: no codec in the stream header or the format.
  ASSERT_EQ(vr::test::runCommand(ff + src + audio +
                                 "-c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le -shortest " +
                                 quote(dir + "/unknown_codec.avi")),
            0);
  std::vector<uint8_t> small = readAll(vr::test::fixture("avi_long.avi"));
  small.resize(524288);
  writeAll(dir + "/small.avi", small);

  // Each error says which test of the header analysis failed.
  const std::pair<const char*, const char*> cases[] = {
      {"unknown_codec.avi",
       "the video stream header names no codec (fccHandler 0); the video stream format names no codec "
       "(biCompression 0)"},
      {"small.avi", "the file holds 524288 bytes; a file to repair holds more than 524288"},
  };
  for (const auto& [name, detail] : cases) {
    SCOPED_TRACE(name);
    const std::string in = dir + "/" + name;
    ASSERT_GT(std::filesystem::file_size(in), 0u);
    const uint64_t before = vr::avitest::fileHash(in);
    RecordingDelegate d;
    auto engine = RepairFileAvi::init();
    engine->setDelegate(&d);
    EXPECT_TRUE(engine->fileValidityCheckAtPath(in));
    const std::string out = dir + "/out.avi";
    engine->retrieveAudioVideoSamplesForFileAtPath(in, out);
    EXPECT_EQ(d.kinds().back(), "error");
    EXPECT_EQ(d.errorCode(), vr::kCanNotRepairFile);
    EXPECT_EQ(d.errorDetail(), detail);
    EXPECT_EQ(d.count("complete"), 0);
    EXPECT_FALSE(vr::test::fileExists(out));
    EXPECT_EQ(vr::avitest::fileHash(in), before);
  }
}

// More than 1 GiB (ffmpeg writes it as OpenDML with a second RIFF 'AVIX'):
// the repaired file's 64-bit index offsets point past 1 GiB correctly.
TEST(AviRepairMediaSlow, RepairsAFileOverOneGiB) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  const std::string dir = vr::test::scratchDir("AviRepairMediaSlow");
  const std::string in = dir + "/big.avi";
  const std::string out = dir + "/big_repaired.avi";
  ASSERT_EQ(vr::test::runCommand(
                "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=380 "
                "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=380 -c:v rawvideo "
                "-pix_fmt yuv420p -c:a pcm_s16le -ac 2 -shortest " + quote(in)),
            0);
  ASSERT_GT(std::filesystem::file_size(in), uint64_t(1) << 30);
  std::string frames;
  vr::test::runCommand("ffprobe -v error -select_streams v:0 -count_packets -show_entries "
                       "stream=nb_read_packets -of default=nokey=1:noprint_wrappers=1 " + quote(in),
                       &frames);
  const int64_t originalFrames = std::atoll(frames.c_str());
  ASSERT_GT(originalFrames, 9000);

  RecordingDelegate d;
  auto engine = RepairFileAvi::init();
  engine->setDelegate(&d);
  engine->retrieveAudioVideoSamplesForFileAtPath(in, out);
  ASSERT_EQ(d.kinds().back(), "complete") << "error " << d.errorCode();

  vr::avitest::ByteSource bytes(out);
  ASSERT_GT(bytes.size(), uint64_t(1) << 30);
  vr::avitest::RepairedSummary s;
  ASSERT_EQ(vr::avitest::checkRepairedStructure(bytes, &s), "");
  EXPECT_GT(engine->baseoffsetforaudio, uint64_t(1) << 30);
  EXPECT_GT(s.audioChunkOffsets.back(), uint64_t(1) << 30);
  // Every chunk comes back, the last one of each RIFF part's 'movi' list too.
  EXPECT_EQ(int64_t(s.videoEntries), originalFrames);

  const vr::test::MediaInfo info = vr::test::probeMedia(out);
  EXPECT_TRUE(info.decodesCleanly) << info.decodeErrors;
  EXPECT_EQ(info.videoFrames, int64_t(s.videoEntries));
  EXPECT_EQ(info.audioCodec, "pcm_s16le");
  EXPECT_NEAR(info.duration, double(s.videoEntries) / kFps, 0.25);
  std::cout << "[ AVI repair ] over 1 GiB: original " << originalFrames << " frames, decoded "
            << info.videoFrames << "\n";

  std::filesystem::remove(in);
  std::filesystem::remove(out);
}

// Past 4 GiB of real chunks: a short recording's chunks repeated in a file on
// disk after its header. The repaired file keeps the format's 32-bit sizes,
// so it takes the chunks up to the last one that fits below 4 GiB, whole and
// in order, and the tool says how many chunks and bytes it left out.
TEST(AviRepairMediaSlow, LeavesOutTheChunksPastFourGiB) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  const std::string dir = vr::test::scratchDir("AviRepairMediaSlow4GiB");
  // The input and the repaired file take about 8.6 GB between them.
  if (std::filesystem::space(dir).available < (uint64_t(10) << 30))
    GTEST_SKIP() << "needs 10 GiB of free disk space in " << dir;
  const std::string small = dir + "/small.avi", in = dir + "/big.avi", out = dir + "/big_repaired.avi";
  struct Cleanup {
    std::string a, b;
    ~Cleanup() {
      std::filesystem::remove(a);
      std::filesystem::remove(b);
    }
  } cleanup{in, out};
  ASSERT_EQ(record(small, "640x360", 4, 330, 48000, "-c:v mpeg4 -b:v 16M -g 25 -c:a pcm_s16le -ac 2"), 0);
  const std::vector<uint8_t> rec = readAll(small);
  const auto movi = vr::avitest::walkMovi(rec);
  ASSERT_GT(movi.size(), 150u);
  // The header up to the 'movi' list's code, then the video and audio chunks
  // (with their pad bytes) over and over, to 4 GiB and 200 MiB.
  std::vector<uint8_t> body;
  std::vector<uint32_t> sizes;  // of the chunks of one round, in order
  for (const auto& c : movi) {
    if (c.code != "00dc" && c.code != "00db" && c.code != "01wb") continue;
    const uint64_t len = 8 + c.size + (c.size & 1);
    body.insert(body.end(), rec.begin() + long(c.offset), rec.begin() + long(c.offset + len));
    sizes.push_back(c.size);
  }
  const uint64_t headerLen = movi.front().offset;
  const uint64_t target = (uint64_t(1) << 32) + (uint64_t(200) << 20);
  const uint64_t rounds = (target - headerLen) / body.size() + 1;
  {
    FILE* f = std::fopen(in.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(rec.data(), 1, headerLen, f), headerLen);
    for (uint64_t r = 0; r < rounds; ++r) ASSERT_EQ(std::fwrite(body.data(), 1, body.size(), f), body.size());
    ASSERT_EQ(std::fclose(f), 0);
  }
  ASSERT_GT(std::filesystem::file_size(in), target);

  std::string said;
  const int rc = vr::test::runCommand(quote(VR_REPAIR_FILE_TOOL) + " " + quote(in) + " " + quote(out), &said);
  ASSERT_EQ(rc, 0) << said.substr(said.size() > 2000 ? said.size() - 2000 : 0);

  // What must have been taken: every chunk (the end of the file follows the
  // last), up to the first one that no longer fits below 4 GiB.
  vr::avitest::ByteSource bytes(out);
  const uint64_t vs = bytes.u32(168), as = bytes.u32(304 + vs);
  const uint64_t total = rounds * sizes.size();
  uint64_t fileSize = 436 + vs + as, kept = 0;
  while (kept < total && fileSize + sizes[kept % sizes.size()] + 16 < (uint64_t(1) << 32))
    fileSize += sizes[kept++ % sizes.size()] + 16;
  ASSERT_LT(kept, total);
  uint64_t leftBytes = 0;
  for (uint64_t k = kept; k < total; ++k) leftBytes += sizes[k % sizes.size()] + 8;
  EXPECT_EQ(bytes.size(), fileSize);
  EXPECT_NE(said.find("left out: " + std::to_string(total - kept) + " chunks (" + std::to_string(leftBytes) +
                      " bytes) past the 4 GiB limit"),
            std::string::npos)
      << said.substr(said.size() > 2000 ? said.size() - 2000 : 0);
  EXPECT_NE(said.find("AVI scan: " + std::to_string(total - kept) + " chunks (" + std::to_string(leftBytes) +
                      " bytes) left out"),
            std::string::npos);

  vr::avitest::RepairedSummary s;
  ASSERT_EQ(vr::avitest::checkRepairedStructure(bytes, &s), "");
  EXPECT_EQ(s.videoEntries + s.audioEntries, kept);
  EXPECT_GT(s.audioChunkOffsets.back(), uint64_t(4000) << 20);
  // Every video packet is there, and the start and the end decode cleanly
  // (the end lies past 4,000 MiB, through the 64-bit index offsets).
  std::string packets;
  vr::test::runCommand("ffprobe -v error -select_streams v:0 -count_packets -show_entries "
                       "stream=nb_read_packets -of default=nokey=1:noprint_wrappers=1 " + quote(out) +
                           " 2>/dev/null",
                       &packets);
  EXPECT_EQ(std::atoll(packets.c_str()), int64_t(s.videoEntries));
  // The recording's keyframes come every 25 frames, one second, in every
  // round: the end is decoded from the last keyframe but two.
  uint64_t videoPerRound = 0;
  for (const auto& c : movi) videoPerRound += c.code == "00dc" || c.code == "00db";
  ASSERT_EQ(videoPerRound % 25, 0u);
  const uint64_t lastSeconds = s.videoEntries / 25 - 2;
  for (const uint64_t from : {uint64_t(0), lastSeconds}) {
    std::string errors;
    const int drc = vr::test::runCommand("ffmpeg -nostdin -v error -ss " + std::to_string(from) + " -i " +
                                             quote(out) + " -t 2 -f null - 2>&1",
                                         &errors);
    EXPECT_EQ(drc, 0);
    EXPECT_EQ(errors, "") << "decoding from " << from << " s";
  }
  std::cout << "[ AVI repair ] past 4 GiB: input " << std::filesystem::file_size(in) << " bytes, "
            << total << " chunks; kept " << kept << " (" << fileSize << " bytes), left out " << total - kept
            << " (" << leftBytes << " bytes)\n";
}

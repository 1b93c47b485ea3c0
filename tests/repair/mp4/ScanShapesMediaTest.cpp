// Shapes of high-quality cameras and phones that the scan must bring back
// whole: pictures larger than the fixed unit bound in one slice, video whose
// random-access pictures are all lost, and further tracks between the
// samples (a second video track, timed text and timecode). Each recording is
// repaired against another recording of the same settings (another scene,
// another tone, another length) after a cut, a random hole, zeros or the
// loss of only its movie atom; the repaired file must hold the intact
// samples byte for byte and decode without errors.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "Mp4RepairCheck.h"
#include "media/ByteOrder.h"
#include "repair/mp4/RepairFile.h"
#include "support/FileBytes.h"
#include "support/MediaCheck.h"
#include "support/RecordingDelegate.h"

using vr::test::Packet;
using vr::test::RecordingDelegate;

namespace {

std::string quote(const std::string& s) { return "'" + s + "'"; }

// Runs ffmpeg with `args` writing `path`.
std::string ffmpeg(const std::string& args, const std::string& path) {
  std::string out;
  EXPECT_EQ(vr::test::runCommand("ffmpeg -nostdin -v error -y " + args + " " + quote(path), &out), 0) << out;
  return path;
}

// The damage done to a recording; the byte ranges it leaves intact.
struct Damage {
  const char* name;
  // Returns the damaged bytes and sets [from, to) to the bytes it destroyed
  // (to: the end of the recording for a cut).
  std::vector<uint8_t> (*apply)(const std::vector<uint8_t>& rec, uint64_t& from, uint64_t& to);
};

std::vector<uint8_t> cut70(const std::vector<uint8_t>& rec, uint64_t& from, uint64_t& to) {
  from = rec.size() * 7 / 10;
  to = rec.size();
  return {rec.begin(), rec.begin() + static_cast<long>(from)};
}

// Only the movie atom lost: its bytes are zeros, every sample is intact.
std::vector<uint8_t> moovLost(const std::vector<uint8_t>& rec, uint64_t& from, uint64_t& to) {
  std::vector<uint8_t> b = rec;
  from = to = 0;
  for (uint64_t p = 0; p + 8 <= b.size();) {
    uint64_t size = vr::be::read32(&b[p]);
    if (size == 1 && p + 16 <= b.size()) size = vr::be::read64(&b[p + 8]);
    if (size == 0) size = b.size() - p;
    if (size < 8 || size > b.size() - p) break;
    if (vr::be::read32(&b[p + 4]) == vr::be::fourcc("moov")) {
      std::fill(b.begin() + static_cast<long>(p), b.begin() + static_cast<long>(p + size), 0);
      return b;
    }
    p += size;
  }
  ADD_FAILURE() << "the recording has no movie atom";
  return b;
}

// 1 MiB of random bytes from 40 % on.
std::vector<uint8_t> randomHole(const std::vector<uint8_t>& rec, uint64_t& from, uint64_t& to) {
  std::vector<uint8_t> b = rec;
  from = rec.size() * 2 / 5;
  to = std::min<uint64_t>(rec.size(), from + (1 << 20));
  std::mt19937 rng(28);
  for (uint64_t i = from; i < to; ++i) b[i] = static_cast<uint8_t>(rng());
  return b;
}

// 512 KiB of zeros from the middle on.
std::vector<uint8_t> zeros(const std::vector<uint8_t>& rec, uint64_t& from, uint64_t& to) {
  std::vector<uint8_t> b = rec;
  from = rec.size() / 2;
  to = std::min<uint64_t>(rec.size(), from + (512 << 10));
  std::fill(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(to), 0);
  return b;
}

// Random bytes from inside a main picture to inside the second video
// track's picture right behind it (where the test puts them): that turn's
// second picture is lost, the audio behind it is intact.
uint64_t turnHoleFrom = 0, turnHoleTo = 0;
std::vector<uint8_t> turnHole(const std::vector<uint8_t>& rec, uint64_t& from, uint64_t& to) {
  std::vector<uint8_t> b = rec;
  from = std::min<uint64_t>(turnHoleFrom, rec.size());
  to = std::min<uint64_t>(turnHoleTo, rec.size());
  std::mt19937 rng(28);
  for (uint64_t i = from; i < to; ++i) b[i] = static_cast<uint8_t>(rng());
  return b;
}

const Damage kCut{"cut", cut70};
const Damage kMoovLost{"moov_lost", moovLost};
const Damage kRandom{"random", randomHole};
const Damage kZeros{"zeros", zeros};
const Damage kTurnHole{"turn_hole", turnHole};

struct Outcome {
  int32_t error = 0;  // the job's error code, 0 when it completed
  std::string detail;
  vr::test::Kept video, audio;
  int decodeErrors = -1;
};

// Damages `rec` with `damage`, repairs it against `ref` and counts what came
// back of the intact video (stream `videoStream` of the recording) and
// audio (`audioStream`, -1: none).
Outcome repairDamaged(const std::string& dir, const std::string& name, const std::string& rec,
                      const std::string& ref, const Damage& damage, int videoStream = 0, int audioStream = 1) {
  const std::string ext = rec.substr(rec.rfind('.'));
  uint64_t from = 0, to = 0;
  const std::string damaged = dir + "/" + name + "_" + damage.name + ext;
  vr::test::writeAll(damaged, damage.apply(vr::test::readAll(rec), from, to));
  const std::string out = dir + "/" + name + "_" + damage.name + "_out" + ext;
  RecordingDelegate d;
  auto engine = RepairFile::init();
  engine->setDelegate(&d);
  engine->repairMOVWithRefFileAtPath(ref, damaged, out);
  Outcome o;
  o.error = d.errorCode();
  o.detail = d.errorDetail();
  if (o.error != 0 || d.count("complete") != 1) return o;
  EXPECT_TRUE(mp4check::checkRepairedFile(out).ok);
  const auto intact = [from, to](const Packet& p) { return p.pos + p.size <= from || p.pos >= to; };
  o.video = vr::test::packetsKept(rec, videoStream, intact, out, 0);
  if (audioStream >= 0) o.audio = vr::test::packetsKept(rec, audioStream, intact, out, 1);
  o.decodeErrors = vr::test::decodeErrorLines(out);
  std::printf("[ figures  ] %s %s: video %d of %d intact, audio %d of %d, decode errors %d\n", name.c_str(),
              damage.name, o.video.got, o.video.intact, o.audio.got, o.audio.intact, o.decodeErrors);
  return o;
}

// The largest packet of `stream`.
uint64_t largestPacket(const std::string& path, int stream) {
  uint64_t largest = 0;
  for (const auto& p : vr::test::packets(path))
    if (p.stream == stream) largest = std::max(largest, p.size);
  return largest;
}

// The longest SEI unit (length prefix included) in the key pictures of the
// video (stream 0) of an MP4 with 4-byte length prefixes, and how many key
// pictures hold parameter sets.
struct KeyUnits {
  uint64_t longestSei = 0;
  int withParameterSets = 0;
};
KeyUnits keyPictureUnits(const std::string& path, bool h265) {
  const std::vector<uint8_t> bytes = vr::test::readAll(path);
  KeyUnits k;
  for (const auto& p : vr::test::packets(path)) {
    if (p.stream != 0 || p.pos + p.size > bytes.size()) continue;
    bool sets = false;
    for (uint64_t q = p.pos; q + 5 <= p.pos + p.size;) {
      const uint64_t n = vr::be::read32(&bytes[q]) + uint64_t{4};
      const uint32_t type = h265 ? (bytes[q + 4] >> 1) & 63 : bytes[q + 4] & 31;
      if (h265 ? type == 39 : type == 6) k.longestSei = std::max(k.longestSei, n);
      sets = sets || (h265 ? type == 33 : type == 7);
      q += n;
    }
    k.withParameterSets += sets;
  }
  return k;
}

}  // namespace

TEST(ScanShapesMedia, PicturesKeepTheirParameterSetsAndSei) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  // Each key picture carries its parameter sets in-band and, between them
  // and the picture, an SEI longer than the 800 bytes of the parameter
  // sets' bound: x265 writes its settings there (about 2 KB) with every
  // key picture, x264 a long settings text (here its rate zones) with the
  // first; with its picture hashes, x265 writes a suffix SEI behind every
  // picture. Every picture comes back as the recorder wrote it, parameter
  // sets and SEI in its sample, and no sample more.
  struct Case {
    const char* name;
    bool h265;
    std::string codec;
  };
  std::string zones;
  for (int i = 0; i < 40; ++i)
    zones += (i ? "/" : "") + std::to_string(i * 10) + "," + std::to_string(i * 10 + 9) + ",q=" +
             std::to_string(20 + i % 5);
  const Case cases[] = {
      {"h265_settings_sei", true,
       "-c:v libx265 -preset veryfast -pix_fmt yuv420p -tag:v hvc1 "
       "-x265-params log-level=error:keyint=50:repeat-headers=1"},
      {"h265_settings_sei_and_hash", true,
       "-c:v libx265 -preset veryfast -pix_fmt yuv420p -tag:v hvc1 "
       "-x265-params log-level=error:keyint=50:repeat-headers=1:hash=1"},
      {"h264_long_sei", false,
       "-c:v libx264 -preset veryfast -pix_fmt yuv420p -g 50 -x264-params repeat-headers=1:zones=" + zones},
  };
  const std::string dir = vr::test::scratchDir("ScanShapesLongSei");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto record = [&](const std::string& scene, int seconds, int tone, const std::string& path) {
      const std::string t = std::to_string(seconds);
      return ffmpeg("-f lavfi -i " + quote(scene + ",trim=duration=" + t) + " -f lavfi -i " +
                        quote("sine=frequency=" + std::to_string(tone) + ":sample_rate=48000:duration=" + t) +
                        " -map 0:v -map 1:a " + c.codec + " -c:a aac -b:a 128k -ac 2 -t " + t,
                    path);
    };
    const std::string rec = record("testsrc2=size=640x360:rate=25", 8, 440, dir + "/" + c.name + "_rec.mp4");
    const std::string ref = record("mandelbrot=size=640x360:rate=25", 3, 660, dir + "/" + c.name + "_ref.mp4");
    const KeyUnits k = keyPictureUnits(rec, c.h265);
    ASSERT_GT(k.longestSei, 800u) << "the recording's SEI is longer than the parameter sets' bound";
    ASSERT_GE(k.withParameterSets, 4) << "every key picture carries its parameter sets";
    for (const Damage& damage : {kMoovLost, kCut}) {
      SCOPED_TRACE(damage.name);
      const Outcome o = repairDamaged(dir, c.name, rec, ref, damage);
      ASSERT_EQ(o.error, 0) << o.detail;
      EXPECT_EQ(o.video.got, o.video.intact) << "every picture byte for byte, its parameter sets and SEI in it";
      EXPECT_GE(o.audio.got, o.audio.intact * 98 / 100);
      EXPECT_EQ(o.decodeErrors, 0);
      int samples = 0;
      for (const auto& p : vr::test::packets(dir + "/" + c.name + "_" + damage.name + "_out.mp4"))
        samples += p.stream == 0;
      EXPECT_EQ(samples, o.video.intact) << "no sample of parameter sets alone";
    }
  }
}

TEST(ScanShapesMedia, PicturesLargerThanTheFixedBoundInOneUnitComeBack) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  // Key pictures of a still, grainy scene at a high rate in one slice each
  // (2.7 MB at 1080p), the pictures between them far smaller.
  struct Case {
    const char* name;
    const char* codec;
  };
  const Case cases[] = {
      {"h264_one_slice", "-c:v libx264 -preset veryfast -crf 4 -g 25 -pix_fmt yuv420p"},
      {"h265_one_slice",
       "-c:v libx265 -preset ultrafast -crf 4 -pix_fmt yuv420p -tag:v hvc1 "
       "-x265-params log-level=error:keyint=25:bframes=0"},
  };
  const std::string dir = vr::test::scratchDir("ScanShapesLargePictures");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto record = [&](const std::string& scene, int seconds, int tone, const std::string& path) {
      return ffmpeg("-f lavfi -i " + quote(scene + ",noise=alls=40,trim=duration=" + std::to_string(seconds)) +
                        " -f lavfi -i " +
                        quote("sine=frequency=" + std::to_string(tone) + ":sample_rate=48000:duration=" +
                              std::to_string(seconds)) +
                        " -map 0:v -map 1:a " + c.codec + " -c:a aac -b:a 128k -ac 2 -t " + std::to_string(seconds),
                    path);
    };
    const std::string rec =
        record("testsrc2=size=1920x1080:rate=25", 2, 440, dir + "/" + c.name + "_rec.mp4");
    const std::string ref =
        record("mandelbrot=size=1920x1080:rate=25", 1, 660, dir + "/" + c.name + "_ref.mp4");
    // (The bound where the parameter sets give no picture size.)
    ASSERT_GT(largestPacket(rec, 0), 2199999u) << "the recording's key pictures are larger than the fixed bound";
    for (const Damage& damage : {kCut, kMoovLost}) {
      SCOPED_TRACE(damage.name);
      const Outcome o = repairDamaged(dir, c.name, rec, ref, damage);
      ASSERT_EQ(o.error, 0) << o.detail;
      EXPECT_EQ(o.video.got, o.video.intact);
      EXPECT_GE(o.audio.got, o.audio.intact * 98 / 100);
      EXPECT_EQ(o.decodeErrors, 0);
    }
  }
}

TEST(ScanShapesMedia, VideoWithoutARandomAccessPictureIsNoRepair) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  // Every key picture of the recording is zeroed: the pictures between them
  // are intact and pass every test of the scan, but none of them can be
  // decoded without the key picture in front of it.
  struct Case {
    const char* name;
    const char* codec;
    const char* kind;  // what the error's detail names
  };
  const Case cases[] = {
      {"h264", "-c:v libx264 -preset veryfast -g 25 -pix_fmt yuv420p", "IDR"},
      {"h265", "-c:v libx265 -preset veryfast -pix_fmt yuv420p -tag:v hvc1 -x265-params log-level=error:keyint=25",
       "IRAP"},
  };
  const std::string dir = vr::test::scratchDir("ScanShapesNoRandomAccess");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto record = [&](const std::string& scene, int seconds, const std::string& path) {
      return ffmpeg("-f lavfi -i " + quote(scene + ",trim=duration=" + std::to_string(seconds)) + " " + c.codec +
                        " -t " + std::to_string(seconds),
                    path);
    };
    const std::string rec = record("testsrc2=size=640x360:rate=25", 6, dir + "/" + c.name + "_rec.mp4");
    const std::string ref = record("mandelbrot=size=640x360:rate=25", 2, dir + "/" + c.name + "_ref.mp4");
    std::vector<uint8_t> bytes = vr::test::readAll(rec);
    std::string keys;
    ASSERT_EQ(vr::test::runCommand("ffprobe -v error -select_streams v -show_entries packet=pos,size,flags -of "
                                   "csv=p=0 " + quote(rec),
                                   &keys),
              0);
    int zeroed = 0;
    for (size_t at = 0; at < keys.size();) {
      const size_t end = keys.find('\n', at);
      const std::string line = keys.substr(at, end == std::string::npos ? std::string::npos : end - at);
      at = end == std::string::npos ? keys.size() : end + 1;
      unsigned long long size = 0, pos = 0;
      char flag = 0;
      if (std::sscanf(line.c_str(), "%llu,%llu,%c", &size, &pos, &flag) == 3 && flag == 'K' &&
          pos + size <= bytes.size()) {
        std::fill(bytes.begin() + static_cast<long>(pos), bytes.begin() + static_cast<long>(pos + size), 0);
        ++zeroed;
      }
    }
    ASSERT_GE(zeroed, 3);
    const std::string damaged = dir + "/" + c.name + "_damaged.mp4";
    vr::test::writeAll(damaged, bytes);
    const std::string out = dir + "/" + c.name + "_out.mp4";
    RecordingDelegate d;
    auto engine = RepairFile::init();
    engine->setDelegate(&d);
    engine->repairMOVWithRefFileAtPath(ref, damaged, out);
    EXPECT_EQ(d.errorCode(), 101);
    EXPECT_EQ(d.count("complete"), 0);
    EXPECT_NE(d.errorDetail().find(c.kind), std::string::npos) << d.errorDetail();
    EXPECT_FALSE(vr::test::pathExists(out));
  }
}

TEST(ScanShapesMedia, ASecondVideoTrackIsLeftOut) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  // A main track with a second one interleaved picture by picture: a small
  // preview, or one of the same size and settings (a dual-lens camera),
  // and AAC; H.264, and H.265, whose pictures of both tracks pass for the
  // main track's and whose order counts go alike (a preview of the main
  // pictures has their very counts). The repaired video track holds the
  // main track's pictures and none of the second's, and lasts as long as
  // the audio; behind a random hole or zeros too, where the last pictures of
  // both tracks lie in front of the damage and the numbers of the first
  // track's next picture follow the second track's last one as well as its
  // own, and behind a small hole that takes a turn's second picture (the
  // turns counted on would give the next main picture to the second track).
  struct Case {
    const char* name;
    const char* size;
    const char* secondSize;
    const char* codec;
    bool previewOfMain;  // the second track shows the main one's pictures
  };
  const char* x264 = "-c:v libx264 -preset veryfast -pix_fmt yuv420p -g 30 -bf 2";
  const char* x265 = "-c:v libx265 -preset veryfast -pix_fmt yuv420p -tag:v hvc1 -x265-params log-level=error:keyint=30";
  const Case cases[] = {{"preview", "1280x720", "320x180", x264, false},
                        {"same_settings", "1280x720", "1280x720", x264, false},
                        {"h265_preview", "960x540", "320x180", x265, true},
                        {"h265_same_settings", "960x540", "960x540", x265, false}};
  const std::string dir = vr::test::scratchDir("ScanShapesSecondVideo");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto record = [&](const std::string& scene, const std::string& second, int seconds, int tone,
                            const std::string& path) {
      const std::string t = std::to_string(seconds);
      const std::string size = c.secondSize;
      std::string scale = size;
      scale[scale.find('x')] = ':';
      const std::string main = "-f lavfi -i " + quote(scene + "=size=" + c.size + ":rate=25,trim=duration=" + t);
      const std::string sound =
          " -f lavfi -i " + quote("sine=frequency=" + std::to_string(tone) + ":sample_rate=48000:duration=" + t);
      const std::string tracks =
          c.previewOfMain
              ? main + sound + " -filter_complex " +
                    quote("[0:v]split[v0][p];[p]scale=" + scale + "[v1]") +
                    " -map '[v0]' -map '[v1]' -map 1:a "
              : main + " -f lavfi -i " + quote(second + "=size=" + size + ":rate=25,trim=duration=" + t) + sound +
                    " -map 0:v -map 1:v -map 2:a ";
      return ffmpeg(tracks + c.codec + " -c:a aac -b:a 128k -ac 2 -t " + t,
                    path);
    };
    const std::string rec = record("mandelbrot", "testsrc2", 5, 660, dir + "/" + c.name + "_rec.mov");
    const std::string ref = record("smptebars", "rgbtestsrc", 2, 440, dir + "/" + c.name + "_ref.mov");
    // The first main picture from 40 % on with the second track's picture
    // right behind it and audio behind that.
    std::vector<Packet> order = vr::test::packets(rec);
    std::sort(order.begin(), order.end(), [](const Packet& x, const Packet& y) { return x.pos < y.pos; });
    const uint64_t from = vr::test::readAll(rec).size() * 2 / 5;
    turnHoleFrom = turnHoleTo = 0;
    for (size_t i = 0; i + 2 < order.size() && turnHoleTo == 0; ++i)
      if (order[i].stream == 0 && order[i].pos >= from && order[i + 1].stream == 1 &&
          order[i + 1].pos == order[i].pos + order[i].size && order[i + 2].stream == 2) {
        turnHoleFrom = order[i].pos + order[i].size / 2;
        turnHoleTo = order[i + 1].pos + order[i + 1].size / 2;
      }
    ASSERT_NE(turnHoleTo, 0u) << "no main picture with the second track's right behind it";
    for (const Damage& damage : {kCut, kMoovLost, kRandom, kZeros, kTurnHole}) {
      SCOPED_TRACE(damage.name);
      const bool hole = damage.apply != kCut.apply && damage.apply != kMoovLost.apply;
      const Outcome o = repairDamaged(dir, c.name, rec, ref, damage, 0, 2);
      ASSERT_EQ(o.error, 0) << o.detail;
      EXPECT_EQ(o.video.got, o.video.intact);
      EXPECT_GE(o.audio.got, o.audio.intact * 98 / 100);
      // (The picture a hole starts inside is kept whole, and its decoding
      // fails.)
      if (!hole) {
        EXPECT_EQ(o.decodeErrors, 0);
      }
      const std::string out = dir + "/" + c.name + "_" + damage.name + "_out.mov";
      // None of the second track's pictures, and as many pictures as the
      // main track has intact (and that one).
      const auto second = vr::test::packetsKept(
          rec, 1, [](const Packet&) { return true; }, out, 0);
      EXPECT_EQ(second.got, 0) << "second track's pictures in the repaired video";
      int pictures = 0;
      for (const auto& p : vr::test::packets(out)) pictures += p.stream == 0;
      EXPECT_GE(pictures, o.video.intact);
      EXPECT_LE(pictures, o.video.intact + (hole ? 1 : 0));
      // (A hole takes the sound and the pictures of stretches a few frames
      // apart.)
      EXPECT_NEAR(vr::test::streamSeconds(out, "v:0"), vr::test::streamSeconds(out, "a:0"), hole ? 0.15 : 0.1);
    }
  }
}

TEST(ScanShapesMedia, SamplesNextToDataTrackSamplesComeBack) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  // A phone's timed text track with a caption every second (and, in the
  // MOV, a timecode track) between the video and AAC samples. The data
  // samples are left out; the frames and pictures on both sides of them
  // come back.
  struct Case {
    const char* name;
    const char* ext;
    const char* codec;
    const char* extra;
  };
  const Case cases[] = {
      {"h264_tx3g", "mp4", "-c:v libx264 -preset veryfast -pix_fmt yuv420p -g 60 -bf 2", ""},
      {"h265_text_tmcd", "mov",
       "-c:v libx265 -preset veryfast -pix_fmt yuv420p -tag:v hvc1 -x265-params log-level=error:keyint=30:bframes=0",
       " -timecode 01:00:00:00"},
  };
  const std::string dir = vr::test::scratchDir("ScanShapesDataTracks");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto record = [&](const std::string& scene, int seconds, int tone, const std::string& path) {
      const std::string captions = path + ".srt";
      {
        FILE* f = std::fopen(captions.c_str(), "w");
        EXPECT_TRUE(f);
        if (!f) return path;
        for (int i = 0; i < seconds; ++i)
          std::fprintf(f, "%d\n00:00:%02d,000 --> 00:00:%02d,900\ncaption %d%.*s\n\n", i + 1, i, i, tone + i, i % 7,
                       "xxxxxxx");
        std::fclose(f);
      }
      const std::string t = std::to_string(seconds);
      return ffmpeg("-f lavfi -i " + quote(scene + ",trim=duration=" + t) + " -f lavfi -i " +
                        quote("sine=frequency=" + std::to_string(tone) + ":sample_rate=48000:duration=" + t) +
                        " -i " + quote(captions) + " -map 0:v -map 1:a -map 2:s " + c.codec +
                        " -c:a aac -b:a 128k -ac 2 -c:s mov_text" + c.extra + " -t " + t,
                    path);
    };
    const std::string rec = record("testsrc2=size=640x360:rate=30,noise=alls=30:allf=t", 6, 660,
                                   dir + "/" + c.name + "_rec." + c.ext);
    const std::string ref = record("smptebars=size=640x360:rate=30", 2, 440, dir + "/" + c.name + "_ref." + c.ext);
    for (const Damage& damage : {kMoovLost, kCut, kZeros}) {
      SCOPED_TRACE(damage.name);
      const Outcome o = repairDamaged(dir, c.name, rec, ref, damage);
      ASSERT_EQ(o.error, 0) << o.detail;
      EXPECT_EQ(o.video.got, o.video.intact);
      EXPECT_EQ(o.audio.got, o.audio.intact);
    }
  }
}

TEST(ScanShapesMedia, AUnitReadFromRandomBytesDoesNotSwallowThePicturesBehindThem) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  // A 'sowt' stereo recording with 256 KiB of random bytes from 40 % on,
  // then cut at 70 %. Inside the random bytes lies what passes for the next
  // picture (the start of the picture behind the last one left whole, as
  // random bytes give now and then), whose length reaches 150 KB into the
  // recording behind the hole. Its end lands where the stream cannot go on:
  // it is no picture, and the pictures behind it come back.
  const std::string dir = vr::test::scratchDir("ScanShapesRandomUnit");
  const auto record = [&](const std::string& scene, int seconds, int tone, const std::string& path) {
    const std::string t = std::to_string(seconds);
    return ffmpeg("-f lavfi -i " + quote(scene + ",trim=duration=" + t) + " -f lavfi -i " +
                      quote("sine=frequency=" + std::to_string(tone) + ":sample_rate=48000:duration=" + t) +
                      " -map 0:v -map 1:a -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 30 -bf 2 "
                      "-c:a pcm_s16le -ac 2 -t " + t,
                  path);
  };
  const std::string rec = record("testsrc2=size=640x360:rate=30,noise=alls=40:allf=t", 14, 300, dir + "/rec.mov");
  const std::string ref = record("smptebars=size=640x360:rate=30", 4, 500, dir + "/ref.mov");
  const std::vector<uint8_t> original = vr::test::readAll(rec);
  std::vector<uint8_t> b = original;
  const uint64_t hole = b.size() * 2 / 5, holeEnd = hole + (256 << 10), cut = b.size() * 7 / 10;
  std::mt19937 rng(6);
  for (uint64_t i = hole; i < holeEnd; ++i) b[i] = static_cast<uint8_t>(rng());
  std::vector<Packet> video;
  for (const auto& p : vr::test::packets(rec))
    if (p.stream == 0) video.push_back(p);
  std::sort(video.begin(), video.end(), [](const Packet& x, const Packet& y) { return x.pos < y.pos; });
  // The picture the hole cuts into, and the one behind it.
  const auto cutInto =
      std::find_if(video.begin(), video.end(), [&](const Packet& p) { return p.pos + p.size > hole; });
  ASSERT_TRUE(cutInto != video.end() && cutInto + 1 != video.end());
  const Packet& next = *(cutInto + 1);
  uint64_t at = std::max(hole, cutInto->pos + cutInto->size) + 1000;
  at += (4 - (at - (cutInto->pos + cutInto->size)) % 4) % 4;  // whole PCM frames behind it
  ASSERT_LT(at + 64, holeEnd);
  std::copy(original.begin() + static_cast<long>(next.pos), original.begin() + static_cast<long>(next.pos + 64),
            b.begin() + static_cast<long>(at));
  const uint64_t length = holeEnd - at + 150000 - 4;
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(length >> (24 - 8 * i));
  b.resize(cut);
  const std::string damaged = dir + "/damaged.mov", out = dir + "/out.mov";
  vr::test::writeAll(damaged, b);
  RecordingDelegate d;
  auto engine = RepairFile::init();
  engine->setDelegate(&d);
  engine->repairMOVWithRefFileAtPath(ref, damaged, out);
  ASSERT_EQ(d.count("complete"), 1) << d.errorDetail();
  const auto intact = [&](const Packet& p) { return (p.pos + p.size <= hole || p.pos >= holeEnd) && p.pos + p.size <= cut; };
  const auto kept = vr::test::packetsKept(rec, 0, intact, out, 0);
  const int errors = vr::test::decodeErrorLines(out);
  std::printf("[ figures  ] random unit: video %d of %d intact, decode errors %d\n", kept.got, kept.intact, errors);
  EXPECT_EQ(kept.got, kept.intact);
  // Beside them only the picture that the hole cuts into (whose decode
  // errors are the hole's).
  int pictures = 0;
  for (const auto& p : vr::test::packets(out)) pictures += p.stream == 0;
  EXPECT_LE(pictures, kept.intact + 1);
}

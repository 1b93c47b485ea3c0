// PCM has no structure of its own to judge: where the audio between two
// pictures ends is told by the video alone (the next picture of the stream)
// and by the reference's audio chunk layout. Recordings of the shapes that
// cameras write, each against another recording of the same settings
// (another scene and tone, another length), with damages that all lose the
// movie atom: only that (removed, or zeroed where it stood), a cut at 70 %,
// a hole of random bytes and a zeroed region. Every picture whose bytes the damage left comes back byte
// for byte, and the PCM comes back as the recording's own audio.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Mp4RepairCheck.h"
#include "media/ByteOrder.h"
#include "repair/mp4/RepairFile.h"
#include "support/FileBytes.h"
#include "support/MediaCheck.h"
#include "support/RecordingDelegate.h"

using vr::test::RecordingDelegate;

namespace {

std::string quote(const std::string& s) { return "'" + s + "'"; }

struct Scene {
  std::string video;  // lavfi video source
  std::string audio;  // lavfi audio source
  int seconds;
};

struct Shape {
  const char* name;
  std::string codecs;  // ffmpeg video and audio options
  Scene recording, reference;
  bool audioFirst;  // the recorder writes each audio chunk before its video chunk
  bool audioTaken;  // the repair takes this PCM ('sowt', 'twos'), or leaves it out
};

bool record(const Shape& shape, const Scene& scene, const std::string& path) {
  const std::string secs = std::to_string(scene.seconds);
  const std::string made = shape.audioFirst ? path + ".made.mov" : path;
  std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i " + quote(scene.video + ",trim=duration=" + secs) +
                    " -f lavfi -i " + quote(scene.audio + ":duration=" + secs) + " -map 0:v -map 1:a " +
                    shape.codecs + " -t " + secs + " " + quote(made);
  // The held-out tool's chunk mover puts each audio chunk before the
  // video chunk of the same time.
  if (shape.audioFirst)
    cmd += " && python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import movchunks; "
           "open(sys.argv[3], \"wb\").write(movchunks.audio_first(open(sys.argv[2], \"rb\").read()))' " +
           quote(std::string(VR_SOURCE_DIR) + "/tools/heldout") + " " + quote(made) + " " + quote(path);
  std::string out;
  const int rc = vr::test::runCommand(cmd, &out);
  EXPECT_EQ(rc, 0) << out;
  return rc == 0;
}

// Where the file's top-level movie atom lies.
std::pair<size_t, size_t> movieAtom(const std::vector<uint8_t>& b) {
  for (size_t p = 0; p + 8 <= b.size();) {
    uint64_t size = vr::be::read32(b.data() + p);
    if (size == 1 && p + 16 <= b.size()) size = vr::be::read64(b.data() + p + 8);
    if (size == 0) size = b.size() - p;
    if (size < 8) break;
    if (vr::be::read32(b.data() + p + 4) == vr::be::fourcc("moov")) return {p, p + size};
    p += size;
  }
  return {b.size(), b.size()};
}

struct Damaged {
  std::vector<uint8_t> bytes;
  std::vector<std::pair<uint64_t, uint64_t>> ranges;  // of the recording, [start, end)
};

// Whether the H.264 picture `p` (4-byte length prefixes) is a reference
// picture other than an IDR picture.
bool referencePicture(const std::vector<uint8_t>& b, const vr::test::Packet& p) {
  for (uint64_t q = p.pos; q + 5 <= p.pos + p.size;) {
    const uint64_t length = vr::be::read32(b.data() + q);
    const unsigned type = b[q + 4] & 0x1F;
    if (type == 1) return (b[q + 4] & 0x60) != 0;
    if (type == 5) return false;
    q += 4 + length;
  }
  return false;
}

// A zeroed region that ends inside a picture behind which audio chunks and
// then two reference pictures back to back follow (from the middle of the
// recording on): [zeros..][rest of the picture][audio][picture][picture].
// The picture behind the two must follow the second, not the first. Its
// bytes, and the audio between (set in `audio`). None where the recording
// has no such pictures.
std::pair<uint64_t, uint64_t> zerosInFrontOfTwoPictures(const std::vector<uint8_t>& b,
                                                        const std::vector<vr::test::Packet>& packets, int video,
                                                        std::pair<uint64_t, uint64_t>& audio) {
  std::vector<vr::test::Packet> byPos = packets;
  std::sort(byPos.begin(), byPos.end(), [](const auto& x, const auto& y) { return x.pos < y.pos; });
  for (size_t i = 0; i + 3 < byPos.size(); ++i) {
    const auto& p = byPos[i];
    if (p.stream != video || p.pos < b.size() / 2 || byPos[i + 1].stream == video) continue;
    size_t j = i + 1;
    while (j < byPos.size() && byPos[j].stream != video) ++j;
    if (j + 1 >= byPos.size() || byPos[j + 1].stream != video || byPos[j + 1].pos != byPos[j].pos + byPos[j].size ||
        !referencePicture(b, byPos[j]) || !referencePicture(b, byPos[j + 1]))
      continue;
    audio = {p.pos + p.size, byPos[j].pos};
    return {p.pos - std::min<uint64_t>(p.pos, 256 << 10), p.pos + p.size / 2};
  }
  return {0, 0};
}

// The recording with its movie atom lost and, but for "moov", the damage.
Damaged damage(const std::vector<uint8_t>& original, const std::string& kind,
               std::pair<uint64_t, uint64_t> zeroed = {0, 0}) {
  Damaged d{original, {}};
  const size_t size = original.size();
  if (zeroed.second != 0) {
    std::fill(d.bytes.begin() + static_cast<std::ptrdiff_t>(zeroed.first),
              d.bytes.begin() + static_cast<std::ptrdiff_t>(zeroed.second), 0);
    d.ranges.push_back(zeroed);
  }
  if (kind == "cut") {
    d.bytes.resize(size * 7 / 10);
    d.ranges.push_back({size * 7 / 10, size});
    return d;
  }
  if (kind == "random") {
    std::mt19937 gen(28);
    const size_t at = size * 2 / 5, n = std::min<size_t>(1 << 20, size / 8);
    for (size_t i = at; i < at + n; ++i) d.bytes[i] = static_cast<uint8_t>(gen());
    d.ranges.push_back({at, at + n});
  } else if (kind == "zeros") {
    const size_t at = size / 2, n = std::min<size_t>(512 << 10, size / 8);
    std::fill(d.bytes.begin() + static_cast<std::ptrdiff_t>(at), d.bytes.begin() + static_cast<std::ptrdiff_t>(at + n),
              0);
    d.ranges.push_back({at, at + n});
  }
  const auto [moovStart, moovEnd] = movieAtom(original);
  if (kind == "zeroed moov") {
    // Its bytes zeroed where they stood, as a recorder that preallocated
    // them leaves the file.
    std::fill(d.bytes.begin() + static_cast<std::ptrdiff_t>(moovStart),
              d.bytes.begin() + static_cast<std::ptrdiff_t>(moovEnd), 0);
    d.ranges.push_back({moovStart, moovEnd});
    return d;
  }
  d.bytes.erase(d.bytes.begin() + static_cast<std::ptrdiff_t>(moovStart),
                d.bytes.begin() + static_cast<std::ptrdiff_t>(moovEnd));
  d.ranges.push_back({moovStart, moovEnd});
  return d;
}

bool untouched(const vr::test::Packet& p, const Damaged& d) {
  for (const auto& [s, e] : d.ranges)
    if (p.pos + p.size > s && p.pos < e) return false;
  return true;
}

std::string bytesOf(const std::vector<uint8_t>& b, const vr::test::Packet& p) {
  return p.pos + p.size <= b.size() ? std::string(b.begin() + static_cast<std::ptrdiff_t>(p.pos),
                                                  b.begin() + static_cast<std::ptrdiff_t>(p.pos + p.size))
                                    : std::string();
}

// The index of the first stream of `kind` ("video", "audio"), or -1.
int streamOf(const std::string& path, const char* kind) {
  std::string out;
  vr::test::runCommand("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 " + quote(path), &out);
  std::istringstream in(out);
  int i = 0;
  for (std::string line; std::getline(in, line); ++i)
    if (line.rfind(kind, 0) == 0) return i;
  return -1;
}

// How far the audio of a repaired file whose movie atom was zeroed where it
// stood may run on past the recording's own, in zeros.
constexpr size_t kZerosBehindAudio = 256;

void repairsWhole(const Shape& shape) {
  const std::string dir = vr::test::scratchDir(std::string("PcmLayoutMedia_") + shape.name);
  const std::string rec = dir + "/rec.mov", ref = dir + "/ref.mov";
  ASSERT_TRUE(record(shape, shape.recording, rec));
  ASSERT_TRUE(record(shape, shape.reference, ref));
  const std::vector<uint8_t> original = mp4check::readAll(rec);
  const auto recPackets = vr::test::packets(rec);
  const int recVideo = streamOf(rec, "video"), recAudio = streamOf(rec, "audio");
  ASSERT_GE(recVideo, 0);
  ASSERT_GE(recAudio, 0);
  std::string recPcm;  // the recording's audio, in order
  for (const auto& p : recPackets)
    if (p.stream == recAudio) recPcm += bytesOf(original, p);

  // Zeros into the picture in front of audio and two pictures back to back
  // (as a recorder that writes the audio first leaves them).
  std::pair<uint64_t, uint64_t> audioBehind{0, 0};
  const auto zeroed = zerosInFrontOfTwoPictures(original, recPackets, recVideo, audioBehind);
  if (shape.audioFirst) {
    ASSERT_NE(zeroed.second, 0u) << "two pictures back to back behind audio";
  }
  for (const char* kind : {"moov", "zeroed moov", "cut", "random", "zeros", "zeros into a picture"}) {
    SCOPED_TRACE(std::string(shape.name) + " " + kind);
    const bool intoPicture = std::string(kind) == "zeros into a picture";
    if (intoPicture && zeroed.second == 0) continue;
    const Damaged d = damage(original, kind, intoPicture ? zeroed : std::pair<uint64_t, uint64_t>{0, 0});
    std::string file = kind;
    std::replace(file.begin(), file.end(), ' ', '_');
    const std::string damaged = dir + "/" + file + ".mov", out = dir + "/" + file + "_out.mov";
    vr::test::writeAll(damaged, d.bytes);
    RecordingDelegate rd;
    auto engine = RepairFile::init();
    engine->setDelegate(&rd);
    engine->repairMOVWithRefFileAtPath(ref, damaged, out);
    ASSERT_EQ(rd.count("complete"), 1) << "error " << rd.errorCode();
    EXPECT_TRUE(mp4check::checkRepairedFile(out).ok);

    // Every picture the damage left, byte for byte.
    const std::vector<uint8_t> repaired = mp4check::readAll(out);
    const int outVideo = streamOf(out, "video"), outAudio = streamOf(out, "audio");
    std::map<std::string, int> have;
    std::string outPcm;
    for (const auto& p : vr::test::packets(out)) {
      if (p.stream == outVideo) ++have[bytesOf(repaired, p)];
      if (p.stream == outAudio) outPcm += bytesOf(repaired, p);
    }
    int intact = 0, got = 0;
    for (const auto& p : recPackets) {
      if (p.stream != recVideo || !untouched(p, d)) continue;
      ++intact;
      if (auto it = have.find(bytesOf(original, p)); it != have.end() && it->second > 0) {
        --it->second;
        ++got;
      }
    }
    EXPECT_EQ(got, intact) << "pictures the damage left";
    const int errors = vr::test::decodeErrorLines(out);
    const double videoSeconds = vr::test::streamSeconds(out, "v:0");
    const double audioSeconds = outAudio >= 0 ? vr::test::streamSeconds(out, "a:0") : 0;
    const std::string k = kind;
    if (k == "moov" || k == "zeroed moov" || k == "cut") {
      EXPECT_EQ(errors, 0);
    }
    if (!shape.audioTaken) {
      EXPECT_EQ(outAudio, -1) << "audio the repair leaves out";
    } else if (k == "moov") {
      // All of the recording's audio and nothing else, in its order.
      EXPECT_TRUE(outPcm == recPcm) << "audio bytes " << outPcm.size() << " of " << recPcm.size();
    } else if (k == "zeroed moov") {
      // All of it, and at most a few zeros of the movie atom's behind it:
      // zeros that run to the end of the file are not sound.
      EXPECT_TRUE(outPcm.compare(0, recPcm.size(), recPcm) == 0) << "audio bytes " << outPcm.size();
      EXPECT_LE(outPcm.size(), recPcm.size() + kZerosBehindAudio)
          << "audio bytes " << outPcm.size() << " of " << recPcm.size() << ": the movie atom's zeros taken as sound";
      EXPECT_EQ(outPcm.find_first_not_of('\0', recPcm.size()), std::string::npos)
          << "bytes other than zeros behind the recording's audio";
      EXPECT_NEAR(audioSeconds, videoSeconds, 0.05);
    } else if (k == "cut") {
      // The audio up to the cut: the recording's from its start.
      EXPECT_TRUE(recPcm.compare(0, outPcm.size(), outPcm) == 0) << "audio bytes " << outPcm.size();
      EXPECT_NEAR(audioSeconds, videoSeconds, 0.1);
    } else {
      EXPECT_NEAR(audioSeconds, videoSeconds, 0.25) << "audio and video in step";
    }
    if (shape.audioTaken && intoPicture) {
      // The audio in front of the first pictures behind the zeros is the
      // gap's own, where the zeros and the rest of the picture are not.
      const std::string own(original.begin() + static_cast<std::ptrdiff_t>(audioBehind.first),
                            original.begin() + static_cast<std::ptrdiff_t>(audioBehind.second));
      EXPECT_NE(outPcm.find(own), std::string::npos) << "the audio in front of the pictures behind the zeros";
    }
    std::printf("[ figures  ] %s %s: pictures %d of %d intact, decode errors %d, video %.2f s, audio %.2f s, "
                "audio bytes %zu of the recording's %zu\n",
                shape.name, kind, got, intact, errors, videoSeconds, audioSeconds, outPcm.size(), recPcm.size());
  }
}

const char* const kBusy1080 = "testsrc2=size=1920x1080:rate=25,noise=alls=40:allf=t:all_seed=3";
const char* const kBusy540 = "testsrc2=size=960x540:rate=25,noise=alls=40:allf=t:all_seed=12";

}  // namespace

// A camera's High 4:2:2 10-bit 1080p recording at about 50 Mb/s (GOP 60,
// two B-frames)
// with 'twos' stereo: the pictures between 4,096-byte PCM blocks are the
// video's, not the start of an audio chunk. (A constant quality, not a
// bit rate, keeps the encoder's output the same from run to run.)
TEST(PcmLayoutMedia, High422CameraWithTwosComesBackWhole) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  repairsWhole({"high422_twos",
                "-c:v libx264 -preset veryfast -pix_fmt yuv422p10le -profile:v high422 -tag:v avc1 -strict unofficial "
                "-crf 33 -g 60 -bf 2 -c:a pcm_s16be -ac 2",
                {kBusy1080, "sine=frequency=440:sample_rate=48000", 5},
                {"mandelbrot=size=1920x1080:rate=25", "sine=frequency=660:sample_rate=48000", 2},
                false,
                true});
}

// A professional camera's intra-only High 10 recording (every picture an
// IDR picture, about 40 Mb/s) with 'twos' stereo.
TEST(PcmLayoutMedia, IntraOnlyHigh10WithTwosComesBackWhole) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  repairsWhole({"intra10_twos",
                "-c:v libx264 -preset veryfast -pix_fmt yuv420p10le -profile:v high10 -tag:v avc1 -strict unofficial "
                "-x264-params keyint=1 -crf 20 -c:a pcm_s16be -ac 2",
                {kBusy540, "sine=frequency=500:sample_rate=48000", 4},
                {"smptebars=size=960x540:rate=25", "sine=frequency=300:sample_rate=48000", 2},
                false,
                true});
}

// 24-bit PCM, which the repair leaves out: its chunks are passed over as
// audio and cost no picture.
TEST(PcmLayoutMedia, In24AudioCostsNoPicture) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  repairsWhole({"in24",
                "-c:v libx264 -preset veryfast -pix_fmt yuv420p -g 30 -bf 2 -c:a pcm_s24be -ac 2",
                {"mandelbrot=size=640x360:rate=30", "anoisesrc=sample_rate=48000:amplitude=0.1:seed=3", 20},
                {"smptebars=size=640x360:rate=30", "anoisesrc=sample_rate=48000:amplitude=0.1:seed=9", 3},
                false,
                false});
}

// A recorder that writes each audio chunk before its video chunk: the file
// starts with audio, which is taken, and no picture is cut into.
TEST(PcmLayoutMedia, SowtWrittenBeforeEachPictureComesBackWhole) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  repairsWhole({"sowt_audio_first",
                "-c:v libx264 -preset veryfast -pix_fmt yuv420p -g 30 -bf 2 -c:a pcm_s16le -ac 2",
                {"mandelbrot=size=1280x720:rate=30", "anoisesrc=sample_rate=48000:amplitude=0.1:seed=4", 10},
                {"smptebars=size=1280x720:rate=30", "sine=frequency=600:sample_rate=48000", 3},
                true,
                true});
}

// The bound on every PCM gap is counted from the reference's rates. A
// damaged reference can claim any: an audio time scale of 2^32 - 1 makes
// billions of PCM frames a second, a video duration of 2^32 - 1 in a time
// scale of 1 a picture every few years. Such a reference is refused with a
// clear error, before the scan, and no file is written.
TEST(PcmLayoutMedia, AReferenceWhoseRatesCannotBoundItsPcmIsRefused) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  const std::string dir = vr::test::scratchDir("PcmLayoutMediaRates");
  const std::vector<uint8_t> reference = mp4check::readAll(vr::test::fixture("h264_twos_ref.mov"));
  // The media headers of the video and the audio track, in that order.
  std::vector<size_t> mdhd;
  for (size_t p = 4; p + 28 <= reference.size(); ++p)
    if (vr::be::read32(reference.data() + p) == vr::be::fourcc("mdhd")) mdhd.push_back(p - 4);
  ASSERT_EQ(mdhd.size(), 2u);
  const auto put32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
  };
  struct Case {
    const char* name;
    size_t box;  // the media header changed
    uint32_t timescale, duration;
  } cases[] = {{"audio", mdhd[1], 0xFFFFFFFFu, 0}, {"video", mdhd[0], 1, 0xFFFFFFFFu}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> damagedReference = reference;
    // Version 0: the time scale and the duration follow the two times.
    ASSERT_EQ(damagedReference[c.box + 8], 0);
    put32(damagedReference, c.box + 20, c.timescale);
    if (c.duration != 0) put32(damagedReference, c.box + 24, c.duration);
    const std::string ref = dir + "/" + c.name + "_ref.mov", out = dir + "/" + c.name + "_out.mov";
    vr::test::writeAll(ref, damagedReference);
    RecordingDelegate rd;
    auto engine = RepairFile::init();
    engine->setDelegate(&rd);
    engine->repairMOVWithRefFileAtPath(ref, vr::test::fixture("h264_twos_long.mov"), out);
    EXPECT_EQ(rd.errorCode(), 102);
    EXPECT_NE(rd.errorDetail().find("rates"), std::string::npos) << rd.errorDetail();
    EXPECT_EQ(rd.count("complete"), 0);
    EXPECT_FALSE(vr::test::fileExists(out));
    std::printf("[ figures  ] %s: error %d (%s)\n", c.name, rd.errorCode(), rd.errorDetail().c_str());
  }
}

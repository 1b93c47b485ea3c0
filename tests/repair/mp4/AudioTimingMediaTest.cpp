// Recordings whose audio sets the pace, repaired against another recording
// of the same settings: AAC frames larger than 1 KiB (5.1 and high-rate
// stereo), a frame rate that changes during the recording, and an audio
// track that starts later than the video or trims the encoder's priming.
// Each is checked with only the movie atom lost and after a cut, a hole of
// random bytes and a zeroed region.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "media/ByteOrder.h"
#include "repair/mp4/RepairFile.h"
#include "support/FileBytes.h"
#include "support/MediaCheck.h"
#include "support/RecordingDelegate.h"

namespace {

using Bytes = std::vector<uint8_t>;
using vr::test::decodeErrorLines;
using vr::test::streamField;

std::string quote(const std::string& s) { return "'" + s + "'"; }

const std::string kFf = "ffmpeg -nostdin -v error -y ";
const std::string kX264 = " -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 -bf 2 ";

// A busy and a quiet scene: the damaged recording and its reference.
std::string busy(int rate) { return "testsrc2=size=480x270:rate=" + std::to_string(rate) + ",noise=alls=30:allf=t"; }
std::string quiet(int rate) { return "smptebars=size=480x270:rate=" + std::to_string(rate); }

// `channels` channels of noise, each its own, of the given colour.
std::string noise(int channels, int seed, const std::string& color, const std::string& layout, double seconds) {
  std::string graph;
  for (int i = 0; i < channels; ++i)
    graph += "anoisesrc=sample_rate=48000:amplitude=0.3:color=" + color + ":seed=" + std::to_string(seed * 10 + i) +
             ":duration=" + std::to_string(seconds) + "[c" + std::to_string(i) + "];";
  for (int i = 0; i < channels; ++i) graph += "[c" + std::to_string(i) + "]";
  return graph + "amerge=inputs=" + std::to_string(channels) + ",aformat=channel_layouts=" + layout;
}

// A recording at 25 frames a second with the given audio graph and options.
int recordConstant(const std::string& out, const std::string& scene, double seconds, const std::string& audio,
                   const std::string& audioArgs, const std::string& inputArgs = "") {
  return vr::test::runCommand(kFf + "-f lavfi -i " + quote(scene + ",trim=duration=" + std::to_string(seconds)) + " " +
                              inputArgs + " -f lavfi -i " + quote(audio) + kX264 + audioArgs + " -t " +
                              std::to_string(seconds) + " " + quote(out));
}

// A phone's recording: runs of pictures at several rates (frames a second,
// seconds) in one video stream of time scale 600, and sound at 48 kHz
// (AAC stereo unless told).
int recordVariable(const std::string& out, const std::function<std::string(int)>& scene,
                   const std::vector<std::pair<int, double>>& runs, int tone,
                   const std::string& audioArgs = "-c:a aac -b:a 128k -ac 2") {
  std::string inputs, joined;
  double total = 0;
  for (size_t i = 0; i < runs.size(); ++i) {
    inputs += "-f lavfi -i " + quote(scene(runs[i].first) + ",trim=duration=" + std::to_string(runs[i].second) +
                                     ",setpts=PTS-STARTPTS") + " ";
    joined += "[" + std::to_string(i) + ":v]";
    total += runs[i].second;
  }
  inputs += "-f lavfi -i sine=frequency=" + std::to_string(tone) + ":sample_rate=48000:duration=" +
            std::to_string(total) + " ";
  return vr::test::runCommand(kFf + inputs + "-filter_complex " +
                              quote(joined + "concat=n=" + std::to_string(runs.size()) + ":v=1:a=0[v]") +
                              " -map '[v]' -map " + std::to_string(runs.size()) +
                              ":a -fps_mode vfr -video_track_timescale 600" + kX264 + audioArgs + " " + quote(out));
}

// Offset of the top-level movie atom; the file's size without one.
size_t movieAtomAt(const Bytes& b) {
  size_t p = 0;
  while (p + 8 <= b.size()) {
    uint64_t size = vr::be::read32(&b[p]);
    if (size == 1 && p + 16 <= b.size()) size = vr::be::read64(&b[p + 8]);
    if (vr::be::read32(&b[p + 4]) == vr::be::fourcc("moov")) return p;
    if (size < 8) break;
    p += size;
  }
  return b.size();
}

// The damage of one case: the damaged bytes and the range they spoil.
struct Damage {
  const char* name;
  std::function<std::pair<size_t, size_t>(Bytes&)> apply;
};
const Damage kDamages[] = {
    {"only the movie atom lost",
     [](Bytes& b) {
       const size_t at = movieAtomAt(b);
       const size_t size = b.size();
       b.resize(at);
       return std::make_pair(at, size);
     }},
    {"cut at 70 %",
     [](Bytes& b) {
       const size_t at = b.size() * 7 / 10, size = b.size();
       b.resize(at);
       return std::make_pair(at, size);
     }},
    {"256 KiB of random bytes at 40 %",
     [](Bytes& b) {
       const size_t at = b.size() * 2 / 5, n = std::min<size_t>(256 << 10, b.size() / 8);
       std::mt19937 gen(40);
       for (size_t i = at; i < at + n; ++i) b[i] = static_cast<uint8_t>(gen());
       return std::make_pair(at, at + n);
     }},
    {"128 KiB of zeros at 50 %",
     [](Bytes& b) {
       const size_t at = b.size() / 2, n = std::min<size_t>(128 << 10, b.size() / 8);
       std::fill(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n), 0);
       return std::make_pair(at, at + n);
     }},
};

// One packet as the demuxer gives it: its stream, presentation time and a
// hash of its bytes.
struct Packet {
  int stream = 0;
  double time = 0;
  uint64_t pos = 0, size = 0;
  size_t hash = 0;
};
std::vector<Packet> packetsOf(const std::string& path) {
  const Bytes b = vr::test::readAll(path);
  std::string out;
  vr::test::runCommand("ffprobe -v error -show_entries packet=stream_index,pts_time,size,pos -of csv=p=0 " + quote(path),
                       &out);
  std::vector<Packet> list;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    Packet p;
    unsigned long long size = 0, pos = 0;
    if (std::sscanf(line.c_str(), "%d,%lf,%llu,%llu", &p.stream, &p.time, &size, &pos) != 4) continue;
    if (pos + size > b.size()) continue;
    p.pos = pos;
    p.size = size;
    p.hash = std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(b.data() + pos), static_cast<size_t>(size)));
    list.push_back(p);
  }
  return list;
}

// What came back of a recording after one damage.
struct Outcome {
  bool completed = false;
  int intactVideo = 0, intactAudio = 0;  // packets the damage left whole
  int video = 0, audio = 0;              // of those, in the repaired file
  int decodeErrors = 0;
  double videoSeconds = 0, audioSeconds = 0;
  double audioStart = 0;
  // The largest distance between the video's and the audio's shift from
  // their times in the recording, over the pictures recovered.
  double drift = 0;
  std::string out;
};

Outcome repairAfter(const std::string& recording, const std::string& reference, const Damage& damage,
                    const std::string& dir, const std::string& stem) {
  Outcome o;
  Bytes bytes = vr::test::readAll(recording);
  const auto [from, to] = damage.apply(bytes);
  const std::string ext = recording.substr(recording.rfind('.'));
  const std::string damaged = dir + "/" + stem + "_damaged" + ext;
  o.out = dir + "/" + stem + "_repaired" + ext;
  vr::test::writeAll(damaged, bytes);
  std::remove(o.out.c_str());
  vr::test::RecordingDelegate d;
  auto engine = RepairFile::init();
  engine->setDelegate(&d);
  engine->repairMOVWithRefFileAtPath(reference, damaged, o.out);
  o.completed = d.count("complete") == 1;
  if (!o.completed) return o;

  std::map<size_t, const Packet*> intact[2];
  const auto original = packetsOf(recording);
  for (const auto& p : original)
    if (p.stream < 2 && (p.pos + p.size <= from || p.pos >= to)) intact[p.stream][p.hash] = &p;
  o.intactVideo = static_cast<int>(intact[0].size());
  o.intactAudio = static_cast<int>(intact[1].size());
  // Each recovered packet's shift from its time in the recording.
  std::vector<std::pair<double, double>> shifts[2];
  for (const auto& p : packetsOf(o.out)) {
    if (p.stream > 1) continue;
    auto it = intact[p.stream].find(p.hash);
    if (it == intact[p.stream].end()) continue;
    ++(p.stream == 0 ? o.video : o.audio);
    shifts[p.stream].emplace_back(it->second->time, p.time - it->second->time);
  }
  std::sort(shifts[1].begin(), shifts[1].end());
  for (const auto& [time, shift] : shifts[0]) {
    auto a = std::lower_bound(shifts[1].begin(), shifts[1].end(), std::make_pair(time, -1e9));
    if (a == shifts[1].end() && a != shifts[1].begin()) --a;
    if (a == shifts[1].end()) continue;
    o.drift = std::max(o.drift, std::abs(shift - a->second));
  }
  o.decodeErrors = decodeErrorLines(o.out);
  o.videoSeconds = streamField(o.out, "v:0", "duration");
  o.audioSeconds = streamField(o.out, "a:0", "duration");
  o.audioStart = streamField(o.out, "a:0", "start_time");
  return o;
}

std::string describe(const Outcome& o) {
  std::ostringstream s;
  s << "video " << o.video << "/" << o.intactVideo << ", audio " << o.audio << "/" << o.intactAudio << ", "
    << o.decodeErrors << " decode error lines, " << o.videoSeconds << " s of video, " << o.audioSeconds
    << " s of audio starting at " << o.audioStart << ", A/V drift " << o.drift << " s";
  return s.str();
}

bool onlyMovieAtomLost(const Damage& d) { return &d == &kDamages[0]; }

// Repairs `recording` against `reference` after each damage in turn and
// hands `check` the outcome, which must be complete (the damage and the
// outcome are traced).
void afterEachDamage(const std::string& recording, const std::string& reference, const std::string& dir,
                     const std::string& stem, const std::function<void(const Damage&, const Outcome&)>& check) {
  for (const auto& damage : kDamages) {
    SCOPED_TRACE(damage.name);
    const Outcome o = repairAfter(recording, reference, damage, dir, stem);
    ASSERT_TRUE(o.completed);
    SCOPED_TRACE(describe(o));
    check(damage, o);
  }
}

}  // namespace

// Half the frames of 5.1 AAC at 384 kb/s, of stereo at 384 kb/s and of 7.1
// at 640 kb/s are larger than 1 KiB: every one of them comes back, and the
// pictures between them with them.
TEST(AudioTimingMedia, AacFramesLargerThanOneKibComeBack) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  const std::string dir = vr::test::scratchDir("AudioTimingLargeAac");
  struct Shape {
    const char* name;
    int channels;
    const char* layout;
    const char* rate;
  } shapes[] = {{"aac51", 6, "5.1", "384k"}, {"aac_stereo_384k", 2, "stereo", "384k"}, {"aac71", 8, "7.1", "640k"}};
  for (const auto& s : shapes) {
    SCOPED_TRACE(s.name);
    const std::string rec = dir + "/" + s.name + ".mp4", ref = dir + "/" + s.name + "_ref.mp4";
    const std::string codec = std::string("-c:a aac -b:a ") + s.rate;
    ASSERT_EQ(recordConstant(rec, busy(25), 12, noise(s.channels, 1, "white", s.layout, 12), codec), 0);
    ASSERT_EQ(recordConstant(ref, quiet(25), 4, noise(s.channels, 2, "pink", s.layout, 4), codec), 0);
    int large = 0;
    for (const auto& p : packetsOf(rec)) large += p.stream == 1 && p.size > 1024;
    ASSERT_GT(large, 100) << "frames over 1 KiB in the recording";
    ASSERT_NO_FATAL_FAILURE(afterEachDamage(rec, ref, dir, s.name, [&](const Damage& damage, const Outcome& o) {
      // Next to a damaged region a frame or two may be lost or misread.
      const int slack = onlyMovieAtomLost(damage) ? 0 : 3;
      EXPECT_GE(o.video, o.intactVideo - slack);
      EXPECT_GE(o.audio, o.intactAudio - slack);
      if (onlyMovieAtomLost(damage)) {
        EXPECT_EQ(o.decodeErrors, 0);
      }
      EXPECT_NEAR(o.audioSeconds, o.videoSeconds, 0.1);
    }));
  }
}

// A recorder that starts its sound 0.478 s after the picture (an empty edit
// in a MOV) and an encoder whose AAC priming the MP4 muxer leaves out (an
// edit at media time 1,024): the reference, another recording of the same
// recorder, has the same edit, and the repaired sound starts where the
// recording's did.
TEST(AudioTimingMedia, TheAudiosStartIsCarriedOverFromTheReference) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  const std::string dir = vr::test::scratchDir("AudioTimingStart");
  struct Shape {
    const char* name;
    const char* ext;
    const char* inputArgs;
  } shapes[] = {{"delayed_sound", "mov", "-itsoffset 0.478"}, {"priming", "mp4", ""}};
  for (const auto& s : shapes) {
    SCOPED_TRACE(s.name);
    const std::string rec = dir + "/" + s.name + "." + s.ext, ref = dir + "/" + s.name + "_ref." + s.ext;
    ASSERT_EQ(recordConstant(rec, busy(25), 10, "sine=frequency=440:sample_rate=48000:duration=10",
                             "-c:a aac -b:a 128k -ac 2", s.inputArgs),
              0);
    ASSERT_EQ(recordConstant(ref, quiet(25), 4, "sine=frequency=700:sample_rate=48000:duration=4",
                             "-c:a aac -b:a 128k -ac 2", s.inputArgs),
              0);
    const double start = streamField(rec, "a:0", "start_time");
    ASSERT_NO_FATAL_FAILURE(afterEachDamage(rec, ref, dir, s.name, [&](const Damage& damage, const Outcome& o) {
      EXPECT_NEAR(o.audioStart, start, 0.002);
      EXPECT_GE(o.audio, o.intactAudio - (onlyMovieAtomLost(damage) ? 0 : 3));
      // Where no picture or frame in the middle is lost, every picture is
      // where it was against the sound.
      if (onlyMovieAtomLost(damage) || std::string(damage.name).starts_with("cut")) {
        EXPECT_LT(o.drift, 0.005);
      }
    }));
  }
}

// A phone that lowers its frame rate in low light (30, 24 and 15 frames a
// second in turn), with AAC in an MP4 and with PCM in a MOV, against a
// reference whose rate changes too, and with AAC against one of the same
// phone filmed in good light (30 frames a second throughout): the pictures stay
// in step with the sound all along, and every picture and all the sound
// come back.
TEST(AudioTimingMedia, AChangingFrameRateStaysInStepWithTheSound) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  const std::string dir = vr::test::scratchDir("AudioTimingVariableRate");
  struct Shape {
    const char* name;
    const char* ext;
    const char* audio;
    std::vector<std::pair<int, double>> reference;
  } shapes[] = {
      {"phone_aac", "mp4", "-c:a aac -b:a 128k -ac 2", {{15, 2}, {30, 3}, {24, 2}}},
      {"phone_sowt", "mov", "-c:a pcm_s16le -ac 2", {{15, 2}, {30, 3}, {24, 2}}},
      {"phone_aac_good_light_reference", "mp4", "-c:a aac -b:a 128k -ac 2", {{30, 6}}},
  };
  for (const auto& s : shapes) {
    SCOPED_TRACE(s.name);
    const std::string rec = dir + "/" + s.name + "." + s.ext, ref = dir + "/" + s.name + "_ref." + s.ext;
    ASSERT_EQ(recordVariable(rec, busy, {{30, 5}, {24, 4}, {15, 5}, {30, 3}, {24, 3}}, 440, s.audio), 0);
    ASSERT_EQ(recordVariable(ref, quiet, s.reference, 660, s.audio), 0);
    const bool pcm = std::string(s.ext) == "mov";
    const double sound = streamField(rec, "a:0", "duration");
    ASSERT_NO_FATAL_FAILURE(afterEachDamage(rec, ref, dir, s.name, [&](const Damage& damage, const Outcome& o) {
      const int slack = onlyMovieAtomLost(damage) ? 0 : 3;
      EXPECT_GE(o.video, o.intactVideo - slack);
      // PCM comes back in blocks of its own: its packets are not the
      // recording's, its seconds are.
      if (!pcm) {
        EXPECT_GE(o.audio, o.intactAudio - slack);
      }
      if (pcm && onlyMovieAtomLost(damage)) {
        EXPECT_NEAR(o.audioSeconds, sound, 0.15);
      }
      EXPECT_LT(o.drift, 0.25);
      EXPECT_NEAR(o.audioSeconds, o.videoSeconds, 0.1);
      if (onlyMovieAtomLost(damage)) {
        EXPECT_EQ(o.decodeErrors, 0);
      }
    }));
  }
}

// End to end on the generated fixtures: damaged MP4/MOV/M4V files repaired
// against a sibling reference (or themselves) into files that ffmpeg
// decodes, with the frames that survived the damage.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "Mp4RepairCheck.h"
#include "repair/io/BufferedReader.h"
#include "repair/mp4/File.h"
#include "repair/mp4/RepairFile.h"
#include "support/FileBytes.h"
#include "support/MediaCheck.h"
#include "support/RecordingDelegate.h"

using vr::test::RecordingDelegate;

namespace {

std::string quote(const std::string& s) { return "'" + s + "'"; }

std::string hashOf(const std::string& path) {
  std::string out;
  vr::test::runCommand("sha256sum " + quote(path), &out);
  return out.substr(0, 64);
}

// Decoded video frames (ffprobe kept quiet, so that decode messages cannot
// mix with the count).
int64_t decodedFrames(const std::string& path) {
  std::string out;
  vr::test::runCommand("ffprobe -v quiet -select_streams v:0 -count_frames -show_entries stream=nb_read_frames "
                       "-of csv=p=0 " + quote(path),
                       &out);
  return std::atoll(out.c_str());
}

int64_t videoPackets(const std::string& path) {
  std::string out;
  vr::test::runCommand("ffprobe -v quiet -select_streams v:0 -count_packets -show_entries stream=nb_read_packets "
                       "-of csv=p=0 " + quote(path),
                       &out);
  return std::atoll(out.c_str());
}

using vr::test::packets;

// Decode errors, leaving out the muxer's complaint about the timestamps of
// the rebuilt composition table (a matter of the movie rebuild).
std::string decodeErrors(const std::string& path, const std::string& map) {
  std::string out;
  vr::test::runCommand("ffmpeg -nostdin -v error -i " + quote(path) + " -map " + map + " -f null - 2>&1 | "
                       "grep -v 'non monotonically increasing dts'",
                       &out);
  return out;
}

struct Kind {
  const char* name;
  const char* ext;
  const char* video;
  const char* audio;  // "" for none
};
const Kind kKinds[] = {
    {"h264_aac", "mp4", "h264", "aac"},
    {"h265_aac", "mp4", "hevc", "aac"},
    {"h264_sowt", "mov", "h264", "pcm_s16le"},
    {"h264_twos", "mov", "h264", "pcm_s16be"},
    {"h264_only", "m4v", "h264", ""},
};

// The damaged bytes [from, to) of `variant` (the fixture script's damage).
std::pair<uint64_t, uint64_t> damagedRange(const std::string& longPath, const std::string& variant) {
  const uint64_t size = static_cast<uint64_t>(mp4check::readAll(longPath).size());
  uint64_t from = size, to = size;
  if (variant == "trunc") from = size * 3 / 4;
  if (variant == "zeroed" || variant == "random") {
    from = size * 2 / 5;
    to = from + 65536;
  }
  return {from, to};
}

// Video frames of the undamaged recording that lie wholly outside the
// damaged bytes, and those wholly before them.
std::pair<int64_t, int64_t> survivingFrames(const Kind& k, const std::string& variant) {
  const std::string longPath = vr::test::fixture(std::string(k.name) + "_long." + k.ext);
  const auto [from, to] = damagedRange(longPath, variant);
  int64_t outside = 0, before = 0;
  for (const auto& p : packets(longPath)) {
    if (p.stream != 0) continue;
    if (p.pos + p.size <= from) ++before;
    if (p.pos + p.size <= from || p.pos >= to) ++outside;
  }
  return {outside, before};
}

// Audio packets of the undamaged recording that the repair can recover:
// wholly outside the damaged bytes (the audio behind the last video run
// included).
int64_t recoverableAudio(const Kind& k, const std::string& variant) {
  const std::string longPath = vr::test::fixture(std::string(k.name) + "_long." + k.ext);
  const auto [from, to] = damagedRange(longPath, variant);
  int64_t n = 0;
  for (const auto& p : packets(longPath))
    if (p.stream == 1 && (p.pos + p.size <= from || p.pos >= to)) ++n;
  return n;
}

int64_t audioPackets(const std::string& path) {
  std::string out;
  vr::test::runCommand("ffprobe -v quiet -select_streams a:0 -count_packets -show_entries stream=nb_read_packets "
                       "-of csv=p=0 " + quote(path),
                       &out);
  return std::atoll(out.c_str());
}

// The MD5 of every decoded video frame, in output order.
std::vector<std::string> frameHashes(const std::string& path) {
  std::string out;
  vr::test::runCommand("ffmpeg -nostdin -v quiet -i " + quote(path) +
                           " -map 0:v -fps_mode passthrough -f framemd5 - | grep -v '^#' | awk -F, '{print $6}'",
                       &out);
  std::vector<std::string> hashes;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) hashes.push_back(line);
  return hashes;
}

void repairAndCheck(const Kind& k, const std::string& variant, bool selfReference) {
  SCOPED_TRACE(std::string(k.name) + "_" + variant + (selfReference ? " (own reference)" : ""));
  const std::string damaged = vr::test::fixture(std::string(k.name) + "_" + variant + "." + k.ext);
  const std::string ref = selfReference ? damaged : vr::test::fixture(std::string(k.name) + "_ref." + k.ext);
  const std::string out = vr::test::scratchDir("Mp4RepairMedia") + "/" + k.name + "_" + variant +
                          (selfReference ? "_self." : ".") + k.ext;
  const std::string hashDamaged = hashOf(damaged), hashRef = hashOf(ref);

  RecordingDelegate d;
  auto engine = RepairFile::init();
  engine->setDelegate(&d);
  engine->repairMOVWithRefFileAtPath(ref, damaged, out);
  EXPECT_EQ(hashOf(damaged), hashDamaged) << "the damaged file is never modified";
  EXPECT_EQ(hashOf(ref), hashRef) << "the reference file is never modified";
  ASSERT_EQ(d.count("complete"), 1) << "error " << d.errorCode();
  EXPECT_EQ(d.count("error"), 0);
  EXPECT_EQ(d.attribute("video"), std::string(k.video) == "hevc" ? "HVC1" : "AVC1");
  EXPECT_EQ(d.attribute("fps"), "25.00");
  EXPECT_EQ(d.attribute("track"), std::string(k.audio).empty() ? "1" : "2");

  auto facts = mp4check::checkRepairedFile(out);
  EXPECT_TRUE(facts.ok);

  auto info = vr::test::probeMedia(out);
  ASSERT_TRUE(info.opened);
  EXPECT_EQ(info.videoCodec, k.video);
  EXPECT_EQ(info.audioCodec, k.audio);
  // What survived: the frames of the recording outside the damaged bytes,
  // and no more than the damaged file itself decodes with its own index
  // where it still has one (frames behind a damaged region that miss their
  // references are not shown by the decoder either way).
  const bool damagedInside = variant == "zeroed" || variant == "random";
  auto [expected, before] = survivingFrames(k, variant);
  if (damagedInside) expected = std::min(expected, decodedFrames(damaged));
  const int64_t slack = 0;
  const int64_t samples = videoPackets(out);
  const int64_t frames = decodedFrames(out);
  EXPECT_GE(samples, expected - slack) << "surviving frames " << expected;
  // The decoder may drop a frame or two near the damage (the rebuilt movie
  // takes its composition offsets from the reference).
  EXPECT_GE(frames, expected - slack - (damagedInside ? 2 : 0)) << "surviving frames " << expected;
  EXPECT_LE(frames, 150);
  EXPECT_NEAR(info.duration, static_cast<double>(samples) / 25.0, 0.1);

  int64_t audio = -1, audioExpected = -1;
  double audioSeconds = 0;
  if (std::string(k.audio) == "aac") {
    // The AAC frames: what the recording holds between its surviving video,
    // less a frame next to each damaged region.
    audio = audioPackets(out);
    audioExpected = recoverableAudio(k, variant);
    EXPECT_GE(audio, audioExpected - (damagedInside ? 3 : 0)) << "recoverable AAC frames " << audioExpected;
    EXPECT_LE(audio, audioExpected + (damagedInside ? 3 : 0)) << "recoverable AAC frames " << audioExpected;
    audioSeconds = vr::test::streamSeconds(out, "a:0");
    EXPECT_NEAR(audioSeconds, static_cast<double>(samples) / 25.0, 0.2) << "audio against video duration";
  }

  // The frames recovered from before the damage are the original's frames.
  const auto original = frameHashes(vr::test::fixture(std::string(k.name) + "_long." + k.ext));
  const auto repaired = frameHashes(out);
  size_t same = 0;
  while (same < original.size() && same < repaired.size() && original[same] == repaired[same]) ++same;
  if (variant == "long" || variant == "nomoov") {
    EXPECT_EQ(repaired, original) << "framemd5 of an undamaged recording";
  } else {
    // Frames reordered for B-pictures near the cut may differ.
    EXPECT_GE(static_cast<int64_t>(same), before - 3) << "frames before the damage " << before;
  }
  if (variant != "zeroed" && variant != "random") {
    EXPECT_EQ(decodeErrors(out, "0:v"), "") << "video of an undamaged region";
    if (*k.audio) {
      EXPECT_EQ(decodeErrors(out, "0:a"), "") << "audio of an undamaged region";
    }
  }
  std::printf("[ figures  ] %s_%s%s: frames %lld (surviving %lld, before damage %lld, same as original %zu), "
              "video samples %lld, duration %.2f, audio %s %lld packets (recoverable %lld, %.2f s)\n",
              k.name, variant.c_str(), selfReference ? " self" : "", static_cast<long long>(frames),
              static_cast<long long>(expected), static_cast<long long>(before), same,
              static_cast<long long>(samples), info.duration, info.audioCodec.c_str(), static_cast<long long>(audio),
              static_cast<long long>(audioExpected), audioSeconds);
}

}  // namespace

TEST(Mp4RepairMedia, DamagedFixturesAgainstTheirReference) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  for (const auto& k : kKinds)
    for (const char* v : {"long", "trunc", "zeroed", "random", "nomoov"}) repairAndCheck(k, v, false);
}

TEST(Mp4RepairMedia, DamagedFilesWithTheirMovieAtomAsTheirOwnReference) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  for (const auto& k : kKinds)
    for (const char* v : {"long", "zeroed", "random"}) repairAndCheck(k, v, true);
}

TEST(Mp4RepairMedia, WithoutMovieAtomTheJobAsksForAReference) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  for (const auto& k : kKinds) {
    const std::string damaged = vr::test::fixture(std::string(k.name) + "_nomoov." + k.ext);
    RecordingDelegate d;
    auto engine = RepairFile::init();
    engine->setDelegate(&d);
    engine->repairMOVWithRefFileAtPath(damaged, damaged, vr::test::scratchDir("Mp4RepairMediaNoMoov") + "/o.mp4");
    EXPECT_EQ(d.kinds(), (std::vector<std::string>{"task", "reference"})) << k.name;
  }
}

TEST(Mp4RepairMedia, HealthyFileAnswersAsFfprobeReports) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  for (const auto& k : kKinds) {
    const std::string ref = vr::test::fixture(std::string(k.name) + "_ref." + k.ext);
    auto f = File::parseFileAtPath(ref);
    ASSERT_TRUE(f->moov()) << k.name;
    EXPECT_EQ(f->videoCodec, std::string(k.video) == "hevc" ? 1002u : 1001u);
    EXPECT_NEAR(f->videoFPS(), 25.0, 0.01);
    std::string out;
    vr::test::runCommand("ffprobe -v error -select_streams v:0 -show_entries stream=time_base -of csv=p=0 " +
                             quote(ref),
                         &out);
    EXPECT_EQ("1/" + std::to_string(f->videoTrackTimeScale()), out.substr(0, out.find('\n'))) << k.name;
    EXPECT_EQ(f->durationOfFile(), "0:0:2") << k.name;
    const uint64_t audio = std::string(k.audio) == "aac"         ? 1002
                           : std::string(k.audio) == "pcm_s16le" ? 1003
                           : std::string(k.audio) == "pcm_s16be" ? 1004
                                                                 : 0;
    EXPECT_EQ(f->audioCodec, audio) << k.name;
  }
}

TEST(Mp4RepairMedia, UnusableReferencesGiveTheirErrors) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  const std::string dir = vr::test::scratchDir("Mp4RepairMediaRefs");
  const std::string damaged = vr::test::fixture("h264_aac_zeroed.mp4");
  // MPEG-4 Part 2 video: 103.
  const std::string mp4v = dir + "/mp4v.mp4";
  ASSERT_EQ(vr::test::runCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x120:rate=25:duration=1 "
                                 "-c:v mpeg4 " + quote(mp4v)),
            0);
  // The avcC box renamed: no parameter sets, 106.
  const std::string noAvcc = dir + "/noavcc.mp4";
  ASSERT_EQ(vr::test::runCommand("LC_ALL=C sed 's/avcC/xxxx/g' " + quote(vr::test::fixture("h264_aac_ref.mp4")) +
                                 " > " + quote(noAvcc)),
            0);
  // Random bytes: 102.
  const std::string random = dir + "/random.mp4";
  ASSERT_EQ(vr::test::runCommand("head -c 300000 /dev/urandom > " + quote(random)), 0);
  struct Case {
    std::string ref;
    int32_t code;
  } cases[] = {{mp4v, 103}, {noAvcc, 106}, {random, 102}};
  for (const auto& c : cases) {
    RecordingDelegate d;
    auto engine = RepairFile::init();
    engine->setDelegate(&d);
    engine->repairMOVWithRefFileAtPath(c.ref, damaged, dir + "/out.mp4");
    EXPECT_EQ(d.errorCode(), c.code) << c.ref;
    EXPECT_EQ(d.count("complete"), 0);
    EXPECT_FALSE(vr::test::fileExists(dir + "/out.mp4"));
  }
}

TEST(Mp4RepairMedia, OutputOverASourceIsRefusedBeforeAnythingIsWritten) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  const std::string dir = vr::test::scratchDir("Mp4RepairMediaSame");
  const std::string damaged = dir + "/damaged.mp4";
  const std::string ref = dir + "/ref.mp4";
  ASSERT_EQ(vr::test::runCommand("cp " + quote(vr::test::fixture("h264_aac_zeroed.mp4")) + " " + quote(damaged) +
                                 " && cp " + quote(vr::test::fixture("h264_aac_ref.mp4")) + " " + quote(ref) +
                                 " && ln -s damaged.mp4 " + quote(dir + "/link.mp4")),
            0);
  for (const std::string& out : {damaged, ref, dir + "/link.mp4", dir + "/./ref.mp4"}) {
    const std::string hd = hashOf(damaged), hr = hashOf(ref);
    RecordingDelegate d;
    auto engine = RepairFile::init();
    engine->setDelegate(&d);
    engine->repairMOVWithRefFileAtPath(ref, damaged, out);
    EXPECT_EQ(d.errorCode(), 108) << out;
    EXPECT_EQ(d.count("task"), 0) << out;
    EXPECT_EQ(hashOf(damaged), hd);
    EXPECT_EQ(hashOf(ref), hr);
  }
}

TEST(Mp4RepairMedia, UnwritableOutputIs108AndLeavesNoFile) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  const std::string dir = vr::test::scratchDir("Mp4RepairMediaUnwritable");
  for (const std::string& out : {dir + "/missing-dir/out.mp4", dir}) {
    RecordingDelegate d;
    auto engine = RepairFile::init();
    engine->setDelegate(&d);
    engine->repairMOVWithRefFileAtPath(vr::test::fixture("h264_aac_ref.mp4"), vr::test::fixture("h264_aac_zeroed.mp4"),
                                       out);
    EXPECT_EQ(d.errorCode(), 108) << out;
    EXPECT_EQ(d.count("complete"), 0) << out;
  }
}

namespace {

// Raises the engine's flags when the job reaches a given point.
class SteeringDelegate : public RecordingDelegate {
 public:
  std::function<void(const std::string& kind, const std::string& text, int32_t percent)> onEvent;
  void repairFileDidStartPerformingTask(const std::string& task) override {
    RecordingDelegate::repairFileDidStartPerformingTask(task);
    if (onEvent) onEvent("task", task, 0);
  }
  void repairFileCurrentTaskProgress(int32_t percent) override {
    RecordingDelegate::repairFileCurrentTaskProgress(percent);
    if (onEvent) onEvent("progress", "", percent);
  }
};

}  // namespace

TEST(Mp4RepairMedia, StopAndPauseAsTheJobFrameLaysThemOut) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  const std::string ref = vr::test::fixture("h264_aac_ref.mp4");
  const std::string damaged = vr::test::fixture("h264_aac_zeroed.mp4");
  const std::string dir = vr::test::scratchDir("Mp4RepairMediaStop");
  {
    // A stop during the scan ends the job without a further message.
    SteeringDelegate d;
    auto engine = RepairFile::init();
    d.onEvent = [&](const std::string& kind, const std::string&, int32_t percent) {
      if (kind == "progress" && percent == 50) engine->setStopflag(true);
    };
    engine->setDelegate(&d);
    engine->repairMOVWithRefFileAtPath(ref, damaged, dir + "/stopped.mp4");
    EXPECT_EQ(d.kinds(), (std::vector<std::string>{"task", "task"}));
    EXPECT_FALSE(vr::test::fileExists(dir + "/stopped.mp4"));
  }
  {
    // A stop raised while the job waits out a pause after the scan is not
    // seen: the attributes and the completion follow.
    RecordingDelegate d;
    auto engine = RepairFile::init();
    engine->setDelegate(&d);
    engine->repairFileAtPath(damaged, dir + "/paused.mp4", ref);
    ASSERT_FALSE(engine->stopflag());
    engine->setPauseRepairing(true);
    int sleeps = 0;
    engine->setSleeper([&](double) {
      if (++sleeps == 3) {
        engine->setStopflag(true);
        engine->setPauseRepairing(false);
      }
    });
    engine->continueAfterScan(damaged, dir + "/paused.mp4");
    EXPECT_EQ(sleeps, 3);
    EXPECT_EQ(d.count("complete"), 1);
    EXPECT_EQ(d.count("attribute"), 4);
  }
  {
    // A stop raised while writing is not seen either.
    SteeringDelegate d;
    auto engine = RepairFile::init();
    d.onEvent = [&](const std::string& kind, const std::string& text, int32_t) {
      if (kind == "task" && text == "Writing audio / video data forks..") engine->setStopflag(true);
    };
    engine->setDelegate(&d);
    engine->repairMOVWithRefFileAtPath(ref, damaged, dir + "/writing.mp4");
    EXPECT_EQ(d.count("complete"), 1);
    EXPECT_TRUE(mp4check::checkRepairedFile(dir + "/writing.mp4").ok);
  }
}

// The repaired file is written during the scan, but it has a name only once
// it is complete: none while the job runs, none after a stop, and a file
// already at the output path stays as it was until the new one replaces it.
TEST(Mp4RepairMedia, TheRepairedFileGetsItsNameOnlyWhenComplete) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  const std::string ref = vr::test::fixture("h264_aac_ref.mp4");
  const std::string damaged = vr::test::fixture("h264_aac_zeroed.mp4");
  const std::string dir = vr::test::scratchDir("Mp4RepairMediaNamed");
  const std::string out = dir + "/out.mp4";
  auto names = [&] {
    std::vector<std::string> list;
    for (const auto& e : std::filesystem::directory_iterator(dir)) list.push_back(e.path().filename().string());
    std::sort(list.begin(), list.end());
    return list;
  };
  const std::vector<uint8_t> old = {'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e'};
  struct Case {
    const char* name;
    bool fileThere;  // a file is at the output path before the job
    bool stop;       // the job is stopped half way through the scan
  };
  for (const Case c : {Case{"new path", false, false}, Case{"new path, stopped", false, true},
                       Case{"file there", true, false}, Case{"file there, stopped", true, true}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(out);
    if (c.fileThere) std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(old.data()), 8);
    const std::vector<std::string> before = names();
    SteeringDelegate d;
    auto engine = RepairFile::init();
    bool seen = false;
    std::vector<std::string> during;
    std::vector<uint8_t> atPathDuring;
    d.onEvent = [&](const std::string& kind, const std::string&, int32_t percent) {
      if (kind != "progress" || percent != 50 || seen) return;
      seen = true;
      during = names();
      atPathDuring = mp4check::readAll(out);
      if (c.stop) engine->setStopflag(true);
    };
    engine->setDelegate(&d);
    engine->repairMOVWithRefFileAtPath(ref, damaged, out);
    ASSERT_TRUE(seen) << "no progress at 50 %";
    EXPECT_EQ(during, before) << "a name appeared during the scan";
    EXPECT_TRUE(atPathDuring == (c.fileThere ? old : std::vector<uint8_t>{}));
    EXPECT_EQ(names(), c.stop || c.fileThere ? before : std::vector<std::string>{"out.mp4"})
        << "a name was left or is missing";
    if (c.stop) {
      EXPECT_TRUE(mp4check::readAll(out) == (c.fileThere ? old : std::vector<uint8_t>{}));
    } else {
      EXPECT_EQ(d.count("complete"), 1);
      EXPECT_TRUE(mp4check::checkRepairedFile(out).ok);
    }
  }
}

TEST(Mp4RepairMedia, BufferedReadsGiveTheSameFileAsProbeSizedReads) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  const std::string dir = vr::test::scratchDir("Mp4RepairMediaSameBytes");
  for (const char* name : {"h264_aac", "h265_aac"}) {
    const std::string ref = vr::test::fixture(std::string(name) + "_ref.mp4");
    const std::string damaged = vr::test::fixture(std::string(name) + "_random.mp4");
    std::vector<uint8_t> outputs[2];
    const size_t blocks[2] = {vr::BufferedReader::kDefaultBlockSize, 50};
    for (int i = 0; i < 2; ++i) {
      RecordingDelegate d;
      auto engine = RepairFile::init();
      engine->setDelegate(&d);
      engine->setReadBlockSize(blocks[i]);
      const std::string out = dir + "/" + name + std::to_string(i) + ".mp4";
      engine->repairMOVWithRefFileAtPath(ref, damaged, out);
      ASSERT_EQ(d.count("complete"), 1);
      outputs[i] = mp4check::readAll(out);
    }
    EXPECT_EQ(outputs[0], outputs[1]) << name;
  }
}

TEST(Mp4RepairMedia, AacGapWorkersAndTheWriteDuringTheScanGiveTheSameMessagesAndFile) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  const std::string dir = vr::test::scratchDir("Mp4RepairMediaAacWorkers");
  // Damaged recordings with AAC (a cut, random and zeroed regions, and bytes
  // flipped all over the longer recording, which make false runs and false
  // frames); the gaps searched on the scan's own thread, on one worker, on
  // three, and on the default count, with the default read block and a
  // small one.
  const std::vector<uint8_t> longRecording = mp4check::readAll(vr::test::fixture("h264_aac_long.mp4"));
  ASSERT_FALSE(longRecording.empty());
  std::vector<uint8_t> flipped = longRecording;
  std::mt19937 rng(24);
  for (int i = 0; i < 200; ++i) flipped[rng() % flipped.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
  const std::string flippedPath = dir + "/h264_aac_flipped.mp4";
  vr::test::writeAll(flippedPath, flipped);
  struct Case {
    std::string ref, damaged;
    size_t block;
  };
  const std::vector<Case> cases = {
      {"h264_aac_ref.mp4", vr::test::fixture("h264_aac_trunc.mp4"), vr::BufferedReader::kDefaultBlockSize},
      {"h264_aac_ref.mp4", vr::test::fixture("h264_aac_random.mp4"), 50},
      {"h264_aac_ref.mp4", vr::test::fixture("h264_aac_zeroed.mp4"), vr::BufferedReader::kDefaultBlockSize},
      {"h264_aac_ref.mp4", flippedPath, vr::BufferedReader::kDefaultBlockSize},
      {"h265_aac_ref.mp4", vr::test::fixture("h265_aac_random.mp4"), vr::BufferedReader::kDefaultBlockSize},
  };
  auto describe = [](const RecordingDelegate& d) {
    std::string text;
    for (const auto& e : d.events())
      text += e.kind + "|" + e.a + "|" + e.b + "|" + std::to_string(e.number) + "|" + e.detail + "\n";
    return text;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.damaged + " block " + std::to_string(c.block));
    std::string messages;
    std::vector<uint8_t> output;
    // The first run: every gap searched on the scan's thread, the file
    // written after the scan; the others write it during the scan.
    struct Run {
      int workers;
      bool writeDuringScan;
    };
    for (const Run run : {Run{0, false}, Run{0, true}, Run{1, true}, Run{3, true}, Run{-1, true}, Run{-1, false}}) {
      const int workers = run.workers;
      SCOPED_TRACE("workers " + std::to_string(workers) + (run.writeDuringScan ? ", written during the scan" : ""));
      RecordingDelegate d;
      auto engine = RepairFile::init();
      engine->setDelegate(&d);
      engine->setReadBlockSize(c.block);
      engine->setAacWorkers(workers);
      engine->setWriteDuringScan(run.writeDuringScan);
      const std::string out = dir + "/out" + std::to_string(workers + 1) + ".mp4";
      std::remove(out.c_str());
      engine->repairMOVWithRefFileAtPath(vr::test::fixture(c.ref), c.damaged, out);
      ASSERT_EQ(d.count("complete"), 1);
      if (workers == 0 && !run.writeDuringScan) {
        messages = describe(d);
        output = mp4check::readAll(out);
        ASSERT_FALSE(output.empty());
        continue;
      }
      EXPECT_EQ(describe(d), messages);
      EXPECT_TRUE(mp4check::readAll(out) == output) << "the repaired file differs";
    }
  }
}

TEST(Mp4RepairMedia, InBandParameterSetsGoWithTheFollowingPicture) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  // x264 repeating its SPS and PPS in front of every IDR picture.
  const std::string dir = vr::test::scratchDir("Mp4RepairMediaInBand");
  const std::string src = dir + "/inband.mp4";
  ASSERT_EQ(vr::test::runCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=4 "
                                 "-c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 -bf 2 "
                                 "-x264-params repeat-headers=1 -an " + quote(src)),
            0);
  RecordingDelegate d;
  auto engine = RepairFile::init();
  engine->setDelegate(&d);
  const std::string out = dir + "/out.mp4";
  engine->repairMOVWithRefFileAtPath(src, src, out);
  ASSERT_EQ(d.count("complete"), 1);
  EXPECT_EQ(videoPackets(out), 100);
  EXPECT_EQ(decodedFrames(out), 100);
  EXPECT_EQ(decodeErrors(out, "0:v"), "");
  EXPECT_EQ(frameHashes(out), frameHashes(src));
  auto info = vr::test::probeMedia(out);
  EXPECT_NEAR(info.duration, 4.0, 0.05);
}

namespace {

std::vector<uint8_t> decodedPcm(const std::string& path, const std::string& dir) {
  const std::string pcm = dir + "/decoded.pcm";
  vr::test::runCommand("ffmpeg -nostdin -v quiet -y -i " + quote(path) + " -map 0:a:0 -f s16le " + quote(pcm));
  return mp4check::readAll(pcm);
}

}  // namespace

// PCM audio, mono and stereo, in both byte orders: all of an undamaged
// recording's audio comes back (the bytes of one frame follow the sample
// description, and the audio behind the last video run is kept);
// damaged regions add no noise or silence beyond what the video around them
// can hold, so the audio lasts as long as the video and stays in step with
// it after the damage.
TEST(Mp4RepairMedia, PcmAudioKeepsItsLengthAndStepWithTheVideo) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  const std::string dir = vr::test::scratchDir("Mp4RepairMediaPcm");
  struct Format {
    const char* name;
    const char* codec;
    int channels;
  } formats[] = {{"sowt_mono", "pcm_s16le", 1},
                 {"sowt_stereo", "pcm_s16le", 2},
                 {"twos_mono", "pcm_s16be", 1},
                 {"twos_stereo", "pcm_s16be", 2}};
  const std::string video = " -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 -bf 2 ";
  for (const auto& f : formats) {
    const std::string audio = std::string(" -c:a ") + f.codec + " -ac " + std::to_string(f.channels) + " ";
    const std::string ref = dir + "/" + f.name + "_ref.mov";
    const std::string rec = dir + "/" + f.name + "_rec.mov";
    // The reference: another scene of the same settings, shorter. The
    // recording's audio is a rising tone, so that every stretch of it is
    // found again in the original at one place only.
    ASSERT_EQ(vr::test::runCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=3 "
                                   "-f lavfi -i sine=frequency=500:sample_rate=44100:duration=3" + video + audio +
                                   "-shortest " + quote(ref) +
                                   " && ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=10 "
                                   "-f lavfi -i 'aevalsrc=0.3*sin(2*PI*(220+40*t)*t):s=44100:d=10'" +
                                   video + audio + "-shortest " + quote(rec)),
              0);
    const std::vector<uint8_t> original = mp4check::readAll(rec);
    const std::vector<uint8_t> originalPcm = decodedPcm(rec, dir);
    const auto originalFrames = frameHashes(rec);
    const int bytesPerSecond = 44100 * 2 * f.channels;
    ASSERT_GT(originalPcm.size(), static_cast<size_t>(9 * bytesPerSecond));

    struct Damage {
      const char* name;
      std::vector<uint8_t> bytes;
    };
    std::vector<Damage> damages;
    damages.push_back({"none", original});
    {
      auto b = original;
      std::mt19937 gen(5);
      for (size_t i = b.size() * 2 / 5, n = 0; n < (512u << 10); ++i, ++n) b[i] = static_cast<uint8_t>(gen());
      damages.push_back({"random", b});
    }
    {
      auto b = original;
      std::fill(b.begin() + static_cast<std::ptrdiff_t>(b.size() / 2),
                b.begin() + static_cast<std::ptrdiff_t>(b.size() / 2 + (256u << 10)), 0);
      damages.push_back({"zeros", b});
    }
    damages.push_back({"cut", std::vector<uint8_t>(original.begin(),
                                                   original.begin() + static_cast<std::ptrdiff_t>(original.size() * 7 / 10))});
    for (const auto& d : damages) {
      SCOPED_TRACE(std::string(f.name) + " " + d.name);
      const std::string damaged = dir + "/" + f.name + "_" + d.name + ".mov";
      const std::string out = dir + "/" + f.name + "_" + d.name + "_out.mov";
      vr::test::writeAll(damaged, d.bytes);
      RecordingDelegate rd;
      auto engine = RepairFile::init();
      engine->setDelegate(&rd);
      engine->repairMOVWithRefFileAtPath(ref, damaged, out);
      ASSERT_EQ(rd.count("complete"), 1) << "error " << rd.errorCode();
      EXPECT_TRUE(mp4check::checkRepairedFile(out).ok);
      const double videoSeconds = vr::test::streamSeconds(out, "v:0");
      const double audioSeconds = vr::test::streamSeconds(out, "a:0");
      EXPECT_NEAR(audioSeconds, videoSeconds, 0.05 * videoSeconds) << "audio against video duration";
      const std::vector<uint8_t> pcm = decodedPcm(out, dir);
      if (std::string(d.name) == "none") {
        // All of it (a few bytes may be taken for video where the audio
        // happens to pass for it).
        EXPECT_LE(pcm.size(), originalPcm.size());
        EXPECT_GE(pcm.size(), originalPcm.size() - originalPcm.size() / 500) << "the audio of an undamaged recording";
        continue;
      }
      // In step after the damage: the last bytes of audio stand in the
      // original where the video's last frame does, less what each track
      // lost.
      const size_t probe = 512;
      ASSERT_GT(pcm.size(), probe);
      const auto at = std::search(originalPcm.begin(), originalPcm.end(), pcm.end() - static_cast<std::ptrdiff_t>(probe),
                                  pcm.end());
      ASSERT_NE(at, originalPcm.end()) << "the repaired file's last audio is the recording's";
      const double audioEndInOriginal =
          static_cast<double>(at - originalPcm.begin() + static_cast<std::ptrdiff_t>(probe)) / bytesPerSecond;
      const auto frames = frameHashes(out);
      ASSERT_FALSE(frames.empty());
      const auto last = std::find(originalFrames.begin(), originalFrames.end(), frames.back());
      ASSERT_NE(last, originalFrames.end()) << "the repaired file's last frame is the recording's";
      const double videoEndInOriginal = static_cast<double>(last - originalFrames.begin() + 1) / 25.0;
      const double audioShift = audioEndInOriginal - static_cast<double>(pcm.size()) / bytesPerSecond;
      const double videoShift = videoEndInOriginal - static_cast<double>(frames.size()) / 25.0;
      EXPECT_NEAR(audioShift, videoShift, 0.25) << "audio and video out of step";
      std::printf("[ figures  ] pcm %s %s: video %.2f s, audio %.2f s, shift audio %.2f s video %.2f s\n", f.name,
                  d.name, videoSeconds, audioSeconds, audioShift, videoShift);
    }
  }
}

// A fragmented recording ends with the audio run of its last fragment and
// an index ('mfra'): that audio is taken, up to the index.
TEST(Mp4RepairMedia, FragmentedRecordingKeepsTheAudioOfItsLastFragment) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  const std::string dir = vr::test::scratchDir("Mp4RepairMediaFragmented");
  const std::string rec = dir + "/fragmented.mp4", ref = dir + "/ref.mp4", out = dir + "/out.mp4";
  const std::string codecs = " -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 -bf 2 -c:a aac -b:a 96k -ac 2 ";
  ASSERT_EQ(vr::test::runCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=6 "
                                 "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=6" + codecs +
                                 "-shortest -movflags frag_keyframe+empty_moov+default_base_moof " + quote(rec) +
                                 " && ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=2 "
                                 "-f lavfi -i sine=frequency=300:sample_rate=44100:duration=2" + codecs + "-shortest " +
                                 quote(ref)),
            0);
  RecordingDelegate d;
  auto engine = RepairFile::init();
  engine->setDelegate(&d);
  engine->repairMOVWithRefFileAtPath(ref, rec, out);
  ASSERT_EQ(d.count("complete"), 1) << "error " << d.errorCode();
  // Every audio packet of the recording, byte for byte, and nothing else.
  const auto bytesOf = [](const std::string& path, int stream) {
    const std::vector<uint8_t> b = mp4check::readAll(path);
    std::vector<std::vector<uint8_t>> list;
    for (const auto& p : packets(path))
      if (p.stream == stream && p.pos + p.size <= b.size())
        list.emplace_back(b.begin() + static_cast<std::ptrdiff_t>(p.pos),
                          b.begin() + static_cast<std::ptrdiff_t>(p.pos + p.size));
    return list;
  };
  const auto original = bytesOf(rec, 1);
  const auto repaired = bytesOf(out, 1);
  ASSERT_GT(original.size(), 200u);
  EXPECT_EQ(repaired, original);
}

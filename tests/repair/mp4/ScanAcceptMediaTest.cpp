// What the scan takes for video, on recordings made apart from the
// fixtures: a reference of a quiet scene for a busy recording, a third
// track, PCM in both byte orders, and random bytes that are no recording.
// The damaged files are cut at 70 %; every video frame and first-track AAC
// frame before the cut is still intact, and the repaired file must hold
// (nearly) all of them byte for byte and decode without errors.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Mp4RepairCheck.h"
#include "repair/mp4/RepairFile.h"
#include "support/MediaCheck.h"
#include "support/RecordingDelegate.h"

using vr::test::RecordingDelegate;

namespace {

std::string quote(const std::string& s) { return "'" + s + "'"; }

using vr::test::decodeErrorLines;

// How many packets of `stream` of the recording that end before `cut` the
// repaired file holds byte for byte, and how many there are.
std::pair<int, int> recovered(const std::string& recording, int stream, uint64_t cut, const std::string& out,
                              int outStream) {
  const auto kept = vr::test::packetsKept(
      recording, stream, [cut](const vr::test::Packet& p) { return p.pos + p.size <= cut; }, out, outStream);
  return {kept.got, kept.intact};
}

// One recording: the scene, the audio inputs with their codec options, and
// the container.
struct Recording {
  std::string scene;  // lavfi video source
  std::vector<std::pair<std::string, std::string>> audio;
  std::string ext;
};

std::string record(const Recording& r, int seconds, const std::string& path) {
  std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i " + quote(r.scene + ",trim=duration=" +
                                                                        std::to_string(seconds));
  for (const auto& a : r.audio) cmd += " -f lavfi -i " + quote(a.first + ":duration=" + std::to_string(seconds));
  cmd += " -map 0:v";
  for (size_t i = 0; i < r.audio.size(); ++i) cmd += " -map " + std::to_string(i + 1) + ":a";
  cmd += " -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 30 -bf 2";
  for (size_t i = 0; i < r.audio.size(); ++i) {
    std::istringstream opts(r.audio[i].second);
    for (std::string opt, value; opts >> opt >> value;) cmd += " " + opt + ":a:" + std::to_string(i) + " " + value;
  }
  cmd += " -t " + std::to_string(seconds) + " " + quote(path);
  std::string out;
  EXPECT_EQ(vr::test::runCommand(cmd, &out), 0) << out;
  return path;
}

const char* const kBusy = "testsrc2=size=640x360:rate=25,noise=alls=60:allf=t";
const char* const kQuiet = "smptebars=size=640x360:rate=25";
const char* const kMoving = "mandelbrot=size=640x360:rate=25";

struct Case {
  const char* name;
  Recording damaged;
  Recording reference;
  bool aac;  // the first audio track is AAC (its frames are counted)
};

const std::pair<std::string, std::string> kAacStereo{"sine=frequency=440:sample_rate=44100", "-c aac -b 96k -ac 2"};
const std::pair<std::string, std::string> kAacMono{"sine=frequency=880:sample_rate=44100", "-c aac -b 64k -ac 1"};
const std::pair<std::string, std::string> kTwosStereo{"anoisesrc=sample_rate=44100:amplitude=0.1:seed=7",
                                                      "-c pcm_s16be -ac 2"};
const std::pair<std::string, std::string> kSowtMono{"sine=frequency=300:sample_rate=48000", "-c pcm_s16le -ac 1"};

const Case kCases[] = {
    // Frames of the busy recording are many times larger than any of the
    // quiet reference's.
    {"busy_vs_quiet_aac", {kBusy, {kAacStereo}, "mp4"}, {kQuiet, {kAacStereo}, "mp4"}, true},
    // A second AAC track's frames lie between the first track's.
    {"three_tracks_mov", {kMoving, {kAacStereo, kAacMono}, "mov"}, {kQuiet, {kAacStereo, kAacMono}, "mov"}, true},
    {"twos_stereo", {kMoving, {kTwosStereo}, "mov"}, {kQuiet, {kTwosStereo}, "mov"}, false},
    {"sowt_mono", {kBusy, {kSowtMono}, "mov"}, {kQuiet, {kSowtMono}, "mov"}, false},
};

}  // namespace

TEST(ScanAcceptMedia, RecordingsAgainstAnotherRecordingOfTheSameSettings) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  const std::string dir = vr::test::scratchDir("ScanAcceptMedia");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string rec = record(c.damaged, 8, dir + "/" + c.name + "_rec." + c.damaged.ext);
    const std::string ref = record(c.reference, 3, dir + "/" + c.name + "_ref." + c.reference.ext);
    const std::vector<uint8_t> bytes = mp4check::readAll(rec);
    const uint64_t cut = bytes.size() * 7 / 10;
    const std::string damaged = dir + "/" + c.name + "_cut." + c.damaged.ext;
    {
      FILE* f = std::fopen(damaged.c_str(), "wb");
      ASSERT_TRUE(f);
      ASSERT_EQ(std::fwrite(bytes.data(), 1, cut, f), cut);
      std::fclose(f);
    }
    const std::string out = dir + "/" + c.name + "_out." + c.damaged.ext;
    RecordingDelegate d;
    auto engine = RepairFile::init();
    engine->setDelegate(&d);
    engine->repairMOVWithRefFileAtPath(ref, damaged, out);
    ASSERT_EQ(d.count("complete"), 1) << "error " << d.errorCode();
    EXPECT_TRUE(mp4check::checkRepairedFile(out).ok);

    const auto [video, intactVideo] = recovered(rec, 0, cut, out, 0);
    EXPECT_GE(video, intactVideo * 98 / 100) << "video frames of " << intactVideo;
    const int errors = decodeErrorLines(out);
    EXPECT_EQ(errors, 0);
    int audio = -1, intactAudio = -1;
    if (c.aac) {
      std::tie(audio, intactAudio) = recovered(rec, 1, cut, out, 1);
      // The frames behind the last video frame before the cut may be left.
      EXPECT_GE(audio, intactAudio * 95 / 100) << "AAC frames of " << intactAudio;
      // None of the further track's frames is taken for the first track's.
      if (c.damaged.audio.size() > 1) {
        EXPECT_EQ(recovered(rec, 2, cut, out, 1).first, 0) << "second audio track's frames in the first";
      }
    }
    std::printf("[ figures  ] %s: video %d of %d intact frames, AAC %d of %d, decode errors %d\n", c.name, video,
                intactVideo, audio, intactAudio, errors);
  }
}

TEST(ScanAcceptMedia, RandomBytesAgainstAHealthyReferenceAreNoRecording) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  // 100 MiB of random bytes (a fixed seed), in which units that pass the
  // validator by chance are found now and then.
  const std::string dir = vr::test::scratchDir("ScanAcceptMediaRandom");
  const std::string random = dir + "/random.bin";
  ASSERT_EQ(vr::test::runCommand("python3 -c 'import random,sys; sys.stdout.buffer.write(random.Random(4)."
                                 "randbytes(100 << 20))' > " + quote(random)),
            0);
  for (const char* ref : {"h264_aac_ref.mp4", "h264_twos_ref.mov", "h264_sowt_ref.mov", "h264_only_ref.m4v",
                          "h265_aac_ref.mp4"}) {
    RecordingDelegate d;
    auto engine = RepairFile::init();
    engine->setDelegate(&d);
    engine->repairMOVWithRefFileAtPath(vr::test::fixture(ref), random, dir + "/out.mp4");
    EXPECT_EQ(d.errorCode(), 101) << ref;
    EXPECT_EQ(d.count("complete"), 0) << ref;
    EXPECT_FALSE(vr::test::fileExists(dir + "/out.mp4")) << ref;
  }
}

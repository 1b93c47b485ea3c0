// The durations of pictures paced by the sound around their runs.

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "repair/mp4/VideoPacing.h"

namespace {

std::vector<uint32_t> expand(const std::vector<TimeToSampleEntery>& entries) {
  std::vector<uint32_t> d;
  for (const auto& e : entries) d.insert(d.end(), e.sampleCount, e.sampleDuration);
  return d;
}

// A phone's interleave: one picture, then the AAC frames (1,024 samples at
// 48 kHz) that the recorder has by then, at `fps` for `seconds`.
void interleave(std::vector<vr::VideoRun>& runs, double fps, double seconds, double& audioClock, double& videoClock) {
  const double frame = 1024.0 / 48000;
  const double end = videoClock + seconds;
  while (videoClock < end - 1e-9) {
    videoClock += 1 / fps;
    vr::VideoRun run{1, 0};
    while (audioClock + frame <= videoClock + 1e-9) {
      audioClock += frame;
      run.audioSeconds += frame;
    }
    runs.push_back(run);
  }
}

}  // namespace

TEST(VideoPacing, PicturesFollowTheSoundAtEachRate) {
  std::vector<vr::VideoRun> runs;
  double audio = 0, video = 0;
  const std::vector<std::pair<double, double>> rates = {{30, 5}, {24, 4}, {15, 5}, {30, 3}};
  for (const auto& [fps, seconds] : rates) interleave(runs, fps, seconds, audio, video);
  const auto d = expand(vr::durationsFromAudio(runs, 600, 24, {20, 25, 40}));
  ASSERT_EQ(d.size(), 150u + 96 + 75 + 90);
  // Every picture lasts one of the recorder's durations, and each stays
  // within a tenth of a second of its time in the recording.
  double t = 0, expected = 0;
  size_t i = 0;
  for (const auto& [fps, seconds] : rates) {
    for (int k = 0; k < static_cast<int>(std::lround(fps * seconds)); ++k, ++i) {
      EXPECT_TRUE(d[i] == 20 || d[i] == 25 || d[i] == 40) << "picture " << i << ": " << d[i];
      EXPECT_NEAR(t, expected, 0.1) << "picture " << i;
      t += d[i] / 600.0;
      expected += 1 / fps;
    }
  }
  EXPECT_NEAR(t, audio, 0.05);
}

TEST(VideoPacing, PicturesWithoutSoundKeepThePaceBefore) {
  // A second at 30 fps with its sound, then pictures with none behind them
  // (the tail of a cut recording); without any sound, the fallback.
  std::vector<vr::VideoRun> runs;
  double audio = 0, video = 0;
  interleave(runs, 30, 1, audio, video);
  runs.push_back({10, 0});
  const auto d = expand(vr::durationsFromAudio(runs, 600, 24, {}));
  ASSERT_EQ(d.size(), 40u);
  for (size_t i = 30; i < 40; ++i) EXPECT_NEAR(d[i], 20, 1) << i;
  // Without the recorder's durations the time is rounded, never lost.
  EXPECT_NEAR(std::accumulate(d.begin(), d.begin() + 30, 0.0) / 600, audio, 1.0 / 600);
  const auto none = expand(vr::durationsFromAudio({{7, 0}}, 600, 24, {20, 25}));
  ASSERT_EQ(none.size(), 7u);
  for (uint32_t x : none) EXPECT_TRUE(x == 20 || x == 25) << x;
  EXPECT_NEAR(std::accumulate(none.begin(), none.end(), 0.0), 7 * 24, 24);
}

// Pictures ahead of the sound (a recorder that writes its first pictures
// before any sound) catch up at no more than twice the highest rate.
TEST(VideoPacing, PicturesAheadOfTheSoundCatchUpGently) {
  std::vector<vr::VideoRun> runs = {{3, 0.0}};
  double audio = 0, video = 0;
  interleave(runs, 30, 2, audio, video);
  const auto d = expand(vr::durationsFromAudio(runs, 600, 20, {20, 40}));
  for (size_t i = 0; i < d.size(); ++i) EXPECT_GE(d[i], 10u) << i;
  EXPECT_NEAR(std::accumulate(d.begin(), d.end(), 0.0) / 600, audio, 0.05);
}

// With a reference of one rate (30 fps, 20 units of 600), only a sustained
// stretch of another rate in the recording's own sound shows durations of
// its own: a constant-rate recording shows none, damaged or not.
TEST(VideoPacing, OnlyASustainedOtherRateShowsInTheSound) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> rates;  // fps, seconds
    // A damaged region: pictures with no sound behind them (true), or sound
    // with no pictures in front of it, in the middle.
    int hole;
    std::vector<uint32_t> shown;
  } cases[] = {
      {"constant 30 fps", {{30, 20}}, 0, {}},
      {"30 fps, 1.5 s at 15 fps", {{30, 5}, {15, 1.5}, {30, 5}}, 0, {}},
      {"30 fps, pictures swallowed by a hole", {{30, 10}}, 1, {}},
      {"30 fps, sound swallowed by a hole", {{30, 10}}, 2, {}},
      {"30, 24 and 15 fps", {{30, 5}, {24, 4}, {15, 5}, {30, 3}}, 0, {25, 40}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<vr::VideoRun> runs;
    double audio = 0, video = 0;
    for (const auto& [fps, seconds] : c.rates) interleave(runs, fps, seconds, audio, video);
    const size_t middle = runs.size() / 2;
    if (c.hole == 1) {
      // 2 s of sound with a tenth of its pictures.
      std::vector<vr::VideoRun> kept(runs.begin(), runs.begin() + middle);
      double sound = 0;
      for (size_t i = middle; i < middle + 60; ++i) sound += runs[i].audioSeconds;
      kept.push_back({6, sound});
      kept.insert(kept.end(), runs.begin() + middle + 60, runs.end());
      runs = kept;
    }
    if (c.hole == 2)
      for (size_t i = middle; i < middle + 60; ++i) runs[i].audioSeconds = 0;
    EXPECT_EQ(vr::durationsShownBySound(runs, 600, 20), c.shown);
  }
}

TEST(VideoPacing, RecordersDurationsAreThoseItsPicturesArePresentedFor) {
  using Runs = std::vector<std::pair<uint32_t, uint32_t>>;  // (count, value)
  auto decode = [](const Runs& r) {
    std::vector<TimeToSampleEntery> e;
    for (const auto& [n, d] : r) e.push_back(TimeToSampleEntery::initTTSEnteryWithSampleCount(n, d));
    return e;
  };
  auto composition = [](const Runs& r) {
    std::vector<CompositionOffsetEntery> e;
    for (const auto& [n, o] : r) e.push_back(CompositionOffsetEntery::initWithSampleCount(n, o));
    return e;
  };
  struct Case {
    const char* name;
    Runs durations;
    Runs offsets;
    bool signedOffsets;
    std::vector<uint32_t> usual;
  } cases[] = {
      // No offsets: the decoding durations, the last sample's left out.
      {"constant rate", {{99, 3000}, {1, 1500}}, {}, false, {3000}},
      {"30, 24 and 15 fps", {{50, 20}, {40, 25}, {30, 40}}, {}, false, {20, 25, 40}},
      // P pictures 2 late, each B 1 early of its P: I P B P B ... as
      // presented, one picture apart.
      {"B-frames", {{9, 3000}}, {{1, 3000}, {1, 6000}, {1, 0}, {1, 6000}, {1, 0}, {1, 6000}, {1, 0}, {1, 6000}, {1, 0}},
       false, {3000}},
      // Two encodes joined at 90 kHz and 30 fps: 4 pictures without
      // B-frames, shown 2 pictures late (the second encode's delay), then
      // I P b b (shown 0, 3, 1 and 2 pictures on). The muxer squeezes the
      // I and P pictures a tick apart behind the first encode's last, to
      // keep decoding times increasing: decoded 1, 1 and 2,998 apart there.
      {"joined encodes", {{3, 3000}, {1, 1}, {1, 1}, {1, 2998}, {2, 3000}},
       {{4, 6000}, {1, 18000 - 9001}, {1, 27000 - 9002}, {2, 9000}}, false, {3000}},
      // A version-1 table: I P B B, the B pictures shown before they are
      // decoded.
      {"negative offsets", {{4, 512}}, {{1, 0}, {1, 1024}, {2, uint32_t(-512)}}, true, {512}},
      // Offsets that describe other samples than the table's: not used.
      {"offsets of another count", {{10, 1001}, {1, 2002}}, {{3, 1001}}, false, {1001}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vr::presentedDurations(decode(c.durations), composition(c.offsets), c.signedOffsets), c.usual);
  }
}

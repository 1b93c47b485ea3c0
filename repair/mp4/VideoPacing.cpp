#include "repair/mp4/VideoPacing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "media/atoms/Stts.h"

namespace vr {

std::vector<uint32_t> presentedDurations(const std::vector<TimeToSampleEntery>& decode,
                                         const std::vector<CompositionOffsetEntery>& composition,
                                         bool signedOffsets) {
  uint64_t samples = 0, offsets = 0;
  for (const auto& e : decode) samples += e.sampleCount;
  for (const auto& e : composition) offsets += e.sampleCount;
  std::vector<uint32_t> usual;
  auto note = [&usual](uint64_t d) {
    if (d != 0 && d <= UINT32_MAX && std::find(usual.begin(), usual.end(), uint32_t(d)) == usual.end())
      usual.push_back(uint32_t(d));
  };
  // A table this large is no recording's: it is read no further than this.
  constexpr uint64_t kMostSamples = uint64_t{1} << 24;
  if (composition.empty() || offsets != samples || samples > kMostSamples) {
    usual = Stts::usualDurationsOf(decode);
    std::erase(usual, 0u);
    return usual;
  }
  std::vector<int64_t> shown;
  shown.reserve(size_t(samples));
  int64_t t = 0;
  size_t entry = 0;
  uint32_t left = composition.front().sampleCount;
  for (const auto& e : decode) {
    for (uint32_t k = 0; k < e.sampleCount; ++k) {
      while (left == 0) left = composition[++entry].sampleCount;
      const uint32_t bits = composition[entry].compositionOffset;
      shown.push_back(t + (signedOffsets ? int64_t(int32_t(bits)) : int64_t(bits)));
      --left;
      t += e.sampleDuration;
    }
  }
  std::sort(shown.begin(), shown.end());
  for (size_t i = 1; i < shown.size(); ++i) note(uint64_t(shown[i] - shown[i - 1]));
  return usual;
}

std::vector<TimeToSampleEntery> durationsFromAudio(const std::vector<VideoRun>& runs, uint32_t timeScale,
                                                   uint32_t fallbackDuration, const std::vector<uint32_t>& usual,
                                                   double span) {
  std::vector<TimeToSampleEntery> entries;
  auto add = [&](uint32_t duration) {
    if (!entries.empty() && entries.back().sampleDuration == duration && entries.back().sampleCount != UINT32_MAX) {
      entries.back() = TimeToSampleEntery::initTTSEnteryWithSampleCount(entries.back().sampleCount + 1, duration);
      return;
    }
    entries.push_back(TimeToSampleEntery::initTTSEnteryWithSampleCount(1, duration));
  };
  double perPicture = std::max<uint32_t>(fallbackDuration, 1);
  // A picture that ran ahead of the sound catches up at no more than twice
  // the recorder's highest rate.
  uint64_t shortest = 1;
  if (!usual.empty()) shortest = std::max<uint64_t>(1, (*std::min_element(usual.begin(), usual.end()) + 1) / 2);
  // The track's time so far, exact and as written: each picture ends at the
  // rounded exact time, so the written time never strays from it.
  double exact = 0;
  uint64_t written = 0;
  auto emit = [&](uint64_t pictures, double seconds) {
    const double units = seconds * timeScale;
    if (std::isfinite(units) && units >= static_cast<double>(pictures)) perPicture = units / static_cast<double>(pictures);
    for (uint64_t k = 0; k < pictures; ++k) {
      exact += perPicture;
      const auto end = static_cast<uint64_t>(std::llround(exact));
      uint64_t duration = std::clamp<uint64_t>(end > written ? end - written : 1, shortest, UINT32_MAX);
      double best = perPicture;
      for (const uint32_t d : usual) {
        const double miss = std::abs(static_cast<double>(written + d) - exact);
        if (d != 0 && miss <= best) {
          best = miss;
          duration = d;
        }
      }
      written += duration;
      add(static_cast<uint32_t>(duration));
    }
  };
  uint64_t pictures = 0;
  double seconds = 0;
  // The pictures at the end of the open group with no sound behind them.
  uint64_t silent = 0;
  for (const auto& run : runs) {
    pictures += run.samples;
    seconds += run.audioSeconds;
    silent = run.audioSeconds > 0 ? 0 : silent + run.samples;
    if (pictures != 0 && seconds >= span) {
      emit(pictures, seconds);
      pictures = 0;
      seconds = 0;
      silent = 0;
    }
  }
  // The last pictures, where the recording was cut before their sound, go
  // on at the pace before them.
  if (pictures > silent) emit(pictures - silent, seconds);
  if (silent != 0) emit(silent, 0);
  return entries;
}

std::vector<uint32_t> durationsShownBySound(const std::vector<VideoRun>& runs, uint32_t timeScale,
                                            uint32_t pictureDuration, double span, double sustained) {
  std::vector<uint32_t> shown;
  if (timeScale == 0 || pictureDuration == 0) return shown;
  const double usual = static_cast<double>(pictureDuration) / timeScale;
  // The open stretch of groups off the usual duration.
  uint64_t stretchPictures = 0;
  double stretchSeconds = 0;
  int groups = 0;
  auto close = [&] {
    if (groups >= 3 && stretchSeconds >= sustained) {
      const double units = std::round(stretchSeconds * timeScale / static_cast<double>(stretchPictures));
      if (units >= 1 && units < UINT32_MAX) {
        const auto d = static_cast<uint32_t>(units);
        if (d != pictureDuration && std::find(shown.begin(), shown.end(), d) == shown.end()) shown.push_back(d);
      }
    }
    stretchPictures = 0;
    stretchSeconds = 0;
    groups = 0;
  };
  uint64_t pictures = 0;
  double seconds = 0;
  for (const auto& run : runs) {
    pictures += run.samples;
    seconds += run.audioSeconds;
    if (pictures == 0 || seconds < span) continue;
    // Off the usual duration by more than 15 %, either way; a stretch goes
    // on while its groups keep within 15 % of each other (a recorder that
    // goes from 24 to 15 fps starts another).
    auto off = [](double a, double b) { return a > b * 1.15 || a * 1.15 < b; };
    const double perPicture = seconds / static_cast<double>(pictures);
    if (groups != 0 && off(perPicture, stretchSeconds / static_cast<double>(stretchPictures))) close();
    if (off(perPicture, usual)) {
      stretchPictures += pictures;
      stretchSeconds += seconds;
      ++groups;
    } else {
      close();
    }
    pictures = 0;
    seconds = 0;
  }
  close();
  return shown;
}

}  // namespace vr

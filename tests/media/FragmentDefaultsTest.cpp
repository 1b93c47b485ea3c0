// Sample durations of fragmented movies: 'trex' defaults, 'tfhd' defaults
// behind their optional fields, and the most frequent duration of a 'trun'.
#include <gtest/gtest.h>

#include "media/atoms/FragmentDefaults.h"
#include "tests/media/MovieTreeBoxes.h"

namespace {

using namespace movietree;

Bytes trex(uint32_t track, uint32_t duration) { return box("trex", {u32(0), u32(track), u32(1), u32(duration), u32(0), u32(0)}); }

// A 'tfhd' with the given flags; optional fields in their order.
Bytes tfhd(uint32_t flags, uint32_t track, uint32_t duration) {
  Bytes b = cat({u32(flags), u32(track)});
  if (flags & 0x1) b = cat({b, u64(1234)});
  if (flags & 0x2) b = cat({b, u32(1)});
  if (flags & 0x8) b = cat({b, u32(duration)});
  if (flags & 0x10) b = cat({b, u32(999)});
  return box("tfhd", {b});
}

// A 'trun' with data offset, first-sample flags, and per sample a duration
// and a size.
Bytes trun(std::initializer_list<uint32_t> durations) {
  Bytes b = cat({u32(0x305), u32(static_cast<uint32_t>(durations.size())), u32(100), u32(0x02000000)});
  for (uint32_t d : durations) b = cat({b, u32(d), u32(77)});
  return box("trun", {b});
}

TEST(FragmentDefaults, TrexGivesEachTracksDefault) {
  const Bytes mvex = box("mvex", {box("mehd", {u32(0), u32(5)}), trex(1, 512), trex(2, 0), trex(3, 1024)});
  const auto d = vr::trexSampleDurations(mvex.data(), mvex.size());
  EXPECT_EQ(d, (vr::SampleDurations{{1, 512}, {3, 1024}}));
  // A box cut short gives what lies wholly inside it.
  EXPECT_EQ(vr::trexSampleDurations(mvex.data(), mvex.size() - 4), (vr::SampleDurations{{1, 512}}));
}

TEST(FragmentDefaults, FragmentsNameTheirRunsDurationsOrTheirDefaults) {
  const Bytes moof = box("moof", {box("mfhd", {u32(0), u32(1)}),
                                  // Track 1: the run's durations, its first sample longer.
                                  box("traf", {tfhd(0x39, 1, 600), box("tfdt", {u32(0), u32(0)}),
                                               trun({3528, 512, 512, 512})}),
                                  // Track 2: no durations in its run, the header's default.
                                  box("traf", {tfhd(0x0B, 2, 1024), box("trun", {u32(0x1), u32(2), u32(5)})}),
                                  // Track 1 again: the first fragment of a track decides.
                                  box("traf", {tfhd(0x08, 1, 7)}),
                                  // Track 4: nothing in the fragment, the movie's default.
                                  box("traf", {tfhd(0x00, 4, 0)})});
  const vr::SampleDurations defaults{{2, 1}, {4, 3000}, {5, 40}};
  const auto d = vr::fragmentSampleDurations(moof.data(), moof.size(), defaults);
  EXPECT_EQ(d, (vr::SampleDurations{{1, 512}, {2, 1024}, {4, 3000}, {5, 40}}));
  EXPECT_TRUE(vr::fragmentSampleDurations(nullptr, 0, {}).empty());
}

}  // namespace

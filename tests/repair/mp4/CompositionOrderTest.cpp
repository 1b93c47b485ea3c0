// Presentation order of salvaged video samples from their picture order counts.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "repair/mp4/CompositionOrder.h"

using vr::PictureOrderInfo;

namespace {

PictureOrderInfo pic(int32_t lsb, bool idr = false, bool ref = true) {
  PictureOrderInfo p;
  p.known = true;
  p.pocLsb = lsb;
  p.resetsOrder = idr;
  p.sync = idr;
  p.updatesPrevious = ref;
  return p;
}

// A picture under an SPS of its own count width.
PictureOrderInfo pic(int32_t lsb, bool idr, bool ref, int log2) {
  PictureOrderInfo p = pic(lsb, idr, ref);
  p.log2MaxPocLsb = log2;
  return p;
}

// An H.265 CRA picture in the track.
PictureOrderInfo cra(int32_t lsb) {
  PictureOrderInfo p = pic(lsb);
  p.sync = true;
  p.followsEarlier = true;
  return p;
}

PictureOrderInfo noPicture() {
  PictureOrderInfo p;
  p.picture = false;
  return p;
}

// Presentation times (decode index + offset) must put the samples in the
// expected display order and never repeat.
std::vector<size_t> displayOrder(const vr::CompositionTable& t) {
  std::vector<size_t> idx(t.offsets.size());
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = i;
  std::sort(idx.begin(), idx.end(), [&](size_t a, size_t b) { return a + t.offsets[a] < b + t.offsets[b]; });
  return idx;
}

}  // namespace

TEST(CompositionOrder, Cases) {
  struct Case {
    const char* name;
    std::vector<PictureOrderInfo> samples;
    int log2;
    std::vector<uint32_t> offsets;
    std::vector<size_t> display;  // decode indexes in display order
    std::vector<uint32_t> sync;
  } cases[] = {
      // I P B B: POC 0 6 2 4 (B-frames are non-reference).
      {"ipbb", {pic(0, true), pic(6), pic(2, false, false), pic(4, false, false)}, 4, {1, 3, 0, 0}, {0, 2, 3, 1}, {1}},
      // No reordering: all offsets 0.
      {"ippp", {pic(0, true), pic(2), pic(4), pic(6)}, 4, {0, 0, 0, 0}, {0, 1, 2, 3}, {1}},
      // The least significant part wraps (MaxPicOrderCntLsb 16).
      {"wrap", {pic(0, true), pic(6), pic(12), pic(2), pic(8), pic(14)}, 4, {0, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 5}, {1}},
      // A second IDR starts a new order: its frames follow the first group's.
      {"two idr", {pic(0, true), pic(4), pic(2, false, false), pic(0, true), pic(4), pic(2, false, false)}, 4,
       {1, 2, 0, 1, 2, 0}, {0, 2, 1, 3, 5, 4}, {1, 4}},
      // Damage took so many pictures that the count wrapped unseen
      // (MaxPicOrderCntLsb 16): 0 2 4 6, lost ..., then 2 4 6 of the next lap.
      {"lost wrap", {pic(0, true), pic(2), pic(4), pic(6), pic(12), pic(14), pic(0)}, 4,
       {0, 0, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 5, 6}, {1}},
      // Repeated counts (damage) still get places of their own.
      {"tie", {pic(0, true), pic(2), pic(2)}, 4, {0, 0, 0}, {0, 1, 2}, {1}},
      // A CRA picture whose count does not follow the pictures in front of
      // it starts a new sequence (a join, or an end of sequence unit): it
      // and its leading picture (count 1) come after them.
      {"cra behind", {pic(0, true), pic(8), pic(4, false, false), cra(2), pic(1, false, false), pic(6)}, 4,
       {1, 2, 0, 2, 0, 1}, {0, 2, 1, 4, 3, 5}, {1, 4}},
      // One that follows them continues the sequence: 12, with 10 before it.
      {"cra in order", {pic(0, true), pic(8), pic(4, false, false), cra(12), pic(10, false, false), pic(14)}, 4,
       {1, 2, 0, 2, 0, 1}, {0, 2, 1, 4, 3, 5}, {1, 4}},
      // Samples without a picture (parameter sets the scan found apart
      // from their picture) go right before the picture behind them, or
      // after the last one.
      {"no picture", {noPicture(), pic(0, true), pic(4), pic(2, false, false), noPicture()}, 4, {1, 1, 3, 0, 0},
       {0, 1, 3, 4, 2}, {2}},
      // The stream's sets change at an IDR picture: 16 counts, then 256
      // (a count of 100 fits only the second).
      {"sets change", {pic(0, true, true, 4), pic(2, false, true, 4), pic(0, true, true, 8), pic(100, false, true, 8),
                       pic(40, false, false, 8)},
       0, {1, 1, 1, 2, 0}, {0, 1, 2, 4, 3}, {1, 3}},
  };
  for (const auto& c : cases) {
    auto t = vr::compositionTableFor(c.samples, c.log2);
    ASSERT_TRUE(t.has_value()) << c.name;
    EXPECT_EQ(t->offsets, c.offsets) << c.name;
    EXPECT_EQ(displayOrder(*t), c.display) << c.name;
    EXPECT_EQ(t->syncSamples, c.sync) << c.name;
  }
}

// H.264 pictures presented as a decoder gives them out: counted as the
// standard counts them, across damage too, and held as the SPS says.
TEST(CompositionOrder, AsTheDecoderGivesThemOut) {
  struct Case {
    const char* name;
    std::vector<PictureOrderInfo> samples;
    std::optional<int> reorderFrames;
    std::vector<size_t> display;  // decode indexes in display order
  } cases[] = {
      // No damage: the pictures' own order.
      {"i p b b", {pic(0, true), pic(6), pic(2, false, false), pic(4, false, false), pic(12), pic(8, false, false),
                   pic(10, false, false)},
       1, {0, 2, 3, 1, 5, 6, 4}},
      // As many held as the stream's order holds back (one B picture).
      {"held as the stream reorders", {pic(0, true), pic(6), pic(2, false, false), pic(4, false, false), pic(12),
                                       pic(8, false, false), pic(10, false, false)},
       std::nullopt, {0, 2, 3, 1, 5, 6, 4}},
      // Every picture in front of an IDR picture goes before it.
      {"two idr", {pic(0, true), pic(4), pic(2, false, false), pic(0, true), pic(4), pic(2, false, false)}, 1,
       {0, 2, 1, 3, 5, 4}},
      // A hole took the next IDR picture and the pictures behind it: those
      // behind the hole count on from the P picture of 8 in front of it
      // (4 2 8), and the decoder gives that one out after the two whose
      // counts are below that of the last picture it gave out (6).
      {"idr lost in a hole", {pic(0, true), pic(4), pic(2, false, false), pic(8), pic(6, false, false), pic(4),
                              pic(2, false, false), pic(8)},
       1, {0, 2, 1, 4, 5, 6, 3, 7}},
      // A hole took so many pictures behind an IDR picture that the count
      // of the next (10 of 16) lies more than half its range past it: the
      // decoder counts them below it (-6 -8 -2), and gives the IDR picture
      // out behind them, before the next.
      {"count past half its range behind a hole", {pic(0, true), pic(10), pic(8, false, false), pic(14), pic(0, true)},
       1, {1, 2, 3, 0, 4}},
      // Samples without a picture go right before the picture behind them
      // in decoding order, or after the last one.
      {"no picture", {noPicture(), pic(0, true), pic(4), pic(2, false, false), noPicture()}, 1, {0, 1, 3, 2, 4}},
  };
  for (const auto& c : cases) {
    auto t = vr::compositionTableFor(c.samples, 4, vr::DecoderOutput{c.reorderFrames});
    ASSERT_TRUE(t.has_value()) << c.name;
    EXPECT_EQ(displayOrder(*t), c.display) << c.name;
    EXPECT_EQ(*std::min_element(t->offsets.begin(), t->offsets.end()), 0u) << c.name;
  }
}

TEST(CompositionOrder, UnknownOrderKeepsNone) {
  PictureOrderInfo unknown;
  EXPECT_FALSE(vr::compositionTableFor({pic(0, true), unknown}, 4).has_value());
  EXPECT_FALSE(vr::compositionTableFor({}, 4).has_value());
  EXPECT_FALSE(vr::compositionTableFor({pic(0, true), pic(16)}, 4).has_value());  // lsb out of range
  EXPECT_FALSE(vr::compositionTableFor({pic(0, true)}, 17).has_value());
  EXPECT_FALSE(vr::compositionTableFor({pic(0, true)}).has_value());  // no count width at all
  EXPECT_FALSE(vr::compositionTableFor({noPicture(), noPicture()}, 4).has_value());
  EXPECT_FALSE(vr::compositionTableFor({pic(0, true, true, 4), pic(16, false, true, 4)}, 8).has_value());
}

TEST(CompositionOrder, H265PicturesThatCarryTheCountsHighPart) {
  const struct {
    const char* name;
    uint32_t nalType, temporalIdPlus1;
    bool startsSequence;
    bool updates, resets, sync;
  } cases[] = {
      {"TRAIL_R", 1, 1, false, true, false, false},
      {"TRAIL_R of a higher layer", 1, 2, false, false, false, false},
      {"TRAIL_N", 0, 1, false, false, false, false},
      {"TSA_N", 2, 1, false, false, false, false},
      {"STSA_R", 5, 1, false, true, false, false},
      {"RSV_VCL_N14", 14, 1, false, false, false, false},
      {"RADL_R", 7, 1, false, false, false, false},
      {"RASL_R", 9, 1, false, false, false, false},
      {"RASL_N", 8, 1, false, false, false, false},
      {"BLA_W_LP", 16, 1, false, true, true, true},
      {"IDR_N_LP", 20, 1, false, true, true, true},
      {"CRA in the track", 21, 1, false, true, false, true},
      {"CRA starting the track", 21, 1, true, true, true, true},
  };
  for (const auto& c : cases) {
    const PictureOrderInfo p = vr::h265PictureOrder(c.nalType, c.temporalIdPlus1, 5, 8, c.startsSequence);
    EXPECT_TRUE(p.known) << c.name;
    EXPECT_EQ(p.pocLsb, 5) << c.name;
    EXPECT_EQ(p.log2MaxPocLsb, 8) << c.name;
    EXPECT_EQ(p.updatesPrevious, c.updates) << c.name;
    EXPECT_EQ(p.resetsOrder, c.resets) << c.name;
    EXPECT_EQ(p.sync, c.sync) << c.name;
    EXPECT_EQ(p.followsEarlier, c.sync) << c.name;
  }
}

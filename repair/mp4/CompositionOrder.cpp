#include "repair/mp4/CompositionOrder.h"

#include <algorithm>
#include <limits>
#include <numeric>

namespace vr {

PictureOrderInfo h265PictureOrder(uint32_t nalType, uint32_t temporalIdPlus1, int32_t pocLsb, int log2MaxPocLsb,
                                  bool startsSequence) {
  const uint32_t t = nalType;
  PictureOrderInfo p;
  p.known = pocLsb >= 0;
  p.pocLsb = pocLsb;
  p.log2MaxPocLsb = log2MaxPocLsb;
  // IDR and BLA pictures start the count again (PicOrderCntMsb 0), and so
  // does a CRA picture whose NoRaslOutputFlag is 1.
  p.resetsOrder = (t >= 16 && t <= 20) || (t == 21 && startsSequence);
  p.sync = t >= 16 && t <= 23;  // IRAP
  p.followsEarlier = p.sync;
  // The most significant part follows prevTid0Pic: the previous picture of
  // TemporalId 0 that is no RASL, RADL or sub-layer non-reference picture.
  const bool subLayerNonReference = t <= 14 && t % 2 == 0;
  const bool leading = t >= 6 && t <= 9;
  p.updatesPrevious = temporalIdPlus1 == 1 && !subLayerNonReference && !leading;
  return p;
}

std::optional<CompositionTable> compositionTableFor(const std::vector<PictureOrderInfo>& samples,
                                                    int log2MaxPocLsb) {
  if (samples.empty()) return std::nullopt;

  // Full POC of every sample (8.2.1 of H.264 for type 0, 8.3.1 of H.265):
  // the most significant part follows the previous reference picture's.
  struct Key {
    int64_t segment;
    int64_t poc;
    size_t decodeIndex;
  };
  std::vector<Key> keys;
  keys.reserve(samples.size());
  int64_t segment = 0;
  int64_t prevMsb = 0, prevLsb = 0;
  int64_t segmentMaxPoc = std::numeric_limits<int64_t>::min() / 2;
  for (size_t i = 0; i < samples.size(); ++i) {
    const PictureOrderInfo& s = samples[i];
    if (!s.picture) {
      keys.push_back({segment, 0, i});  // placed below
      continue;
    }
    const int log2 = s.log2MaxPocLsb != 0 ? s.log2MaxPocLsb : log2MaxPocLsb;
    if (log2 < 4 || log2 > 16) return std::nullopt;
    const int64_t maxLsb = int64_t{1} << log2;
    if (!s.known || s.pocLsb < 0 || s.pocLsb >= maxLsb) return std::nullopt;
    auto highPart = [&] {
      int64_t msb = prevMsb;
      if (s.pocLsb < prevLsb && prevLsb - s.pocLsb >= maxLsb / 2)
        msb = prevMsb + maxLsb;
      else if (s.pocLsb > prevLsb && s.pocLsb - prevLsb > maxLsb / 2)
        msb = prevMsb - maxLsb;
      // A coded stream never presents a picture half the count's range
      // before the latest one of its sequence; that only comes out when
      // damage took so many pictures that the count wrapped unseen: the
      // picture is later.
      while (msb + s.pocLsb < segmentMaxPoc - maxLsb / 2) msb += maxLsb;
      return msb;
    };
    const bool restarts = s.resetsOrder || (s.followsEarlier && i > 0 && highPart() + s.pocLsb <= segmentMaxPoc);
    if (restarts) {
      if (i > 0) ++segment;
      prevMsb = 0;
      prevLsb = 0;
      segmentMaxPoc = std::numeric_limits<int64_t>::min() / 2;
    }
    const int64_t msb = highPart();
    const int64_t poc = msb + s.pocLsb;
    segmentMaxPoc = std::max(segmentMaxPoc, poc);
    if (s.updatesPrevious || restarts) {
      prevMsb = msb;
      prevLsb = s.pocLsb;
    }
    keys.push_back({segment, poc, i});
  }

  // A sample without a picture takes the place of the picture behind it
  // (ties keep decoding order), or of the last picture at the end.
  size_t lastPicture = keys.size();
  for (size_t i = keys.size(); i-- > 0;) {
    if (samples[i].picture) {
      if (lastPicture == keys.size()) lastPicture = i;
    } else if (lastPicture != keys.size()) {
      keys[i].segment = keys[i + 1].segment;
      keys[i].poc = keys[i + 1].poc;
    }
  }
  if (lastPicture == keys.size()) return std::nullopt;
  for (size_t i = lastPicture + 1; i < keys.size(); ++i) {
    keys[i].segment = keys[lastPicture].segment;
    keys[i].poc = keys[lastPicture].poc;
  }

  // Presentation rank of each sample; ties keep decoding order, so every
  // sample gets a place of its own and presentation times never repeat.
  std::vector<size_t> order(keys.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (keys[a].segment != keys[b].segment) return keys[a].segment < keys[b].segment;
    return keys[a].poc < keys[b].poc;
  });
  std::vector<int64_t> rank(keys.size());
  for (size_t r = 0; r < order.size(); ++r) rank[order[r]] = int64_t(r);

  // offset_i = rank_i - i + delay, with the delay that makes every offset
  // non-negative (the smallest offset is 0).
  int64_t delay = 0;
  for (size_t i = 0; i < rank.size(); ++i) delay = std::max(delay, int64_t(i) - rank[i]);
  CompositionTable t;
  t.offsets.reserve(samples.size());
  for (size_t i = 0; i < rank.size(); ++i) t.offsets.push_back(uint32_t(rank[i] - int64_t(i) + delay));
  for (size_t i = 0; i < samples.size(); ++i)
    if (samples[i].sync) t.syncSamples.push_back(uint32_t(i + 1));
  return t;
}

}  // namespace vr

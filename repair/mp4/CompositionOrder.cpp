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

namespace {

struct Key {
  int64_t segment;
  int64_t poc;
};

// The pictures (indexes into `keys`) in the order a decoder gives them out.
std::vector<size_t> decoderOutputOrder(const std::vector<Key>& keys, const std::vector<size_t>& pictures,
                                       std::optional<int> reorderFrames) {
  size_t held = 0;
  if (reorderFrames) {
    held = size_t(std::max(0, *reorderFrames));
  } else {
    // The most pictures in front of one in decoding order (of its
    // sequence, within the most a decoder holds) presented after it.
    constexpr size_t kMostHeld = 16;
    for (size_t i = 0; i < pictures.size(); ++i) {
      size_t later = 0;
      for (size_t j = i; j-- > 0 && i - j <= kMostHeld;) {
        const Key& a = keys[pictures[j]];
        const Key& b = keys[pictures[i]];
        if (a.segment != b.segment) break;
        if (a.poc > b.poc) ++later;
      }
      held = std::max(held, later);
    }
  }
  std::vector<size_t> out;
  out.reserve(pictures.size());
  std::vector<size_t> buffer;
  bool given = false;
  Key last{0, 0};
  // Gives out pictures while one is due; all of them with `flush`.
  auto giveOut = [&](bool flush) {
    while (!buffer.empty()) {
      // The candidates: the pictures up to the next sequence's first.
      size_t end = 1;
      while (end < buffer.size() && keys[buffer[end]].segment == keys[buffer[0]].segment) ++end;
      size_t best = 0;
      for (size_t k = 1; k < end; ++k)
        if (keys[buffer[k]].poc < keys[buffer[best]].poc) best = k;
      const Key& b = keys[buffer[best]];
      // One below the last given out goes at once.
      const bool behind = given && b.segment == last.segment && b.poc < last.poc;
      if (!behind && !flush && buffer.size() <= held) return;
      out.push_back(buffer[best]);
      if (!behind) {
        last = b;
        given = true;
      }
      buffer.erase(buffer.begin() + std::ptrdiff_t(best));
    }
  };
  for (size_t i : pictures) {
    buffer.push_back(i);
    giveOut(false);
  }
  giveOut(true);
  return out;
}

}  // namespace

std::optional<CompositionTable> compositionTableFor(const std::vector<PictureOrderInfo>& samples,
                                                    int log2MaxPocLsb, std::optional<DecoderOutput> decoder) {
  if (samples.empty()) return std::nullopt;

  // Full POC of every sample (8.2.1 of H.264 for type 0, 8.3.1 of H.265):
  // the most significant part follows the previous reference picture's.
  std::vector<Key> keys;
  keys.reserve(samples.size());
  int64_t segment = 0;
  int64_t prevMsb = 0, prevLsb = 0;
  int64_t segmentMaxPoc = std::numeric_limits<int64_t>::min() / 2;
  for (size_t i = 0; i < samples.size(); ++i) {
    const PictureOrderInfo& s = samples[i];
    if (!s.picture) {
      keys.push_back({segment, 0});  // placed below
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
      // (Presented as a decoder gives them out, the count is the
      // standard's: the decoder cannot know it.)
      if (!decoder)
        while (msb + s.pocLsb < segmentMaxPoc - maxLsb / 2) msb += maxLsb;
      return msb;
    };
    const bool restarts =
        s.resetsOrder || (!decoder && s.followsEarlier && i > 0 && highPart() + s.pocLsb <= segmentMaxPoc);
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
    keys.push_back({segment, poc});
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
  if (decoder) {
    std::vector<size_t> pictures;
    for (size_t i = 0; i < samples.size(); ++i)
      if (samples[i].picture) pictures.push_back(i);
    const std::vector<size_t> shown = decoderOutputOrder(keys, pictures, decoder->reorderFrames);
    // A sample without a picture goes right before the picture behind it in
    // decoding order, or after the last one.
    order.clear();
    auto placeBefore = [&](size_t picture) {
      size_t first = picture;
      while (first > 0 && !samples[first - 1].picture) --first;
      for (size_t k = first; k < picture; ++k) order.push_back(k);
    };
    for (size_t i : shown) {
      placeBefore(i);
      order.push_back(i);
    }
    placeBefore(samples.size());
  } else {
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      if (keys[a].segment != keys[b].segment) return keys[a].segment < keys[b].segment;
      return keys[a].poc < keys[b].poc;
    });
  }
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

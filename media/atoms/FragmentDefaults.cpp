/*
 * Works out one sample duration per track of a fragmented movie. The movie-level defaults come
 * from one function, and the other refines them with a single fragment, taking those defaults as
 * its fallback argument. Both go through the same bounded child walker, which hands over whole
 * boxes, so offsets in the callbacks count from the child's own size field. A duration of 0 read
 * from a box counts as not given.
 */
#include "media/atoms/FragmentDefaults.h"

#include <map>

#include "media/atoms/Atom.h"
#include "media/atoms/ChildScan.h"

namespace vr {

namespace {

using be::fourcc;

// Walks the children of a container box (8-byte header) one after another.
template <class Handle>
void eachChild(const uint8_t* bytes, uint64_t size, Handle&& handle) {
  const AtomReader r(bytes, size);
  uint64_t f = 8;
  while (r.contains(f, 8)) {
    const uint64_t z = r.u32(f);
    // A size of 0 would keep the walk on the spot, and 1 marks a 64-bit size, which is not
    // followed. Either one, or a child reaching past its parent, ends the walk; children already
    // handled still count.
    if (z < 8 || !r.contains(f, z)) return;
    handle(r.u32(f + 4), bytes + f, z);
    f += z;
  }
}

// tfhd flags (ISO/IEC 14496-12 8.8.7) and trun flags (8.8.8).
constexpr uint32_t kBaseDataOffset = 0x1, kDescriptionIndex = 0x2, kDefaultDuration = 0x8;
constexpr uint32_t kDataOffset = 0x1, kFirstSampleFlags = 0x4, kSampleDuration = 0x100, kSampleSize = 0x200,
                   kSampleFlags = 0x400, kCompositionOffset = 0x800;

}  // namespace

SampleDurations trexSampleDurations(const uint8_t* bytes, uint64_t size) {
  SampleDurations out;
  if (bytes == nullptr) return out;
  eachChild(bytes, size, [&](uint32_t code, const uint8_t* child, uint64_t z) {
    const AtomReader r(child, z);
    // version and flags, track_ID, default_sample_description_index,
    // default_sample_duration, ...
    if (code != fourcc("trex") || !r.contains(8, 16)) return;
    const uint32_t track = r.u32(12);
    const uint32_t duration = r.u32(20);
    // emplace keeps the first entry when a track is named twice.
    if (duration != 0) out.emplace(track, duration);
  });
  return out;
}

SampleDurations fragmentSampleDurations(const uint8_t* bytes, uint64_t size, const SampleDurations& defaults) {
  SampleDurations out;
  if (bytes == nullptr) return out;
  eachChild(bytes, size, [&](uint32_t code, const uint8_t* traf, uint64_t z) {
    if (code != fourcc("traf")) return;
    bool haveTrack = false;
    uint32_t track = 0, tfhdDuration = 0, trunDuration = 0;
    eachChild(traf, z, [&](uint32_t childCode, const uint8_t* child, uint64_t n) {
      const AtomReader r(child, n);
      if (childCode == fourcc("tfhd") && !haveTrack && r.contains(8, 8)) {
        const uint32_t flags = r.u32(8) & 0xFFFFFF;
        track = r.u32(12);
        haveTrack = true;
        // Optional fields follow in the order of their flag bits, so each one present moves the
        // duration along: flags 0x9 put it at 16 + 8 = 24.
        uint64_t p = 16;
        if (flags & kBaseDataOffset) p += 8;
        if (flags & kDescriptionIndex) p += 4;
        if ((flags & kDefaultDuration) && r.contains(p, 4)) tfhdDuration = r.u32(p);
      } else if (childCode == fourcc("trun") && trunDuration == 0 && r.contains(8, 8)) {
        const uint32_t flags = r.u32(8) & 0xFFFFFF;
        const uint32_t count = r.u32(12);
        // With flags 0x301 the first duration is at 20 and, as a size follows each one, the next
        // are at 28 and 36.
        uint64_t p = 16;
        if (flags & kDataOffset) p += 4;
        if (flags & kFirstSampleFlags) p += 4;
        if (flags & kSampleDuration) {
          // The run's most frequent duration: a run's first sample may be
          // longer or shorter (priming, a start that is not on the grid).
          const uint64_t stride = 4 * (1 + ((flags & kSampleSize) != 0) + ((flags & kSampleFlags) != 0) +
                                       ((flags & kCompositionOffset) != 0));
          std::map<uint32_t, uint64_t> seen;
          // The count comes from the file, so the end of the box also stops the loop.
          for (uint64_t i = 0; i < count && r.contains(p + i * stride, 4); ++i) ++seen[r.u32(p + i * stride)];
          uint64_t best = 0;
          // Keys ascend and only a higher count replaces the best, so a tie goes to the shorter
          // duration: 1000, 1001, 1001, 1000 gives 1000.
          for (const auto& [d, k] : seen)
            if (d != 0 && k > best) {
              best = k;
              trunDuration = d;
            }
        }
      }
    });
    if (!haveTrack || out.count(track)) return;
    uint32_t d = trunDuration ? trunDuration : tfhdDuration;
    if (d == 0) {
      auto it = defaults.find(track);
      if (it != defaults.end()) d = it->second;
    }
    if (d != 0) out.emplace(track, d);
  });
  // Tracks without a fragment here keep their movie-level default.
  for (const auto& [track, d] : defaults) out.emplace(track, d);
  return out;
}

}  // namespace vr

#pragma once
// What the scan, the writer and the picture order read alike of the units
// the validator took: a unit's kind, which samples get a size entry of their
// own, and the reference's parameter sets of one codec.

#include <cstdint>
#include <memory>
#include <variant>

#include "media/codec/NALU.h"
#include "repair/mp4/Sample.h"

namespace vr {

using UnitKind = NALU::UnitKind;

// Whether the validator named the unit of kind `kind` (H.265 units only).
inline bool named(const std::shared_ptr<NALU>& n, UnitKind kind) { return n && n->kind == kind; }

inline bool isParameterSet(const std::shared_ptr<NALU>& n) {
  return named(n, UnitKind::kVPS) || named(n, UnitKind::kSPS) || named(n, UnitKind::kPPS);
}

// Whether an H.264 unit of this type starts a sample that is counted. SEI,
// parameter sets and delimiters hold no picture: they are not counted and
// the writer adds their bytes to the next picture's sample. (A sequence
// parameter set counted as a sample of its own would give the track a
// sample without a picture, and with it one frame duration too many.)
inline bool countedH264(uint32_t type) { return type != 6 && type != 7 && type != 8 && type != 9; }

// Whether a video sample gets a size entry of its own; the others (no
// picture in them) are carried into the next counted sample. The scan counts
// exactly these samples, the writer gives them their entries.
inline bool isCounted(const Sample& s) {
  if (!s.nal) return false;
  if (s.sampleType == Sample::kH264) return countedH264(s.nal->NALType);
  return named(s.nal, UnitKind::kSlice) || named(s.nal, UnitKind::kSPS) || named(s.nal, UnitKind::kVPS);
}

// The parameter set of kind T that `v` holds, or null.
template <class T, class V>
std::shared_ptr<T> take(const V& v) {
  auto p = std::get_if<std::shared_ptr<T>>(&v);
  return p ? *p : nullptr;
}

}  // namespace vr

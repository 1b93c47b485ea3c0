#pragma once
// What the steps of the MP4/MOV scan (RepairFileScan*.cpp) share: its bounds,
// what it reads of the reference, and the reads of a unit or a picture at an
// offset of the damaged file.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <numeric>
#include <string>

#include "media/ByteOrder.h"
#include "media/Log.h"
#include "repair/mp4/AacFrameSearch.h"
#include "repair/RepairError.h"
#include "repair/mp4/RepairFile.h"
#include "repair/RepairTexts.h"
#include "repair/mp4/StagedOutput.h"
#include "repair/mp4/Units.h"
#include "media/atoms/RateMath.h"
#include "media/atoms/AtomPath.h"
#include "media/atoms/Mdia.h"
#include "media/atoms/Minf.h"
#include "media/atoms/Moov.h"
#include "media/atoms/Stbl.h"
#include "media/atoms/Stsc.h"
#include "media/atoms/Stsd.h"
#include "media/atoms/Stts.h"
#include "media/codec/PPS.h"
#include "media/codec/SPS.h"
#include "media/codec/SPS_265.h"
#include "media/codec/PPS_265.h"
#include "media/codec/SliceHeader.h"
#include "media/codec/SliceHeader_265.h"
#include "media/codec/SliceOrder.h"

namespace vr::scan {

constexpr uint32_t kProbeSize = 50;
constexpr uint64_t kGapTail = 4096;
// How far into a picture that continues the video a truer continuation is
// sought at least.
constexpr uint64_t kAudioReach = 16 * 1024;
using vr::isCounted;
using vr::isParameterSet;
using vr::named;
using vr::UnitKind;

// The reference's timed text and timecode tracks, by the format of their
// first sample entry.
inline vr::DataTracks dataTracks(const File& reference) {
  vr::DataTracks tracks;
  const auto& moov = reference.moov();
  if (!moov) return tracks;
  for (const auto& trak : moov->tracks) {
    auto stbl = vr::path(trak, &Trak::mdia, &Mdia::minf, &Minf::stbl);
    // The box: size, type, version and flags, entry count, then the first
    // entry's size and format.
    if (!stbl || !stbl->stsd || stbl->stsd->stsdData.size() < 24) continue;
    const uint32_t format = vr::be::read32(stbl->stsd->stsdData.data() + 20);
    if (format == vr::be::fourcc("tx3g") || format == vr::be::fourcc("text")) tracks.text = true;
    if (format == vr::be::fourcc("tmcd")) tracks.timecode = true;
  }
  return tracks;
}

// The picture parameter set id a slice names; -1 for a unit that is not a
// slice or whose header was not kept.
inline int32_t slicePps(const NALU& nal) {
  if (auto h = std::get_if<std::shared_ptr<SliceHeader>>(&nal.RBSP); h && *h) return (*h)->pic_parameter_set_id;
  if (auto h = std::get_if<std::shared_ptr<SliceHeader_265>>(&nal.RBSP); h && *h)
    return (*h)->pic_parameter_set_id;
  return -1;
}

inline bool isSlice(const NALU& nal, bool h265) {
  return h265 ? nal.kind == UnitKind::kSlice : nal.frameNum >= 0;
}

// Whether a slice belongs to a picture that decoding can start at: an IDR
// picture (H.264), an IRAP picture (H.265: BLA, IDR, CRA and the reserved
// IRAP types).
inline bool isRandomAccess(const NALU& nal, bool h265) {
  if (!isSlice(nal, h265)) return false;
  return h265 ? nal.NALType >= 16 && nal.NALType <= 23 : nal.NALType == 5;
}

// Whether a picture's frame_num `next` can follow `last` in decoding
// order: the same (a non-reference picture before it) or the next one.
inline bool frameNumFollows(int32_t next, int32_t last, int32_t maxFrameNum) {
  if (last < 0) return true;
  return next == last || (maxFrameNum > 0 ? next == (last + 1) % maxFrameNum : next == last + 1);
}

inline const SliceHeader* sliceHeader(const NALU& nal) {
  auto h = std::get_if<std::shared_ptr<SliceHeader>>(&nal.RBSP);
  return h ? h->get() : nullptr;
}

inline int32_t pocLsb(const NALU& nal) {
  const SliceHeader* h = sliceHeader(nal);
  return h ? h->pic_order_cnt_lsb : -1;
}

// Whether picture order counts' low parts `a` and `b` lie within a
// reordering window of each other (16 frames, at most a quarter of the
// range `maxPocLsb`), counted around the wrap.
inline bool withinReorderWindow(int32_t a, int32_t b, int32_t maxPocLsb) {
  int32_t d = (a - b) % maxPocLsb;
  if (d < 0) d += maxPocLsb;
  if (d > maxPocLsb / 2) d = maxPocLsb - d;
  return d <= std::min(32, maxPocLsb / 4);
}

// Whether H.264 picture `next` can be the one after `last` in decoding
// order: an IDR picture restarts frame_num at 0 (and, right behind another
// IDR picture, carries another idr_pic_id); otherwise frame_num stays or
// steps by one, and the picture order count moves by no more than a
// reordering window (16 frames, at most a quarter of its range). Between two
// frames (not fields, whose pairs share their numbers) frame_num steps on
// behind a reference picture, and the picture order count never stays: a
// picture with the numbers of the last one is another sequence's, such as
// a second video track's interleaved with the first.
inline bool pictureFollows(const NALU& next, const NALU& last, const vr::ScanParameters& params) {
  const SliceHeader* n = sliceHeader(next);
  const SliceHeader* l = sliceHeader(last);
  const bool frames = n && l && n->field_pic_flag <= 0 && l->field_pic_flag <= 0;
  if (next.NALType == 5)
    return next.frameNum == 0 &&
           !(frames && last.NALType == 5 && n->idr_pic_id >= 0 && n->idr_pic_id == l->idr_pic_id);
  if (!frameNumFollows(next.frameNum, last.frameNum, params.maxFrameNum)) return false;
  if (frames && last.NRI != 0 && next.frameNum == last.frameNum) return false;
  const int32_t a = pocLsb(next), b = pocLsb(last);
  if (params.maxPocLsb <= 0 || a < 0 || b < 0) return true;
  if (frames && a == b) return false;
  if (last.NALType == 5) return true;
  return withinReorderWindow(a, b, params.maxPocLsb);
}

// Where a top-level box of a movie file ('moov', 'mfra', 'free', ...)
// starts within the `n` bytes at `offset`, its size field fitting the file;
// `n` when none does. Such a box ends the media data of the file.
inline uint64_t boxWithin(vr::BufferedReader& reader, uint64_t offset, uint64_t n) {
  static constexpr uint32_t kBoxes[] = {vr::be::fourcc("moov"), vr::be::fourcc("mfra"), vr::be::fourcc("free"),
                                        vr::be::fourcc("skip"), vr::be::fourcc("udta"), vr::be::fourcc("meta"),
                                        vr::be::fourcc("moof"), vr::be::fourcc("mdat"), vr::be::fourcc("uuid"),
                                        vr::be::fourcc("wide")};
  const uint64_t S = reader.size();
  constexpr size_t kStep = 4096;
  for (uint64_t q = 0; q < n; q += kStep) {
    const uint64_t count = std::min<uint64_t>(kStep, n - q);
    const uint8_t* w = reader.window(offset + q, static_cast<size_t>(count + 8));
    for (uint64_t i = 0; i < count; ++i) {
      const uint32_t type = vr::be::read32(w + i + 4);
      if (std::find(std::begin(kBoxes), std::end(kBoxes), type) == std::end(kBoxes)) continue;
      const uint64_t size = vr::be::read32(w + i);
      const uint64_t at = offset + q + i;
      if (size == 0 || size == 1 || (size >= 8 && size <= S - at)) return q + i;
    }
  }
  return n;
}

// Whether the `size`-byte length field (1 to 4 bytes) at `w` names a unit
// that reaches past `room`, the bytes left in the file from there. No unit
// the validator accepts can: it is exactly its length field plus the field's
// own size long.
inline bool reachesPastEnd(const uint8_t* w, uint32_t size, uint64_t room) {
  uint64_t length = 0;
  for (uint32_t i = 0; i < size; ++i) length = (length << 8) | w[i];
  return length + size > room;
}

// The first offset in [offset, last) whose `size`-byte length field does not
// reach past the end of the file (`last` where none): the offsets before it
// start no unit.
inline uint64_t pastOverlongLengths(vr::BufferedReader& reader, uint64_t offset, uint64_t last, uint32_t size) {
  const uint64_t S = reader.size();
  while (offset < last) {
    // The length fields that lie in the reader's block are read from it in
    // a tight loop (most offsets of a gap are looked at here, by the scan and
    // the gap scout alike); one that crosses the block's end is read through
    // a window, which reads on from there as a look at that offset alone
    // would.
    if (const size_t held = reader.held(offset); held > size) {
      const uint64_t n = std::min<uint64_t>(last - offset, held - size + 1);
      const uint8_t* w = reader.window(offset, held);
      for (uint64_t i = 0; i < n; ++i) {
        uint64_t length;
        if (size == 4)
          length = vr::be::read32(w + i);
        else
          for (uint32_t k = length = 0; k < size; ++k) length = (length << 8) | w[i + k];
        if (length + size <= S - offset - i) return offset + i;
      }
      offset += n;
      continue;
    }
    if (!reachesPastEnd(reader.window(offset, size), size, S - offset)) return offset;
    ++offset;
  }
  return offset;
}

// Where the next unit can start when the `size`-byte length field at
// `offset` is zero: a zero length field starts no unit, so a run of zeros
// (a preallocated tail, a zeroed region) is passed over up to the first
// length field that holds its first non-zero byte, which is sought up to
// `last`. `offset` where no such run is there.
inline uint64_t pastZeros(vr::BufferedReader& reader, uint64_t offset, uint64_t last, uint32_t size) {
  if (reader.window(offset, 1)[0] != 0) return offset;
  const uint64_t z = reader.firstNonZero(offset, last);
  return z >= offset + size ? z - size + 1 : offset;
}

// The unit at `offset` that the validator takes, or null (also when it
// would end past the end of the file).
inline std::shared_ptr<NALU> unitAt(vr::BufferedReader& reader, const vr::NaluValidator& validate,
                             const vr::ScanParameters& params, uint64_t offset) {
  if (offset >= reader.size()) return nullptr;
  const uint8_t* window = reader.window(offset, kProbeSize);
  // Such a unit is turned down below anyway: the same answer, without the
  // validator's work.
  if (const uint32_t L = params.validatorLengthSize; L >= 1 && L <= 4 &&
      reachesPastEnd(window, L, reader.size() - offset))
    return nullptr;
  auto nalu = validate(window, kProbeSize);
  // A long SEI unit (an encoder's settings, a camera's metadata) is judged
  // from all its bytes.
  if (const uint32_t L = params.validatorLengthSize; !nalu && L != 0) {
    if (const uint64_t n = NALU::longSeiSize(window, kProbeSize, L, params.h265);
        n != 0 && n <= reader.size() - offset)
      nalu = validate(reader.window(offset, static_cast<size_t>(n)), static_cast<uint32_t>(n));
  }
  // A unit cut off by the end of the file would claim bytes that are not
  // there (in the repaired file: the bytes of the new movie atom).
  if (nalu && (nalu->nalSize == 0 || nalu->nalSize > reader.size() - offset)) return nullptr;
  return nalu;
}

}  // namespace vr::scan

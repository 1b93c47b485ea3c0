#pragma once
// Reads the picture order of each written video sample from its first slice
// (the slice header the validator parses), for the composition offsets and
// sync samples of the repaired track.

#include <cstdint>
#include <optional>

#include "media/codec/NALU.h"
#include "repair/BufferedReader.h"
#include "repair/CompositionOrder.h"
#include "repair/RepairFile.h"
#include "repair/Sample.h"

namespace vr {

class VideoOrderCollector {
 public:
  VideoOrderCollector(const NaluValidator& validator, bool h265, uint8_t sizeBytesLength,
                      const SPSRef& sps);

  // One counted video sample, in the order of the written track.
  void add(const Sample& sample, BufferedReader& in);

  // The table for the samples added, or none when any sample's order could
  // not be read (or the stream's order is not one this reads).
  std::optional<CompositionTable> table() const;
  // The 1-based numbers of the samples added whose first slice is a
  // random-access picture (IDR; for H.265 any IRAP), whether or not their
  // order could be read. A sample whose slice could not be found is none.
  const std::vector<uint32_t>& syncSamples() const { return syncSamples_; }

 private:
  // The first unit of the sample's picture, or null when none is found.
  std::shared_ptr<NALU> firstSlice(const Sample& sample, BufferedReader& in) const;

  const NaluValidator& validator_;
  bool h265_;
  uint8_t sizeBytesLength_;
  int log2MaxPocLsb_ = 0;
  int pocType_ = -1;  // H.264 pic_order_cnt_type; 0 for H.265
  bool usable_ = true;
  std::vector<PictureOrderInfo> samples_;
  uint32_t added_ = 0;
  std::vector<uint32_t> syncSamples_;
  int32_t decodeCounter_ = 0;  // POC type 2: presentation follows decoding
  int64_t maxFrameNum_ = 0;    // H.264: 2^(log2_max_frame_num_minus4 + 4)
  int64_t prevRefFrameNum_ = -1;
};

}  // namespace vr

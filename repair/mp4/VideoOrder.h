#pragma once
// Reads the picture order of each written video sample from its first slice,
// for the composition offsets and sync samples of the repaired track. Each
// picture's order is read with the parameter sets in force for it: the
// reference's, until the stream carries its own in-band SPS and PPS (a
// recording joined from two encodes, a camera that changed its settings),
// which then take over for the pictures that name them.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "media/codec/NALU.h"
#include "repair/io/BufferedReader.h"
#include "repair/mp4/CompositionOrder.h"
#include "repair/mp4/RepairFile.h"
#include "repair/mp4/Sample.h"

namespace vr {

class VideoOrderCollector {
 public:
  VideoOrderCollector(const NaluValidator& validator, bool h265, uint8_t sizeBytesLength,
                      const SPSRef& sps, const PPSRef& pps = {});

  // One video sample, in the order of the written track. `counted`: it has
  // a size entry of its own (a picture); the others only carry units (in-band
  // parameter sets) into the next picture, and are read for those.
  void add(const Sample& sample, BufferedReader& in, bool counted = true);

  // The table for the samples added, or none when any sample's order could
  // not be read (or the stream's order is not one this reads).
  std::optional<CompositionTable> table() const;
  // The 1-based numbers of the samples added whose first slice is a
  // random-access picture (IDR; for H.265 any IRAP), whether or not their
  // order could be read. A sample whose slice could not be found is none.
  const std::vector<uint32_t>& syncSamples() const { return syncSamples_; }

 private:
  // The first slice of a sample: its validator record, and where its unit
  // (length prefix included) lies in the damaged file.
  struct SliceUnit {
    std::shared_ptr<NALU> nal;
    uint64_t offset = 0;
    uint64_t size = 0;
  };
  bool isSlice(const std::shared_ptr<NALU>& n) const;
  // Walks the sample's units up to its first slice, taking the parameter
  // sets in front of it; none when no slice is found. `wholeWithout`: the
  // walk met the sample's end, unit after whole unit, without a slice.
  std::optional<SliceUnit> firstSlice(const Sample& sample, BufferedReader& in, bool* wholeWithout = nullptr);
  // An in-band SPS or PPS (its unit from the NAL unit header on).
  void keepParameterSet(uint32_t nalType, const uint8_t* unit, uint64_t size);
  // The first bytes of a slice's unit with the emulation-prevention bytes
  // removed; empty when they cannot be read.
  std::vector<uint8_t> sliceStart(const SliceUnit& slice, BufferedReader& in) const;

  bool addH264(const SliceUnit& slice, BufferedReader& in, PictureOrderInfo& p);
  bool addH265(const SliceUnit& slice, BufferedReader& in, PictureOrderInfo& p);

  const NaluValidator& validator_;
  bool h265_;
  uint8_t sizeBytesLength_;
  bool usable_ = true;
  std::vector<PictureOrderInfo> samples_;
  uint32_t added_ = 0;
  std::vector<uint32_t> syncSamples_;
  bool pictureSeen_ = false;
  int32_t decodeCounter_ = 0;  // POC type 2: presentation follows decoding
  int32_t reorderFrames_ = -1;   // H.264: the most the SPSs in force hold
  bool reorderUnknown_ = false;  // one of them does not say

  // The parameter sets in force, by id: the reference's first, replaced by
  // the stream's own as they come.
  std::shared_ptr<::SPS> refAvcSps_;
  std::shared_ptr<::PPS> refAvcPps_;
  std::map<int32_t, std::shared_ptr<::SPS>> avcSps_;
  std::map<int32_t, std::shared_ptr<::PPS>> avcPps_;
  std::shared_ptr<SPS_265> refHevcSps_;
  std::shared_ptr<PPS_265> refHevcPps_;
  std::map<int32_t, std::shared_ptr<SPS_265>> hevcSps_;
  std::map<int32_t, std::shared_ptr<PPS_265>> hevcPps_;
};

}  // namespace vr

#pragma once
// Presentation order of salvaged video samples. A damaged recording holds
// its own picture order: each sample's first slice carries its picture order
// count (POC), and its NAL unit type tells whether it is a sync sample. The
// composition offsets ('ctts') and sync samples ('stss') of the repaired
// track are derived from these, so that the found frames are presented in
// their own order rather than in the order of a reference recording's
// first frames.

#include <cstdint>
#include <optional>
#include <vector>

namespace vr {

// What the first slice of one sample says about its picture order.
struct PictureOrderInfo {
  bool known = false;            // a slice header with its POC was read
  int32_t pocLsb = 0;            // pic_order_cnt_lsb / slice_pic_order_cnt_lsb
  bool resetsOrder = false;      // IDR (and H.265 BLA): POC starts again at 0
  bool updatesPrevious = true;   // H.264: a reference picture; H.265: TemporalId 0, not RASL/RADL/sub-layer non-reference
  bool sync = false;             // IDR (H.264), IRAP (H.265)
  // MaxPicOrderCntLsb = 2^log2MaxPocLsb of the SPS in force for the picture;
  // 0 takes the table's.
  int log2MaxPocLsb = 0;
  // H.265 IRAP: every picture in front of it in decoding order is presented
  // before it. One whose count says otherwise starts a new coded video
  // sequence (an end of sequence, a splice or a join the stream does not
  // say), its count's high part 0.
  bool followsEarlier = false;
  // False for a sample that holds no picture (parameter sets the scan found
  // apart from their picture): it has no order of its own and is placed
  // right before the picture that follows it.
  bool picture = true;
};

// The order of an H.265 picture from its first slice segment's NAL unit
// type and nuh_temporal_id_plus1 and its slice_pic_order_cnt_lsb (clause
// 8.3.1). `startsSequence`: the picture is the track's first or the first
// behind an end of sequence unit, where a CRA picture's NoRaslOutputFlag is 1.
PictureOrderInfo h265PictureOrder(uint32_t nalType, uint32_t temporalIdPlus1, int32_t pocLsb, int log2MaxPocLsb,
                                  bool startsSequence);

struct CompositionTable {
  // One composition offset per sample, in sample durations; the smallest
  // is 0.
  std::vector<uint32_t> offsets;
  std::vector<uint32_t> syncSamples;  // 1-based sample numbers
};

// Presented as a decoder gives the pictures out (H.264): it counts the
// pictures' order as the standard does, across damage (a picture behind a
// hole follows the count of the reference picture in front of it, whatever
// the hole took), holds up to `reorderFrames` decoded pictures and then
// gives out the one of the lowest count, never one behind the next IDR
// picture before every picture in front of it. A picture whose count is
// below that of the last one given out (damage took the pictures between)
// comes out at once; a decoder shows it there or not at all. Presentation
// times in that order never step back from one picture the decoder gives
// out to the next; in a stream without damage it is the pictures' own order.
struct DecoderOutput {
  // max_num_reorder_frames of the stream's SPS; none: as many as the
  // stream's own order holds back (the most pictures in front of one in
  // decoding order that are presented after it).
  std::optional<int> reorderFrames;
};

// Derives the table from the POCs, with MaxPicOrderCntLsb = 2^log2MaxPocLsb
// for the samples that do not carry their own: in the order of the counts
// (segments of the sequences the stream starts, and as the pictures show
// them), or, with `decoder`, as a decoder gives them out. None when any
// sample's order is unknown (the caller keeps the reference's description
// then).
std::optional<CompositionTable> compositionTableFor(const std::vector<PictureOrderInfo>& samples,
                                                    int log2MaxPocLsb = 0,
                                                    std::optional<DecoderOutput> decoder = std::nullopt);

}  // namespace vr

/*
 * Walks an H.265 slice segment header bit by bit and accepts or rejects it on a few range limits.
 * Which elements are present, and how wide they are, depends on the SPS and PPS and on flags read
 * earlier in the same header, so the reads must keep their stream order. A field that is not read
 * stays at -1 and passes neither the test for 1 nor the one for 0. Running out of bits ends the
 * loops but is not itself a failure.
 */
#include "media/codec/SliceHeader_265.h"

#include <limits>

#include "media/codec/NALU.h"
#include "media/codec/PPS_265.h"
#include "media/codec/SPS_265.h"
#include "media/codec/UeSeNumCode.h"
#include "media/codec/VPS_265.h"

namespace {

bool isOne(int32_t field) { return field == 1; }
bool isZero(int32_t field) { return field == 0; }

// Ceil(Log2(x)) as a bit width. x <= 0 has no logarithm: it gives a width of
// 0, as x = 1 does. For x >= 2 this is exactly the double-precision value
// truncated, computed without a floating-point cast.
uint32_t ceilLog2(int64_t x) {
  if (x <= 1) return 0;
  uint32_t bits = 0;
  // Counts the bits of the largest index, x - 1: 510 CTBs need 9 bits for 509, and 4 sets need 2
  // bits for 3.
  for (uint64_t v = uint64_t(x - 1); v != 0; v >>= 1) ++bits;
  return bits;
}

// A bit width from stream values: negative widths read nothing.
uint32_t widthOf(int64_t bits) {
  if (bits <= 0) return 0;
  return bits > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                     : uint32_t(bits);
}

}  // namespace

std::shared_ptr<SliceHeader_265> SliceHeader_265::initSLiceHeader265WithBytes(
    const uint8_t* bytes, uint32_t size, const NALU* nalu, const SPS_265* sps, const PPS_265* pps,
    const VPS_265* vps) {
  auto header = std::make_shared<SliceHeader_265>();
  header->initializeValue();
  if (!header->readBytes(bytes, size, nalu, sps, pps, vps)) return nullptr;
  return header;
}

void SliceHeader_265::initializeValue() { *this = SliceHeader_265(); }

bool SliceHeader_265::readBytes(const uint8_t* bytes, uint32_t size, const NALU* nalu,
                                const SPS_265* sps, const PPS_265* pps, const VPS_265* /*vps*/) {
  // Without the unit's record and both reference sets nothing can be judged.
  if (bytes == nullptr || nalu == nullptr || sps == nullptr || pps == nullptr) return false;
  const uint32_t nalType = nalu->NALType;
  const uint32_t pocLsbBits = widthOf(int64_t(sps->log2_max_pic_order_cnt_lsb_minus4) + 4);

  vr::BitPosition pos(size, 0, 0);
  vr::readU1(bytes, pos, first_slice_segment_in_pic_flag);
  // Types 16 to 23 are the random access range, the only ones carrying this flag.
  if (nalType >= 16 && nalType <= 23) vr::readU1(bytes, pos, no_output_of_prior_pics_flag);
  vr::readUE(bytes, pos, pic_parameter_set_id);
  // 63 is the highest PPS id the standard allows.
  if (pic_parameter_set_id < 0 || pic_parameter_set_id > 63) return false;

  if (isZero(first_slice_segment_in_pic_flag)) {
    if (pps->dependent_slice_segments_enabled_flag != 0)
      vr::readU1(bytes, pos, dependent_slice_segment_flag);
    // The first segment starts at CTB 0 and carries no address. When the SPS could not derive its
    // CTB count, the -1 there gives a width of 0 here.
    vr::readU(bytes, pos, ceilLog2(sps->picSizeInCtbsY), slice_segment_address);
  }

  // Only reached when dependent_slice_segment_flag was read as 0: a first
  // segment, or any segment under a PPS without dependent segments, leaves it
  // at -1 and goes straight to the entry points.
  if (isZero(dependent_slice_segment_flag)) {
    for (int32_t i = 0; i < pps->num_extra_slice_header_bits && !pos.ranOut; ++i)
      UeSeNumCode::getBitInBytes(bytes, pos);  // slice_reserved_flag
    vr::readUE(bytes, pos, slice_type);
    if (pps->output_flag_present_flag != 0) vr::readU1(bytes, pos, pic_output_flag);
    if (isOne(sps->seperate_color_plane_flag)) vr::readU(bytes, pos, 2, colour_plane_id);

    // Types 19 and 20 are IDR pictures, which carry no order count and no reference picture sets.
    if (nalType != 19 && nalType != 20) {
      vr::readU(bytes, pos, pocLsbBits, pic_order_cnt_lsb);
      vr::readU1(bytes, pos, short_term_ref_pic_set_sps_flag);  // st_ref_pic_set() not read
      // With a single set there is nothing to choose, so no index is coded; 3 sets take 2 bits.
      if (sps->num_short_term_ref_pic_sets >= 2) {
        vr::readU(bytes, pos, ceilLog2(sps->num_short_term_ref_pic_sets),
                  short_term_ref_pic_set_idx);
      }
      if (isOne(sps->long_term_ref_pics_present_flag)) {
        if (sps->num_long_term_ref_pics_sps > 0) vr::readUE(bytes, pos, num_long_term_sps);
        vr::readUE(bytes, pos, num_long_term_pics);
        const int64_t n = int64_t(num_long_term_sps) + num_long_term_pics;
        if (n > 0) {
          // The first group of entries picks from the SPS list, so it cannot be larger than that
          // list.
          if (num_long_term_sps < 0 || num_long_term_sps > sps->num_long_term_ref_pics_sps)
            return false;
          const uint32_t ltIdxBits = sps->num_long_term_ref_pics_sps >= 2
                                         ? ceilLog2(sps->num_long_term_ref_pics_sps)
                                         : 0;
          // Every entry reads at least one bit, so the loop leaves once the
          // bytes have run out.
          for (int64_t i = 0; i < n && !pos.ranOut; ++i) {
            // With counts 1 and 2, entry 0 is an index into the SPS list, and entries 1 and 2
            // carry their own order count bits and a used flag.
            if (i < num_long_term_sps) {
              UeSeNumCode::getUnitCodeNumFromBytes(bytes, pos, ltIdxBits);  // lt_idx_sps
            } else {
              UeSeNumCode::getUnitCodeNumFromBytes(bytes, pos, pocLsbBits);  // poc_lsb_lt
              UeSeNumCode::getBitInBytes(bytes, pos);  // used_by_curr_pic_lt_flag
            }
            if (UeSeNumCode::getBitInBytes(bytes, pos) == 1)    // delta_poc_msb_present_flag
              UeSeNumCode::getUEVCodeNumFromBytes(bytes, pos);  // delta_poc_msb_cycle_lt
          }
        }
      }
      if (isOne(sps->sps_temporal_mvp_enabled_flag))
        vr::readU1(bytes, pos, temporal_mvp_enabled_flag);
    }

    if (isOne(sps->sample_adaptive_offset_enabled_flag)) {
      vr::readU1(bytes, pos, sao_luma_flag);
      // chromaArrayType is 0 for monochrome and for separately coded planes.
      if (sps->chromaArrayType != 0) vr::readU1(bytes, pos, sao_chroma_flag);
    }

    // 0 is B and 1 is P; list 1 elements are read for B only.
    if (slice_type == 0 || slice_type == 1) {
      vr::readU1(bytes, pos, num_ref_idx_active_override_flag);
      if (isOne(num_ref_idx_active_override_flag)) {
        vr::readUE(bytes, pos, num_ref_idx_l0_active_minus1);
        if (slice_type == 0) vr::readUE(bytes, pos, num_ref_idx_l1_active_minus1);
      }
      // ref_pic_lists_modification() is not read.
      if (slice_type == 0) vr::readU1(bytes, pos, mvd_l1_zero_flag);
      if (pps->cabac_init_present_flag != 0) vr::readU1(bytes, pos, cabac_init_flag);
      if (isOne(temporal_mvp_enabled_flag)) {
        if (slice_type == 0) vr::readU1(bytes, pos, collocated_from_l0_flag);
        // The index is coded only when the chosen list has more than one picture, that is when its
        // minus1 count is above 0.
        if ((isOne(collocated_from_l0_flag) && num_ref_idx_l0_active_minus1 > 0) ||
            (isZero(collocated_from_l0_flag) && num_ref_idx_l1_active_minus1 > 0))
          vr::readUE(bytes, pos, collocated_ref_idx);
      }
      // pred_weight_table() is not read.
      vr::readUE(bytes, pos, five_minus_max_num_merge_cand);
      // 2 leaves the choice of integer motion vectors to each slice.
      if (sps->motion_vector_resolution_control_idc == 2)
        vr::readU1(bytes, pos, use_integer_mv_flag);
    }

    vr::readSE(bytes, pos, qp_delta);
    if (isOne(pps->slice_chroma_qp_offsets_present_flag)) {
      vr::readSE(bytes, pos, cb_qp_offset);
      vr::readSE(bytes, pos, cr_qp_offset);
    }
    if (pps->slic_act_qp_offsets_present_flag > 0) {
      vr::readSE(bytes, pos, act_y_qp_offset);
      vr::readSE(bytes, pos, act_cb_qp_offset);
      vr::readSE(bytes, pos, act_cr_qp_offset);
    }
    if (isOne(pps->chroma_qp_offset_list_enabled_flag))
      vr::readU1(bytes, pos, cu_chroma_qp_offset_enabled_flag);
    if (isOne(pps->deblocking_filter_override_enabled_flag))
      vr::readU1(bytes, pos, deblocking_filter_override_flag);
    // Without an override the disabled flag stays at -1, so the offsets are not read and
    // deblocking does not count in the loop filter condition further down.
    if (isOne(deblocking_filter_override_flag)) {
      vr::readU1(bytes, pos, deblocking_filter_disabled_flag);
      if (isZero(deblocking_filter_disabled_flag)) {
        vr::readSE(bytes, pos, beta_offset_div2);
        vr::readSE(bytes, pos, tc_offset_div2);
      }
    }
    // The flag is coded only if a filter runs in this slice: SAO luma or SAO chroma read as 1, or
    // the deblocking disabled flag read as 0.
    if (isOne(pps->loop_filter_across_slices_enabled_flag) &&
        (isOne(sao_luma_flag) || isOne(sao_chroma_flag) ||
         isZero(deblocking_filter_disabled_flag)))
      vr::readU1(bytes, pos, loop_filter_across_slices_enabled_flag);
  }

  if (isOne(pps->tiles_enabled_flag) || isOne(pps->entropy_coding_sync_enabled_flag)) {
    vr::readUE(bytes, pos, num_entry_point_offsets);
    const int64_t tileColumns = int64_t(pps->num_tile_columns_minus1) + 1;
    const int64_t tileRows = int64_t(pps->num_tile_rows_minus1) + 1;
    // Exclusive upper bound for the number of entry points. With 17 CTB rows, wavefront alone
    // allows 0..16, 2 by 2 tiles alone allow 0..3, and two tile columns with wavefront allow
    // 0..33.
    int64_t limit = 0;
    if (!isOne(pps->tiles_enabled_flag)) {
      limit = sps->PicHeightInCtbsY;  // wavefront only
    } else if (!isOne(pps->entropy_coding_sync_enabled_flag)) {
      limit = tileColumns * tileRows;  // tiles only
    } else {
      limit = tileColumns * sps->PicHeightInCtbsY;  // both
    }
    // If the SPS left PicHeightInCtbsY at 0, the wavefront limits are 0 and every count fails.
    if (num_entry_point_offsets < 0 || num_entry_point_offsets >= limit) return false;
    // The entry_point_offset_minus1 values are not read.
    if (num_entry_point_offsets > 0) vr::readUE(bytes, pos, offset_len_minus1);
  }

  if (isOne(pps->slice_segment_header_extension_present_flag)) {
    vr::readUE(bytes, pos, slice_segment_header_extension_length);
    // 256 is the largest length the standard allows. The bytes themselves are read and dropped.
    if (slice_segment_header_extension_length > 256) return false;
    for (int32_t i = 0; i < slice_segment_header_extension_length && !pos.ranOut; ++i)
      UeSeNumCode::getUnitCodeNumFromBytes(bytes, pos, 8);  // slice_segment_header_extension_data_byte
  }
  // byte_alignment() is not read.
  return true;
}

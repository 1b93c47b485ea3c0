/*
 * Parses an H.265 picture parameter set by moving a single bit position through the syntax. Flags
 * just read decide which optional fields come next, and values that nobody keeps are still decoded
 * so that the position stays right. The sequence parameter set is needed for one thing only, the
 * limit on explicitly spaced tile columns. Running out of bytes is not a failure: the fields not
 * reached keep -1 and the object is still returned.
 */
#include "media/codec/PPS_265.h"

#include "media/codec/SPS_265.h"
#include "media/codec/UeSeNumCode.h"

namespace {
// Flags have three states, with -1 for not read. Both helpers are false for -1, so a branch is
// entered only on a flag that was really decoded.
bool isOne(int32_t field) { return field == 1; }
bool isZero(int32_t field) { return field == 0; }
}  // namespace

std::shared_ptr<PPS_265> PPS_265::initPPS265WithBytes(const uint8_t* bytes, uint32_t size,
                                                      const SPS_265* sps) {
  auto pps = std::make_shared<PPS_265>();
  pps->initializeValue();
  if (!pps->readbytes(bytes, size, sps)) return nullptr;
  return pps;
}

// Puts the fields back to their defaults. Reading again into a used object without this would
// leave optional fields of the earlier set in place, because absent fields are not written.
void PPS_265::initializeValue() { *this = PPS_265(); }

bool PPS_265::readbytes(const uint8_t* bytes, uint32_t size, const SPS_265* sps) {
  if (bytes == nullptr || size < 2) return false;
  forbiddenBit = bytes[0] >> 7;
  NALType = (bytes[0] >> 1) & 63;
  // The layer id straddles the two header bytes: its top bit is the lowest bit of byte 0, its
  // other five the top of byte 1. Bytes 0x44 0x01 give type 34, layer 0 and temporal id field 1.
  NLayerId = ((bytes[0] & 1u) << 5) + (bytes[1] >> 3);
  NTempID = bytes[1] & 7;

  // Bit reading starts at byte 2, right after the header decoded above.
  vr::BitPosition pos(size, 2, 0);
  vr::readUE(bytes, pos, pic_parameter_set_id);
  vr::readUE(bytes, pos, seq_parameter_set_id);
  vr::readU1(bytes, pos, dependent_slice_segments_enabled_flag);
  vr::readU1(bytes, pos, output_flag_present_flag);
  vr::readU(bytes, pos, 3, num_extra_slice_header_bits);
  vr::readU1(bytes, pos, sign_data_hiding_enabled_flag);
  vr::readU1(bytes, pos, cabac_init_present_flag);
  vr::readUE(bytes, pos, num_ref_idx_l0_default_active_minus1);
  vr::readUE(bytes, pos, num_ref_idx_l1_default_active_minus1);
  vr::readSE(bytes, pos, init_qp_minus26);
  vr::readU1(bytes, pos, constrained_intra_pred_flag);
  vr::readU1(bytes, pos, transform_skip_enabled_flag);
  vr::readU1(bytes, pos, cu_qp_delta_enabled_flag);
  if (isOne(cu_qp_delta_enabled_flag)) vr::readUE(bytes, pos, diff_cu_qp_delta_depth);
  vr::readSE(bytes, pos, cb_qp_offset);
  vr::readSE(bytes, pos, cr_qp_offset);
  vr::readU1(bytes, pos, slice_chroma_qp_offsets_present_flag);
  vr::readU1(bytes, pos, weighted_pred_flag);
  vr::readU1(bytes, pos, weighted_bipred_flag);
  vr::readU1(bytes, pos, transquant_bypass_enabled_flag);
  vr::readU1(bytes, pos, tiles_enabled_flag);
  vr::readU1(bytes, pos, entropy_coding_sync_enabled_flag);
  if (isOne(tiles_enabled_flag)) {
    vr::readUE(bytes, pos, num_tile_columns_minus1);
    vr::readUE(bytes, pos, num_tile_rows_minus1);
    vr::readU1(bytes, pos, uniform_spacing_flag);
    // Widths and heights are coded only when the spacing is not uniform, so the column limit is
    // not applied to uniform tiles.
    if (isZero(uniform_spacing_flag)) {
      if (num_tile_columns_minus1 > 0) {
        const int32_t picWidthInCtbsY = sps ? sps->PicWidthInCtbsY : 0;
        // A picture 30 coding tree blocks wide accepts values up to 29 here and rejects 30. With a
        // null sps the width is 0, so more than one explicitly spaced column is rejected.
        if (num_tile_columns_minus1 >= picWidthInCtbsY) return false;
        for (int32_t i = 0; i < num_tile_columns_minus1 && !pos.ranOut; ++i)
          UeSeNumCode::getUEVCodeNumFromBytes(bytes, pos);  // column_width_minus1
      }
      // The row count is tested against nothing: the loop leaves once the
      // bytes have run out.
      for (int32_t i = 0; i < num_tile_rows_minus1 && !pos.ranOut; ++i)
        UeSeNumCode::getUEVCodeNumFromBytes(bytes, pos);  // row_height_minus1
    }
    vr::readU1(bytes, pos, loop_filter_across_tiles_enabled_flag);
  }
  vr::readU1(bytes, pos, loop_filter_across_slices_enabled_flag);
  vr::readU1(bytes, pos, deblocking_filter_control_present_flag);
  if (isOne(deblocking_filter_control_present_flag)) {
    vr::readU1(bytes, pos, deblocking_filter_override_enabled_flag);
    vr::readU1(bytes, pos, deblocking_filter_disabled_flag);
    if (isZero(deblocking_filter_disabled_flag)) {
      vr::readSE(bytes, pos, beta_offset_div2);
      vr::readSE(bytes, pos, tc_offset_div2);
    }
  }
  vr::readU1(bytes, pos, scaling_list_data_present_flag);  // scaling_list_data() not read
  vr::readU1(bytes, pos, lists_modification_present_flag);
  vr::readUE(bytes, pos, log2_parallel_merge_level_minus2);
  vr::readU1(bytes, pos, slice_segment_header_extension_present_flag);
  vr::readU1(bytes, pos, extension_present_flag);
  if (isOne(extension_present_flag)) {
    vr::readU1(bytes, pos, range_extension_flag);
    vr::readU1(bytes, pos, multilayer_extension_flag);
    vr::readU1(bytes, pos, p3d_extension_flag);
    vr::readU1(bytes, pos, scc_extension_flag);
    vr::readU(bytes, pos, 4, extension_4bits);
  }
  // This flag is still -1 when there was no extension, so the block is skipped in that case too.
  if (isOne(range_extension_flag)) {
    if (isOne(transform_skip_enabled_flag))
      UeSeNumCode::getUEVCodeNumFromBytes(bytes, pos);  // log2_max_transform_skip_block_size_minus2
    UeSeNumCode::getBitInBytes(bytes, pos);             // cross_component_prediction_enabled_flag
    vr::readU1(bytes, pos, chroma_qp_offset_list_enabled_flag);
    if (isOne(chroma_qp_offset_list_enabled_flag)) {
      UeSeNumCode::getUEVCodeNumFromBytes(bytes, pos);  // diff_cu_chroma_qp_offset_depth
      int32_t n = -1;                                   // chroma_qp_offset_list_len_minus1
      vr::readUE(bytes, pos, n);
      // The list holds n + 1 pairs, hence i <= n. The 64-bit counter can pass even the largest
      // 32-bit n, and ranOut ends the loop early when a large count has no bytes behind it.
      for (int64_t i = 0; n >= 0 && i <= n && !pos.ranOut; ++i) {
        UeSeNumCode::getSEVCodeNumFromBytes(bytes, pos);  // cb_qp_offset_list
        UeSeNumCode::getSEVCodeNumFromBytes(bytes, pos);  // cr_qp_offset_list
      }
    }
    UeSeNumCode::getUEVCodeNumFromBytes(bytes, pos);  // log2_sao_offset_scale_luma
    UeSeNumCode::getUEVCodeNumFromBytes(bytes, pos);  // log2_sao_offset_scale_chroma
  }
  return true;
}

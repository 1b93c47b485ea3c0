#pragma once
// H.265 picture parameter set (clause 7.3.2.3.1), read in syntax order up to
// and including pps_range_extension().

#include <cstdint>
#include <memory>

class SPS_265;

class PPS_265 {
 public:
  // `bytes` starts at the two-byte NAL unit header; no byte at or past `size`
  // is read. `sps` may be null (it then counts as PicWidthInCtbsY 0) and is read
  // only during the call. No
  // object for fewer than 2 bytes, or for explicitly spaced tiles with
  // num_tile_columns_minus1 above 0 and not below the SPS's PicWidthInCtbsY.
  static std::shared_ptr<PPS_265> initPPS265WithBytes(const uint8_t* bytes, uint32_t size,
                                                      const SPS_265* sps);

  void initializeValue();
  bool readbytes(const uint8_t* bytes, uint32_t size, const SPS_265* sps);

  uint32_t forbiddenBit = 0;
  uint32_t NALType = 0;
  uint32_t NLayerId = 0;
  uint32_t NTempID = 0;

  int32_t pic_parameter_set_id = -1;
  int32_t seq_parameter_set_id = -1;
  int32_t dependent_slice_segments_enabled_flag = -1;
  int32_t output_flag_present_flag = -1;
  int32_t num_extra_slice_header_bits = -1;
  int32_t sign_data_hiding_enabled_flag = -1;
  int32_t cabac_init_present_flag = -1;
  int32_t num_ref_idx_l0_default_active_minus1 = -1;
  int32_t num_ref_idx_l1_default_active_minus1 = -1;
  int32_t init_qp_minus26 = -1;
  int32_t constrained_intra_pred_flag = -1;
  int32_t transform_skip_enabled_flag = -1;
  int32_t cu_qp_delta_enabled_flag = -1;
  int32_t diff_cu_qp_delta_depth = -1;
  int32_t cb_qp_offset = -1;
  int32_t cr_qp_offset = -1;
  int32_t slice_chroma_qp_offsets_present_flag = -1;
  int32_t weighted_pred_flag = -1;
  int32_t weighted_bipred_flag = -1;
  int32_t transquant_bypass_enabled_flag = -1;
  int32_t tiles_enabled_flag = -1;
  int32_t entropy_coding_sync_enabled_flag = -1;
  int32_t loop_filter_across_tiles_enabled_flag = -1;
  int32_t num_tile_columns_minus1 = -1;
  int32_t num_tile_rows_minus1 = -1;
  int32_t uniform_spacing_flag = -1;
  int32_t loop_filter_across_slices_enabled_flag = -1;
  int32_t deblocking_filter_control_present_flag = -1;
  int32_t deblocking_filter_override_enabled_flag = -1;
  int32_t deblocking_filter_disabled_flag = -1;
  int32_t beta_offset_div2 = -1;
  int32_t tc_offset_div2 = -1;
  int32_t scaling_list_data_present_flag = -1;
  int32_t lists_modification_present_flag = -1;
  int32_t log2_parallel_merge_level_minus2 = -1;
  int32_t slice_segment_header_extension_present_flag = -1;
  int32_t extension_present_flag = -1;
  int32_t range_extension_flag = -1;
  int32_t multilayer_extension_flag = -1;
  int32_t p3d_extension_flag = -1;
  int32_t scc_extension_flag = -1;
  int32_t extension_4bits = -1;
  int32_t chroma_qp_offset_list_enabled_flag = -1;
  // Belongs to the screen-content extension, which is not parsed: always -1.
  int32_t slic_act_qp_offsets_present_flag = -1;
};

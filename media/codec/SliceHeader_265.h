#pragma once
// H.265 slice segment header (clause 7.3.6.1), read against the reference
// SPS and PPS. Its validity limits are part of the rule by which the NAL unit
// validator tells real slice data from noise. The standard's
// inferred values are not applied: an element that is not read keeps -1 and
// every later condition tests that -1.

#include <cstdint>
#include <memory>

class NALU;
class PPS_265;
class SPS_265;
class VPS_265;

class SliceHeader_265 {
 public:
  // `bytes` starts right after the two-byte NAL unit header; no byte at or
  // past `size` is read. Only NALType of `nalu` is read; `vps` is not read.
  // The parameter sets are read only during the call. No object without a
  // record, an SPS or a PPS, and when a validity limit fails.
  static std::shared_ptr<SliceHeader_265> initSLiceHeader265WithBytes(
      const uint8_t* bytes, uint32_t size, const NALU* nalu, const SPS_265* sps, const PPS_265* pps,
      const VPS_265* vps);

  void initializeValue();
  bool readBytes(const uint8_t* bytes, uint32_t size, const NALU* nalu, const SPS_265* sps,
                 const PPS_265* pps, const VPS_265* vps);

  int32_t first_slice_segment_in_pic_flag = -1;
  int32_t no_output_of_prior_pics_flag = -1;
  int32_t pic_parameter_set_id = -1;
  int32_t dependent_slice_segment_flag = -1;
  int32_t slice_segment_address = -1;
  int32_t slice_type = -1;
  int32_t pic_output_flag = -1;
  int32_t colour_plane_id = -1;
  int32_t pic_order_cnt_lsb = -1;
  int32_t short_term_ref_pic_set_sps_flag = -1;
  int32_t short_term_ref_pic_set_idx = -1;
  int32_t num_long_term_sps = -1;
  int32_t num_long_term_pics = -1;
  int32_t temporal_mvp_enabled_flag = -1;
  int32_t sao_luma_flag = -1;
  int32_t sao_chroma_flag = -1;
  int32_t num_ref_idx_active_override_flag = -1;
  int32_t num_ref_idx_l0_active_minus1 = -1;
  int32_t num_ref_idx_l1_active_minus1 = -1;
  int32_t mvd_l1_zero_flag = -1;
  int32_t cabac_init_flag = -1;
  int32_t collocated_from_l0_flag = -1;
  int32_t collocated_ref_idx = -1;
  int32_t five_minus_max_num_merge_cand = -1;
  int32_t use_integer_mv_flag = -1;
  int32_t qp_delta = -1;
  int32_t cb_qp_offset = -1;
  int32_t cr_qp_offset = -1;
  int32_t act_y_qp_offset = -1;
  int32_t act_cb_qp_offset = -1;
  int32_t act_cr_qp_offset = -1;
  int32_t cu_chroma_qp_offset_enabled_flag = -1;
  int32_t deblocking_filter_override_flag = -1;
  int32_t deblocking_filter_disabled_flag = -1;
  int32_t beta_offset_div2 = -1;
  int32_t tc_offset_div2 = -1;
  int32_t loop_filter_across_slices_enabled_flag = -1;
  int32_t num_entry_point_offsets = -1;
  int32_t offset_len_minus1 = -1;
  int32_t slice_segment_header_extension_length = -1;
  // Never read (ref_pic_lists_modification() is not parsed).
  int32_t ref_pic_list_modification_flag_l0 = -1;
  int32_t ref_pic_list_modification_flag_l1 = -1;
};

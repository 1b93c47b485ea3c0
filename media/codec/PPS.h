#pragma once
// H.264 picture parameter set (clause 7.3.2.2) up to and including
// redundant_pic_cnt_present_flag. Fields whose read ran out keep -1.

#include <cstdint>
#include <memory>

class PPS {
 public:
  // `bytes` starts with the one-byte NAL header; no object without at least
  // one byte after it.
  static std::shared_ptr<PPS> initPPSWithBytes(const uint8_t* bytes, uint32_t size);
  void readBytes(const uint8_t* bytes, uint32_t size);

  int32_t pic_parameter_set_id = -1;
  int32_t seq_parameter_set_id = -1;
  int32_t entropy_coding_mode_flag = -1;
  int32_t pic_order_present_flag = -1;  // bottom_field_pic_order_in_frame_present_flag
  int32_t num_slice_groups_minus1 = -1;
  int32_t num_ref_idx_l0_active_minus1 = -1;  // num_ref_idx_l0_default_active_minus1
  int32_t num_ref_idx_l1_active_minus1 = -1;  // num_ref_idx_l1_default_active_minus1
  int32_t weighted_pred_flag = -1;
  int32_t weighted_bipred_idc = -1;
  int32_t pic_init_qp_minus26 = -1;
  int32_t pic_init_qs_minus26 = -1;
  int32_t chroma_qp_index_offset = -1;
  int32_t deblocking_filter_control_present_flag = -1;
  int32_t constrained_intra_pred_flag = -1;
  int32_t redundant_pic_cnt_present_flag = -1;
};

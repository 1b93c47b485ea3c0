#pragma once
// H.265 sequence parameter set (clause 7.3.2.2). profile_tier_level() is not
// read: the parse searches for the byte at which sps_seq_parameter_set_id,
// chroma_format_idc and a picture size close to the expected one read as
// plausible values. Scaling lists, short-term reference picture
// sets and the VUI are not read either; fields after them take whatever bits
// follow.

#include <cstdint>
#include <memory>

namespace vr {
struct BitPosition;
}

class SPS_265 {
 public:
  // `bytes` starts at the two-byte NAL unit header; no byte at or past `size`
  // is read. `videoWidth` and `videoHeight` are the picture size the caller
  // expects; a coded size is accepted from that size up to below twice it,
  // and an expected width or height of 0 accepts nothing.
  static std::shared_ptr<SPS_265> initSPS265WithBytes(const uint8_t* bytes, uint32_t size,
                                                      uint32_t videoWidth, uint32_t videoHeight);

  void initializeValue();
  bool readbytes(const uint8_t* bytes, uint32_t size);

  // Expected picture size, given at creation.
  uint32_t width = 0;
  uint32_t height = 0;

  uint32_t forbiddenBit = 0;
  uint32_t NALType = 0;
  uint32_t NLayerId = 0;
  uint32_t NTempID = 0;

  int32_t video_parameter_set_id = -1;
  int32_t max_sub_Layers_minus1 = -1;
  int32_t temporal_id_nesting_flag = -1;
  int32_t seq_parameter_set_id = -1;
  int32_t chroma_format_idc = -1;
  int32_t seperate_color_plane_flag = -1;
  int32_t pic_width_in_luma_samples = 0;
  int32_t pic_height_luma_samples = 0;
  int32_t conformance_window_flag = -1;
  int32_t conf_win_left_offset = -1;
  int32_t conf_win_right_offset = -1;
  int32_t conf_win_top_offset = -1;
  int32_t conf_win_bottom_offset = -1;
  int32_t bit_depth_luma_minus8 = -1;
  int32_t bit_depth_chroma_minus8 = -1;
  int32_t log2_max_pic_order_cnt_lsb_minus4 = -1;
  int32_t sub_layer_ordering_info_present_flag = -1;
  int32_t log2_min_luma_coding_block_size_minus3 = -1;
  int32_t log2_diff_max_min_luma_coding_block_size = -1;
  int32_t log2_min_luma_transform_block_size_minus2 = -1;
  int32_t log2_diff_max_min_luma_transform_block_size = -1;
  int32_t max_transform_hierarchy_depth_inter = -1;
  int32_t max_transform_hierarchy_depth_intra = -1;
  int32_t scaling_list_enabled_flag = -1;
  int32_t sps_scaling_list_data_present_flag = -1;
  int32_t amp_enabled_flag = -1;
  int32_t sample_adaptive_offset_enabled_flag = -1;
  int32_t pcm_enabled_flag = -1;
  int32_t pcm_sample_bit_depth_luma_minus1 = -1;
  int32_t pcm_sample_bit_depth_chroma_minus1 = -1;
  int32_t log2_min_pcm_luma_coding_block_size_minus3 = -1;
  int32_t log2_diff_max_min_pcm_luma_coding_block_size = -1;
  int32_t pcm_loop_filter_disabled_flag = -1;
  int32_t num_short_term_ref_pic_sets = -1;
  int32_t long_term_ref_pics_present_flag = -1;
  int32_t num_long_term_ref_pics_sps = -1;
  int32_t sps_temporal_mvp_enabled_flag = -1;
  int32_t strong_intra_smoothing_enabled_flag = -1;
  int32_t vui_parameters_present_flag = -1;
  int32_t sps_extension_present_flag = -1;
  int32_t sps_range_extension_flag = -1;
  int32_t sps_multilayer_extension_flag = -1;
  int32_t sps_3d_extension_flag = -1;
  int32_t sps_scc_extension_flag = -1;
  int32_t sps_extension_4bits = 0;
  int32_t motion_vector_resolution_control_idc = -1;

  // Derived sizes (clause 7.4.3.2.1). They keep these initial values when the
  // coding block sizes were not read or lie outside what a 32-bit CtbSizeY holds.
  int32_t picSizeInCtbsY = -1;
  int32_t chromaArrayType = 0;
  int32_t PicHeightInCtbsY = 0;
  int32_t PicWidthInCtbsY = 0;

 private:
  void readSccExtension(const uint8_t* bytes, vr::BitPosition& pos);
  void computeDerivedSizes();
};

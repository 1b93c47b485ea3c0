#include "media/codec/ParameterSetRange.h"

#include <algorithm>

#include "media/codec/PPS.h"
#include "media/codec/PPS_265.h"
#include "media/codec/SPS.h"
#include "media/codec/SPS_265.h"
#include "media/codec/VPS_265.h"

namespace vr {

namespace {

// The largest frame any H.264 level allows (levels 6 to 6.2, MaxFS), and the
// widest and tallest picture it allows: sqrt(8 * MaxFS) macroblocks.
constexpr int64_t kH264MaxFrameMbs = 139264;
constexpr int64_t kH264MaxSideMbs = 1055;
// H.265 level 6.2 (MaxLumaPs), and sqrt(8 * MaxLumaPs) luma samples a side.
constexpr int64_t kH265MaxLumaPs = 35651584;
constexpr int64_t kH265MaxSide = 16888;

std::string named(const char* field, int64_t value) { return std::string(field) + " " + std::to_string(value); }

// A field that the parse did not reach holds -1: the unit ended early.
bool inRange(int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi; }

}  // namespace

bool h264PictureSize(const ::SPS& s, uint32_t& croppedWidth, uint32_t& croppedHeight, uint32_t& codedWidth,
                     uint32_t& codedHeight) {
  if (s.pic_width_in_mbs_minus1 < 0 || s.pic_height_in_map_units_minus1 < 0 || s.frame_mbs_only_flag < 0 ||
      s.frame_cropping_flag < 0)
    return false;
  const int64_t frameMbsOnly = s.frame_mbs_only_flag;
  const int64_t w = (int64_t(s.pic_width_in_mbs_minus1) + 1) * 16;
  const int64_t h = (2 - frameMbsOnly) * (int64_t(s.pic_height_in_map_units_minus1) + 1) * 16;
  int64_t cropX = 0, cropY = 0;
  if (s.frame_cropping_flag == 1) {
    if (s.frame_crop_left_offset < 0 || s.frame_crop_right_offset < 0 || s.frame_crop_top_offset < 0 ||
        s.frame_crop_bottom_offset < 0)
      return false;
    // Crop units (7-19 to 7-22).
    const bool mono = s.ChromaArrayType == 0;
    const int64_t unitX = mono ? 1 : std::max<int64_t>(s.SubWidthC, 1);
    const int64_t unitY = (mono ? 1 : std::max<int64_t>(s.SubHeightC, 1)) * (2 - frameMbsOnly);
    cropX = unitX * (int64_t(s.frame_crop_left_offset) + s.frame_crop_right_offset);
    cropY = unitY * (int64_t(s.frame_crop_top_offset) + s.frame_crop_bottom_offset);
  }
  if (w > UINT32_MAX || h > UINT32_MAX || cropX >= w || cropY >= h) return false;
  codedWidth = uint32_t(w);
  codedHeight = uint32_t(h);
  croppedWidth = uint32_t(w - cropX);
  croppedHeight = uint32_t(h - cropY);
  return true;
}

std::string h264SpsFault(const ::SPS& s) {
  if (!inRange(s.seq_parameter_set_id, 0, 31)) return named("seq_parameter_set_id", s.seq_parameter_set_id);
  if (!inRange(s.chroma_format_idc, 0, 3)) return named("chroma_format_idc", s.chroma_format_idc);
  if (!inRange(s.bit_depth_luma_minus8, 0, 6)) return named("bit_depth_luma_minus8", s.bit_depth_luma_minus8);
  if (!inRange(s.bit_depth_chroma_minus8, 0, 6))
    return named("bit_depth_chroma_minus8", s.bit_depth_chroma_minus8);
  // Scaling lists are not read: what follows them is not judged.
  if (s.seq_scaling_matrix_present_flag == 1) return {};
  if (!inRange(s.log2_max_frame_num_minus4, 0, 12))
    return named("log2_max_frame_num_minus4", s.log2_max_frame_num_minus4);
  if (!inRange(s.pic_order_cnt_type, 0, 2)) return named("pic_order_cnt_type", s.pic_order_cnt_type);
  // The offsets of order type 1 are not read either.
  if (s.pic_order_cnt_type == 1) return {};
  if (s.pic_order_cnt_type == 0 && !inRange(s.log2_max_pic_order_cnt_lsb_minus4, 0, 12))
    return named("log2_max_pic_order_cnt_lsb_minus4", s.log2_max_pic_order_cnt_lsb_minus4);
  if (!inRange(s.max_num_ref_frames, 0, 16)) return named("max_num_ref_frames", s.max_num_ref_frames);
  if (!inRange(s.pic_width_in_mbs_minus1, 0, kH264MaxSideMbs - 1))
    return named("pic_width_in_mbs_minus1", s.pic_width_in_mbs_minus1);
  if (s.frame_mbs_only_flag < 0 || s.pic_height_in_map_units_minus1 < 0)
    return named("pic_height_in_map_units_minus1", s.pic_height_in_map_units_minus1);
  const int64_t heightMbs = (2 - int64_t(s.frame_mbs_only_flag)) * (int64_t(s.pic_height_in_map_units_minus1) + 1);
  const int64_t widthMbs = int64_t(s.pic_width_in_mbs_minus1) + 1;
  if (heightMbs > kH264MaxSideMbs || widthMbs * heightMbs > kH264MaxFrameMbs)
    return named("pic_height_in_map_units_minus1", s.pic_height_in_map_units_minus1);
  uint32_t cw = 0, ch = 0, w = 0, h = 0;
  if (s.frame_cropping_flag < 0 || !h264PictureSize(s, cw, ch, w, h)) return "frame cropping";
  if (s.vui_parameters_present_flag < 0) return "the unit ends before vui_parameters_present_flag";
  return {};
}

std::string h264PpsFault(const ::PPS& p, const ::SPS& s) {
  if (!inRange(p.pic_parameter_set_id, 0, 255)) return named("pic_parameter_set_id", p.pic_parameter_set_id);
  if (p.seq_parameter_set_id != s.seq_parameter_set_id)
    return named("seq_parameter_set_id of the picture parameter set", p.seq_parameter_set_id);
  if (!inRange(p.entropy_coding_mode_flag, 0, 1) || !inRange(p.pic_order_present_flag, 0, 1))
    return "the unit ends early";
  if (!inRange(p.num_slice_groups_minus1, 0, 7)) return named("num_slice_groups_minus1", p.num_slice_groups_minus1);
  // The slice group map is not read.
  if (p.num_slice_groups_minus1 > 0) return {};
  if (!inRange(p.num_ref_idx_l0_active_minus1, 0, 31))
    return named("num_ref_idx_l0_default_active_minus1", p.num_ref_idx_l0_active_minus1);
  if (!inRange(p.num_ref_idx_l1_active_minus1, 0, 31))
    return named("num_ref_idx_l1_default_active_minus1", p.num_ref_idx_l1_active_minus1);
  if (!inRange(p.weighted_bipred_idc, 0, 2)) return named("weighted_bipred_idc", p.weighted_bipred_idc);
  if (!inRange(p.pic_init_qp_minus26, -(26 + int64_t(s.QpBdOffsetY)), 25))
    return named("pic_init_qp_minus26", p.pic_init_qp_minus26);
  if (!inRange(p.pic_init_qs_minus26, -26, 25)) return named("pic_init_qs_minus26", p.pic_init_qs_minus26);
  if (!inRange(p.chroma_qp_index_offset, -12, 12)) return named("chroma_qp_index_offset", p.chroma_qp_index_offset);
  if (p.redundant_pic_cnt_present_flag < 0) return "the unit ends before redundant_pic_cnt_present_flag";
  return {};
}

std::string h265VpsFault(const VPS_265& v) {
  if (v.forbiddenBit != 0 || v.NALType != 32 || v.NLayerId != 0 || v.NTempID != 1) return "NAL unit header";
  if (!inRange(v.max_layers_minus1, 0, 62)) return named("vps_max_layers_minus1", v.max_layers_minus1);
  if (!inRange(v.max_sub_layers_minus1, 0, 6)) return named("vps_max_sub_layers_minus1", v.max_sub_layers_minus1);
  if (v.reserved_0xffff_16bits != 0xFFFF) return named("vps_reserved_0xffff_16bits", v.reserved_0xffff_16bits);
  return {};
}

std::string h265SpsFault(const SPS_265& s, const VPS_265* vps) {
  if (s.forbiddenBit != 0 || s.NALType != 33 || s.NLayerId != 0 || s.NTempID != 1) return "NAL unit header";
  if (vps && s.video_parameter_set_id != vps->video_parameter_set_id)
    return named("sps_video_parameter_set_id", s.video_parameter_set_id);
  if (!inRange(s.max_sub_Layers_minus1, 0, 6) ||
      (vps && vps->max_sub_layers_minus1 >= 0 && s.max_sub_Layers_minus1 > vps->max_sub_layers_minus1))
    return named("sps_max_sub_layers_minus1", s.max_sub_Layers_minus1);
  if (!inRange(s.seq_parameter_set_id, 0, 15)) return named("sps_seq_parameter_set_id", s.seq_parameter_set_id);
  if (!inRange(s.chroma_format_idc, 0, 3)) return named("chroma_format_idc", s.chroma_format_idc);
  const int64_t w = uint32_t(s.pic_width_in_luma_samples);
  const int64_t h = uint32_t(s.pic_height_luma_samples);
  if (w == 0 || w > kH265MaxSide || w * h > kH265MaxLumaPs) return named("pic_width_in_luma_samples", w);
  if (h == 0 || h > kH265MaxSide) return named("pic_height_in_luma_samples", h);
  if (s.conformance_window_flag < 0) return "the unit ends before conformance_window_flag";
  if (s.conformance_window_flag == 1) {
    const int64_t subW = (s.chromaArrayType == 1 || s.chromaArrayType == 2) ? 2 : 1;
    const int64_t subH = s.chromaArrayType == 1 ? 2 : 1;
    const int64_t l = s.conf_win_left_offset, r = s.conf_win_right_offset;
    const int64_t t = s.conf_win_top_offset, b = s.conf_win_bottom_offset;
    if (l < 0 || r < 0 || t < 0 || b < 0 || subW * (l + r) >= w || subH * (t + b) >= h) return "conformance window";
  }
  if (!inRange(s.bit_depth_luma_minus8, 0, 8)) return named("bit_depth_luma_minus8", s.bit_depth_luma_minus8);
  if (!inRange(s.bit_depth_chroma_minus8, 0, 8)) return named("bit_depth_chroma_minus8", s.bit_depth_chroma_minus8);
  if (!inRange(s.log2_max_pic_order_cnt_lsb_minus4, 0, 12))
    return named("log2_max_pic_order_cnt_lsb_minus4", s.log2_max_pic_order_cnt_lsb_minus4);
  // Coding and transform block sizes (7.4.3.2.1): a coding tree block of 16
  // to 64 luma samples, at least one minimum coding block a side.
  const int64_t minCb = int64_t(s.log2_min_luma_coding_block_size_minus3) + 3;
  const int64_t ctb = minCb + s.log2_diff_max_min_luma_coding_block_size;
  if (s.log2_min_luma_coding_block_size_minus3 < 0 || s.log2_diff_max_min_luma_coding_block_size < 0 ||
      !inRange(ctb, 4, 6))
    return named("log2_diff_max_min_luma_coding_block_size", s.log2_diff_max_min_luma_coding_block_size);
  if (w % (int64_t(1) << minCb) != 0 || h % (int64_t(1) << minCb) != 0)
    return named("log2_min_luma_coding_block_size_minus3", s.log2_min_luma_coding_block_size_minus3);
  const int64_t minTb = int64_t(s.log2_min_luma_transform_block_size_minus2) + 2;
  const int64_t maxTb = minTb + s.log2_diff_max_min_luma_transform_block_size;
  if (s.log2_min_luma_transform_block_size_minus2 < 0 || minTb >= minCb)
    return named("log2_min_luma_transform_block_size_minus2", s.log2_min_luma_transform_block_size_minus2);
  if (s.log2_diff_max_min_luma_transform_block_size < 0 || maxTb > std::min<int64_t>(ctb, 5))
    return named("log2_diff_max_min_luma_transform_block_size", s.log2_diff_max_min_luma_transform_block_size);
  if (!inRange(s.max_transform_hierarchy_depth_inter, 0, ctb - minTb))
    return named("max_transform_hierarchy_depth_inter", s.max_transform_hierarchy_depth_inter);
  if (!inRange(s.max_transform_hierarchy_depth_intra, 0, ctb - minTb))
    return named("max_transform_hierarchy_depth_intra", s.max_transform_hierarchy_depth_intra);
  if (s.scaling_list_enabled_flag < 0) return "the unit ends before scaling_list_enabled_flag";
  // The scaling list data is not read: what follows it is not judged.
  if (s.sps_scaling_list_data_present_flag == 1) return {};
  if (s.pcm_enabled_flag == 1) {
    if (!inRange(int64_t(s.pcm_sample_bit_depth_luma_minus1) + 1, 1, int64_t(s.bit_depth_luma_minus8) + 8))
      return named("pcm_sample_bit_depth_luma_minus1", s.pcm_sample_bit_depth_luma_minus1);
    if (!inRange(int64_t(s.pcm_sample_bit_depth_chroma_minus1) + 1, 1, int64_t(s.bit_depth_chroma_minus8) + 8))
      return named("pcm_sample_bit_depth_chroma_minus1", s.pcm_sample_bit_depth_chroma_minus1);
    const int64_t minPcm = int64_t(s.log2_min_pcm_luma_coding_block_size_minus3) + 3;
    const int64_t maxPcm = minPcm + s.log2_diff_max_min_pcm_luma_coding_block_size;
    if (s.log2_min_pcm_luma_coding_block_size_minus3 < 0 || s.log2_diff_max_min_pcm_luma_coding_block_size < 0 ||
        minPcm < std::min<int64_t>(minCb, 5) || maxPcm > std::min<int64_t>(ctb, 5))
      return named("log2_min_pcm_luma_coding_block_size_minus3", s.log2_min_pcm_luma_coding_block_size_minus3);
  }
  if (!inRange(s.num_short_term_ref_pic_sets, 0, 64))
    return named("num_short_term_ref_pic_sets", s.num_short_term_ref_pic_sets);
  // The reference picture sets are not read: nothing behind them is judged.
  return {};
}

std::string h265PpsFault(const PPS_265& p, const SPS_265& s) {
  if (p.forbiddenBit != 0 || p.NALType != 34 || p.NLayerId != 0 || p.NTempID == 0) return "NAL unit header";
  if (!inRange(p.pic_parameter_set_id, 0, 63)) return named("pps_pic_parameter_set_id", p.pic_parameter_set_id);
  if (p.seq_parameter_set_id != s.seq_parameter_set_id)
    return named("pps_seq_parameter_set_id", p.seq_parameter_set_id);
  if (!inRange(p.num_ref_idx_l0_default_active_minus1, 0, 14))
    return named("num_ref_idx_l0_default_active_minus1", p.num_ref_idx_l0_default_active_minus1);
  if (!inRange(p.num_ref_idx_l1_default_active_minus1, 0, 14))
    return named("num_ref_idx_l1_default_active_minus1", p.num_ref_idx_l1_default_active_minus1);
  if (!inRange(p.init_qp_minus26, -(26 + 6 * int64_t(std::max(s.bit_depth_luma_minus8, 0))), 25))
    return named("init_qp_minus26", p.init_qp_minus26);
  if (p.cu_qp_delta_enabled_flag < 0) return "the unit ends before cu_qp_delta_enabled_flag";
  if (p.cu_qp_delta_enabled_flag == 1 &&
      !inRange(p.diff_cu_qp_delta_depth, 0, std::max(s.log2_diff_max_min_luma_coding_block_size, 0)))
    return named("diff_cu_qp_delta_depth", p.diff_cu_qp_delta_depth);
  if (!inRange(p.cb_qp_offset, -12, 12)) return named("pps_cb_qp_offset", p.cb_qp_offset);
  if (!inRange(p.cr_qp_offset, -12, 12)) return named("pps_cr_qp_offset", p.cr_qp_offset);
  if (p.tiles_enabled_flag < 0) return "the unit ends before tiles_enabled_flag";
  if (p.tiles_enabled_flag == 1) {
    if (p.num_tile_columns_minus1 < 0 || (s.PicWidthInCtbsY > 0 && p.num_tile_columns_minus1 >= s.PicWidthInCtbsY))
      return named("num_tile_columns_minus1", p.num_tile_columns_minus1);
    if (p.num_tile_rows_minus1 < 0 || (s.PicHeightInCtbsY > 0 && p.num_tile_rows_minus1 >= s.PicHeightInCtbsY))
      return named("num_tile_rows_minus1", p.num_tile_rows_minus1);
  }
  if (p.deblocking_filter_control_present_flag == 1 && p.deblocking_filter_disabled_flag == 0) {
    if (!inRange(p.beta_offset_div2, -6, 6)) return named("pps_beta_offset_div2", p.beta_offset_div2);
    if (!inRange(p.tc_offset_div2, -6, 6)) return named("pps_tc_offset_div2", p.tc_offset_div2);
  }
  if (p.scaling_list_data_present_flag < 0) return "the unit ends before pps_scaling_list_data_present_flag";
  if (p.scaling_list_data_present_flag == 1) return {};
  const int64_t ctb = int64_t(s.log2_min_luma_coding_block_size_minus3) + 3 + s.log2_diff_max_min_luma_coding_block_size;
  if (!inRange(p.log2_parallel_merge_level_minus2, 0, std::max<int64_t>(ctb - 2, 0)))
    return named("log2_parallel_merge_level_minus2", p.log2_parallel_merge_level_minus2);
  return {};
}

}  // namespace vr

/*
 * Reads an H.265 SPS into one object without parsing the profile data near its start. The factory
 * stores the expected picture size, then readbytes decodes the NAL header and searches for a byte
 * where a parameter set id, a chroma format and a matching picture size follow one another. From
 * there one bit position runs through the remaining elements in stream order, so even values that
 * are dropped must be read. The CTB counts come last, from fields already read.
 */
#include "media/codec/SPS_265.h"

#include <algorithm>
#include <limits>

#include "media/codec/UeSeNumCode.h"

namespace {

// sps_seq_parameter_set_id follows profile_tier_level(), which is at most 91
// bytes even with eight sub-layers, plus its emulation-prevention bytes. No
// real SPS puts it beyond this many bytes, and the bound keeps the search
// (every start rescans forward) from costing billions of reads on a long unit.
constexpr uint32_t kSearchLimit = 256;

// Flags start at -1 for not read, so only an exact 1 counts as set.
bool isOne(int32_t field) { return field == 1; }

// A bit width from stream values: negative widths read nothing.
uint32_t widthOf(int64_t bits) {
  if (bits <= 0) return 0;
  return bits > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                     : uint32_t(bits);
}

int32_t saturate(int64_t v) {
  return v > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                 : int32_t(v);
}

}  // namespace

std::shared_ptr<SPS_265> SPS_265::initSPS265WithBytes(const uint8_t* bytes, uint32_t size,
                                                      uint32_t videoWidth, uint32_t videoHeight) {
  auto sps = std::make_shared<SPS_265>();
  sps->width = videoWidth;
  sps->height = videoHeight;
  sps->initializeValue();
  if (!sps->readbytes(bytes, size)) return nullptr;
  return sps;
}

// Resets every field but keeps the expected size. The assignment below would zero width and
// height, and readbytes rejects a zero size.
void SPS_265::initializeValue() {
  const uint32_t w = width;
  const uint32_t h = height;
  *this = SPS_265();
  width = w;
  height = h;
}

bool SPS_265::readbytes(const uint8_t* bytes, uint32_t size) {
  if (bytes == nullptr || size < 2) return false;
  // Header bytes 0x42 0x01 give type 33, layer 0 and NTempID 1. The top bit of the layer id is the
  // lowest bit of the first byte.
  forbiddenBit = bytes[0] >> 7;
  NALType = (bytes[0] >> 1) & 63;
  NLayerId = ((bytes[0] & 1u) << 5) + (bytes[1] >> 3);
  NTempID = bytes[1] & 7;

  // The three fields below take 4 + 3 + 1 = 8 bits, exactly byte 2, which is why the search starts
  // at byte 3.
  vr::BitPosition pos(size, 2, 0);
  vr::readU(bytes, pos, 4, video_parameter_set_id);
  vr::readU(bytes, pos, 3, max_sub_Layers_minus1);
  vr::readU1(bytes, pos, temporal_id_nesting_flag);

  // In place of profile_tier_level(): the first start whose candidate reads
  // a picture size in [W, 2W) x [H, 2H). An expected size of 0 matches nothing.
  if (width == 0 || height == 0) return false;
  const uint32_t limit = std::min(size, kSearchLimit);
  bool accepted = false;
  // Each start follows its own chain of attempts. When a chain fails, the next start is one byte
  // later and can land on bytes the chain jumped over.
  for (uint32_t s = 3; s < limit && !accepted; ++s) {
    vr::BitPosition p(size, s, 0);
    bool candidate = false;
    // If the id or chroma format is out of range, the next attempt begins at the byte after the
    // one where reading stopped: codes ending inside byte 5 lead to byte 6, bit 0.
    for (;;) {
      int32_t id = -1;
      int32_t chroma = -1;
      vr::readUE(bytes, p, id);
      vr::readUE(bytes, p, chroma);
      seq_parameter_set_id = id;
      chroma_format_idc = chroma;
      if (!p.ranOut && id <= 15 && chroma < 4) {
        candidate = true;
        break;
      }
      const uint64_t next = uint64_t(p.bytePosition) + 1;
      if (p.ranOut || next >= limit) break;
      p = vr::BitPosition(size, uint32_t(next), 0);
    }
    if (!candidate) continue;
    // An earlier rejected candidate may have left a value here.
    seperate_color_plane_flag = -1;
    if (chroma_format_idc == 3) {
      vr::readU1(bytes, p, seperate_color_plane_flag);
    } else {
      seperate_color_plane_flag = 0;
    }
    // Separately coded planes count as monochrome: format 3 gives 0 with the flag set and 3
    // without. SliceHeader_265 uses this to decide whether a chroma SAO flag is present.
    chromaArrayType = isOne(seperate_color_plane_flag) ? 0 : chroma_format_idc;
    vr::readUE(bytes, p, pic_width_in_luma_samples);
    vr::readUE(bytes, p, pic_height_luma_samples);
    // The quotient is 1 from the expected size up to just below its double. With 1080 expected, a
    // coded height of 1088 passes, while 2160 gives 2 and fails. The casts keep large code numbers
    // from counting as negative.
    if (!p.ranOut && uint32_t(pic_width_in_luma_samples) / width == 1 &&
        uint32_t(pic_height_luma_samples) / height == 1) {
      accepted = true;
      pos = p;
    } else {
      pic_width_in_luma_samples = 0;
      pic_height_luma_samples = 0;
    }
  }
  if (!accepted) return false;
  if (pos.bytePosition == size) return false;

  vr::readU1(bytes, pos, conformance_window_flag);
  if (isOne(conformance_window_flag)) {
    vr::readUE(bytes, pos, conf_win_left_offset);
    vr::readUE(bytes, pos, conf_win_right_offset);
    vr::readUE(bytes, pos, conf_win_top_offset);
    vr::readUE(bytes, pos, conf_win_bottom_offset);
  }
  vr::readUE(bytes, pos, bit_depth_luma_minus8);
  vr::readUE(bytes, pos, bit_depth_chroma_minus8);
  vr::readUE(bytes, pos, log2_max_pic_order_cnt_lsb_minus4);
  vr::readU1(bytes, pos, sub_layer_ordering_info_present_flag);
  // With the flag set there is one triple per sub-layer, otherwise a single one for the highest.
  // If max_sub_Layers_minus1 is 2, that is i = 0, 1, 2 or just i = 2.
  for (int32_t i = isOne(sub_layer_ordering_info_present_flag) ? 0 : max_sub_Layers_minus1;
       i <= max_sub_Layers_minus1 && !pos.ranOut; ++i) {
    UeSeNumCode::getUEVCodeNumFromBytes(bytes, pos);  // sps_max_dec_pic_buffering_minus1
    UeSeNumCode::getUEVCodeNumFromBytes(bytes, pos);  // sps_max_num_reorder_pics
    UeSeNumCode::getUEVCodeNumFromBytes(bytes, pos);  // sps_max_latency_increase_plus1
  }
  vr::readUE(bytes, pos, log2_min_luma_coding_block_size_minus3);
  vr::readUE(bytes, pos, log2_diff_max_min_luma_coding_block_size);
  vr::readUE(bytes, pos, log2_min_luma_transform_block_size_minus2);
  vr::readUE(bytes, pos, log2_diff_max_min_luma_transform_block_size);
  vr::readUE(bytes, pos, max_transform_hierarchy_depth_inter);
  vr::readUE(bytes, pos, max_transform_hierarchy_depth_intra);
  vr::readU1(bytes, pos, scaling_list_enabled_flag);
  if (isOne(scaling_list_enabled_flag)) {
    vr::readU1(bytes, pos, sps_scaling_list_data_present_flag);  // scaling_list_data() not read
  }
  vr::readU1(bytes, pos, amp_enabled_flag);
  vr::readU1(bytes, pos, sample_adaptive_offset_enabled_flag);
  vr::readU1(bytes, pos, pcm_enabled_flag);
  if (isOne(pcm_enabled_flag)) {
    vr::readU(bytes, pos, 4, pcm_sample_bit_depth_luma_minus1);
    vr::readU(bytes, pos, 4, pcm_sample_bit_depth_chroma_minus1);
    vr::readUE(bytes, pos, log2_min_pcm_luma_coding_block_size_minus3);
    vr::readUE(bytes, pos, log2_diff_max_min_pcm_luma_coding_block_size);
    vr::readU1(bytes, pos, pcm_loop_filter_disabled_flag);
  }
  vr::readUE(bytes, pos, num_short_term_ref_pic_sets);  // st_ref_pic_set() not read
  vr::readU1(bytes, pos, long_term_ref_pics_present_flag);
  if (isOne(long_term_ref_pics_present_flag)) {
    vr::readUE(bytes, pos, num_long_term_ref_pics_sps);
    // 32 is the limit in the standard; a count outside the range ends the parse, which also bounds
    // the loop below.
    if (num_long_term_ref_pics_sps < 0 || num_long_term_ref_pics_sps > 32) return false;
    const uint32_t lsbBits = widthOf(int64_t(log2_max_pic_order_cnt_lsb_minus4) + 4);
    for (int32_t i = 0; i < num_long_term_ref_pics_sps && !pos.ranOut; ++i) {
      UeSeNumCode::getUnitCodeNumFromBytes(bytes, pos, lsbBits);  // lt_ref_pic_poc_lsb_sps
      UeSeNumCode::getBitInBytes(bytes, pos);                      // used_by_curr_pic_lt_sps_flag
    }
  }
  vr::readU1(bytes, pos, sps_temporal_mvp_enabled_flag);
  vr::readU1(bytes, pos, strong_intra_smoothing_enabled_flag);
  vr::readU1(bytes, pos, vui_parameters_present_flag);  // vui_parameters() not read
  vr::readU1(bytes, pos, sps_extension_present_flag);
  if (isOne(sps_extension_present_flag)) {
    vr::readU1(bytes, pos, sps_range_extension_flag);
    vr::readU1(bytes, pos, sps_multilayer_extension_flag);
    vr::readU1(bytes, pos, sps_3d_extension_flag);
    vr::readU1(bytes, pos, sps_scc_extension_flag);
    vr::readU(bytes, pos, 4, sps_extension_4bits);
  }
  // The range extension is nine one-bit flags, passed over in one read to reach the extensions
  // behind it.
  if (isOne(sps_range_extension_flag)) UeSeNumCode::getUnitCodeNumFromBytes(bytes, pos, 9);
  if (isOne(sps_multilayer_extension_flag)) UeSeNumCode::getBitInBytes(bytes, pos);
  if (isOne(sps_3d_extension_flag)) {
    for (int d = 0; d <= 1; ++d) {
      UeSeNumCode::getBitInBytes(bytes, pos);  // iv_di_mc_enabled_flag
      UeSeNumCode::getBitInBytes(bytes, pos);  // iv_mv_scal_enabled_flag
      if (d == 0) {
        UeSeNumCode::getUEVCodeNumFromBytes(bytes, pos);  // log2_ivmc_sub_pb_size_minus3
        UeSeNumCode::getBitInBytes(bytes, pos);           // iv_res_pred_enabled_flag
        UeSeNumCode::getBitInBytes(bytes, pos);           // depth_ref_enabled_flag
        UeSeNumCode::getBitInBytes(bytes, pos);           // vsp_mc_enabled_flag
        UeSeNumCode::getBitInBytes(bytes, pos);           // dbbp_enabled_flag
      } else {
        UeSeNumCode::getBitInBytes(bytes, pos);           // tex_mc_enabled_flag
        UeSeNumCode::getUEVCodeNumFromBytes(bytes, pos);  // log2_texmc_sub_pb_size_minus3
        UeSeNumCode::getBitInBytes(bytes, pos);           // intra_contour_enabled_flag
        UeSeNumCode::getBitInBytes(bytes, pos);           // intra_dc_only_wedge_enabled_flag
        UeSeNumCode::getBitInBytes(bytes, pos);           // cqt_cu_part_pred_enabled_flag
        UeSeNumCode::getBitInBytes(bytes, pos);           // inter_dc_only_enabled_flag
        UeSeNumCode::getBitInBytes(bytes, pos);           // skip_intra_enabled_flag
      }
    }
  }
  if (isOne(sps_scc_extension_flag)) readSccExtension(bytes, pos);

  // Running out of bits after the picture size was accepted does not by itself fail the parse.
  computeDerivedSizes();
  return true;
}

// Walks the screen content extension for the one field that is kept. The palette data before it
// varies in length with the chroma format and bit depths, so those must have been read already.
void SPS_265::readSccExtension(const uint8_t* bytes, vr::BitPosition& pos) {
  UeSeNumCode::getBitInBytes(bytes, pos);  // sps_curr_pic_ref_enabled_flag
  int32_t paletteMode = -1;
  vr::readU1(bytes, pos, paletteMode);
  if (paletteMode == 1) {
    UeSeNumCode::getUEVCodeNumFromBytes(bytes, pos);  // palette_max_size
    UeSeNumCode::getUEVCodeNumFromBytes(bytes, pos);  // delta_palette_max_predictor_size
    int32_t initializersPresent = -1;
    vr::readU1(bytes, pos, initializersPresent);
    if (initializersPresent == 1) {
      int32_t n = -1;  // sps_num_palette_predictor_initializers_minus1
      vr::readUE(bytes, pos, n);
      const int numComps = chroma_format_idc == 0 ? 1 : 3;
      // n is a count minus 1, so a negative n means there are no initializers to pass over.
      for (int comp = 0; n >= 0 && comp < numComps && !pos.ranOut; ++comp) {
        const uint32_t bits = widthOf(8 + int64_t(comp == 0 ? bit_depth_luma_minus8
                                                            : bit_depth_chroma_minus8));
        // A zero width reads nothing and would never run out.
        if (bits == 0) continue;
        // The 64-bit counter lets i <= n end even when n is the largest 32-bit value.
        for (int64_t i = 0; i <= n && !pos.ranOut; ++i)
          UeSeNumCode::getUnitCodeNumFromBytes(bytes, pos, bits);
      }
    }
  }
  // A value of 2 makes SliceHeader_265 read use_integer_mv_flag for P and B slices.
  vr::readU(bytes, pos, 2, motion_vector_resolution_control_idc);
  UeSeNumCode::getBitInBytes(bytes, pos);  // intra_boundary_filtering_disabled_flag
}

void SPS_265::computeDerivedSizes() {
  // Clause 7.4.3.2.1. Only sizes whose CtbSizeY is a positive 32-bit value
  // are derived; otherwise the initial values stay (no shift past the width).
  if (log2_min_luma_coding_block_size_minus3 < 0 || log2_diff_max_min_luma_coding_block_size < 0)
    return;
  const int64_t ctbLog2SizeY =
      int64_t(log2_min_luma_coding_block_size_minus3) + 3 + log2_diff_max_min_luma_coding_block_size;
  if (ctbLog2SizeY > 30) return;
  const int64_t ctbSizeY = int64_t(1) << ctbLog2SizeY;
  // The accepted size fields hold code numbers: take them unsigned.
  const int64_t w = uint32_t(pic_width_in_luma_samples);
  const int64_t h = uint32_t(pic_height_luma_samples);
  // Rounds up, so a partial CTB at the edge counts. For 1920x1080 and a CTB size of 64 this gives
  // 30 by 17, or 510 in all.
  const int64_t widthInCtbs = (w + ctbSizeY - 1) / ctbSizeY;
  const int64_t heightInCtbs = (h + ctbSizeY - 1) / ctbSizeY;
  PicWidthInCtbsY = saturate(widthInCtbs);
  PicHeightInCtbsY = saturate(heightInCtbs);
  // The product uses the counts before saturation. A CTB is at least 8 samples wide, so each
  // factor is at most 2^29 and the result fits 64 bits.
  picSizeInCtbsY = saturate(widthInCtbs * heightInCtbs);
}

/*
 * Fills an SPS from an H.264 NAL unit in two steps. First readBytes takes the fields in stream
 * order, all through one shared bit position, so a field read or skipped wrongly shifts those
 * behind it. Then it replaces absent fields by their inferred values and derives chroma, bit depth
 * and picture sizes from them, each step using results of the one before. Damaged values are kept
 * as read and not refused here.
 */
#include "media/codec/SPS.h"

#include "media/codec/SliceOrder.h"
#include "media/codec/UeSeNumCode.h"
#include "media/codec/WrapInt32.h"

// Null means only that the input was null or too short. A unit that ends later still gives an
// object, and its unread fields show how far the parse came.
std::shared_ptr<SPS> SPS::initSPSWithBytes(const uint8_t* bytes, uint32_t size) {
  if (bytes == nullptr || size < 4) return nullptr;
  auto sps = std::make_shared<SPS>();
  sps->readBytes(bytes, size);
  return sps;
}

// Meant for a fresh object: fields that a second unit lacks would keep the values of the first,
// and the inference below, which looks for -1, would not apply to them.
void SPS::readBytes(const uint8_t* bytes, uint32_t size) {
  if (bytes == nullptr || size < 4) return;
  profile_idc = bytes[1];
  level_idc = bytes[3];

  // Starts at byte 4, past the four fixed header bytes.
  vr::BitPosition p(size, 4, 0);
  vr::readUE(bytes, p, seq_parameter_set_id);
  switch (profile_idc) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128:
      vr::readUE(bytes, p, chroma_format_idc);
      if (chroma_format_idc == 3) vr::readU1(bytes, p, separate_colour_plane_flag);
      vr::readUE(bytes, p, bit_depth_luma_minus8);
      vr::readUE(bytes, p, bit_depth_chroma_minus8);
      vr::readU1(bytes, p, qpprime_y_zero_transform_bypass_flag);
      // The scaling lists of a flag of 1 are not read: the parse goes on at the next bit.
      vr::readU1(bytes, p, seq_scaling_matrix_present_flag);
      break;
    default:
      break;
  }
  vr::readUE(bytes, p, log2_max_frame_num_minus4);
  vr::readUE(bytes, p, pic_order_cnt_type);
  // pic_order_cnt_type 1 brings fields that are not read.
  if (pic_order_cnt_type == 0) vr::readUE(bytes, p, log2_max_pic_order_cnt_lsb_minus4);
  vr::readUE(bytes, p, max_num_ref_frames);
  vr::readU1(bytes, p, gaps_in_frame_num_value_allowed_flag);
  vr::readUE(bytes, p, pic_width_in_mbs_minus1);
  vr::readUE(bytes, p, pic_height_in_map_units_minus1);
  vr::readU1(bytes, p, frame_mbs_only_flag);
  if (frame_mbs_only_flag == 0) vr::readU1(bytes, p, mb_adaptive_frame_field_flag);
  vr::readU1(bytes, p, direct_8x8_inference_flag);
  vr::readU1(bytes, p, frame_cropping_flag);
  if (frame_cropping_flag == 1) {
    vr::readUE(bytes, p, frame_crop_left_offset);
    vr::readUE(bytes, p, frame_crop_right_offset);
    vr::readUE(bytes, p, frame_crop_top_offset);
    vr::readUE(bytes, p, frame_crop_bottom_offset);
  }
  vr::readU1(bytes, p, vui_parameters_present_flag);
  // Takes the whole unit and not the position p, because that function unescapes the unit for
  // itself.
  if (vui_parameters_present_flag == 1) max_num_reorder_frames = vr::h264SpsMaxNumReorderFrames(bytes, size);

  // Inferred values.
  if (chroma_format_idc == -1) chroma_format_idc = 1;
  // Profile 183 is not in the switch above, so its format is never read; it is monochrome, not the
  // 4:2:0 set by default.
  if (profile_idc == 183) chroma_format_idc = 0;
  if (separate_colour_plane_flag == -1) separate_colour_plane_flag = 0;
  // With separate colour planes each plane is coded like a monochrome picture, so this is 0 while
  // chroma_format_idc stays 3.
  ChromaArrayType = separate_colour_plane_flag == 0 ? chroma_format_idc : 0;

  if (bit_depth_luma_minus8 == -1) bit_depth_luma_minus8 = 0;
  // A depth outside the range leaves both derived values at 0, and the multiplication cannot
  // overflow. A depth code of 2 gives 10 bits and an offset of 12.
  if (bit_depth_luma_minus8 >= 0 && bit_depth_luma_minus8 <= 6) {
    BitDepthY = 8 + bit_depth_luma_minus8;
    QpBdOffsetY = 6 * bit_depth_luma_minus8;
  }
  if (bit_depth_chroma_minus8 == -1) bit_depth_chroma_minus8 = 0;
  if (bit_depth_chroma_minus8 >= 0 && bit_depth_chroma_minus8 <= 6) {
    BitDepthC = 8 + bit_depth_chroma_minus8;
    QpBdOffsetC = 6 * bit_depth_chroma_minus8;
  }

  // The order matters: the macroblock's chroma size comes from the subsampling, and RawMbBits from
  // that size. For 8-bit 4:2:0 it is 256 * 8 + 2 * 8 * 8 * 8 = 3072.
  setSubWidthC(SubWidthC, SubHeightC, chroma_format_idc, separate_colour_plane_flag);
  setMbWidthC(MbWidthC, MbHeightC, SubWidthC, SubHeightC, chroma_format_idc,
              separate_colour_plane_flag);
  RawMbBits = 256 * BitDepthY + 2 * MbWidthC * MbHeightC * BitDepthC;

  // The range test keeps the shift defined; results run from 16 to 65536.
  if (log2_max_frame_num_minus4 >= 0 && log2_max_frame_num_minus4 <= 12)
    MaxFrameNum = int32_t(1) << (log2_max_frame_num_minus4 + 4);
  if (log2_max_pic_order_cnt_lsb_minus4 >= 0 && log2_max_pic_order_cnt_lsb_minus4 <= 12)
    MaxPicOrderCntLsb = int32_t(1) << (log2_max_pic_order_cnt_lsb_minus4 + 4);

  // Sizes come from the stream and can be anything: 32-bit two's-complement
  // results, computed without overflow.
  using vr::wrapInt32;
  // An unread width of -1 becomes 0 macroblocks, and the sizes built on it are 0 too.
  PicWidthInMbs = wrapInt32(int64_t(pic_width_in_mbs_minus1) + 1);
  PicWidthInSamplesL = wrapInt32(16 * int64_t(PicWidthInMbs));
  PicWidthInSamplesC = wrapInt32(int64_t(PicWidthInMbs) * MbWidthC);
  PicHeightInMapUnits = wrapInt32(int64_t(pic_height_in_map_units_minus1) + 1);
  PicSizeInMapUnits = wrapInt32(int64_t(PicWidthInMbs) * PicHeightInMapUnits);
  FrameHeightInMbs = wrapInt32((2 - int64_t(frame_mbs_only_flag)) * PicHeightInMapUnits);

  if (mb_adaptive_frame_field_flag == -1) mb_adaptive_frame_field_flag = 0;
}

// Writes through its references, and leaves them as they were for a format or plane flag outside
// the table. -1 marks a picture without subsampled chroma arrays.
void SPS::setSubWidthC(int32_t& SubWidthC, int32_t& SubHeightC, int32_t chromaFormatIdc,
                       int32_t separateColourPlaneFlag) {
  if (separateColourPlaneFlag == 0) {
    switch (chromaFormatIdc) {
      case 0: SubWidthC = -1; SubHeightC = -1; break;
      case 1: SubWidthC = 2; SubHeightC = 2; break;
      case 2: SubWidthC = 2; SubHeightC = 1; break;
      case 3: SubWidthC = 1; SubHeightC = 1; break;
      default: break;
    }
  } else if (separateColourPlaneFlag == 1 && chromaFormatIdc == 3) {
    SubWidthC = -1;
    SubHeightC = -1;
  }
}

void SPS::setMbWidthC(int32_t& MbWidthC, int32_t& MbHeightC, int32_t SubWidthC,
                      int32_t SubHeightC, int32_t /*chromaFormatIdc*/,
                      int32_t /*separateColourPlaneFlag*/) {
  // Monochrome and separate colour planes have SubWidthC/SubHeightC -1 (or 0
  // when the pair is outside the table): no chroma macroblock.
  if (SubWidthC > 0 && SubHeightC > 0) {
    // The chroma block of one 16x16 macroblock: 4:2:2 gives 8 wide and 16 high.
    MbWidthC = 16 / SubWidthC;
    MbHeightC = 16 / SubHeightC;
  } else {
    MbWidthC = 0;
    MbHeightC = 0;
  }
}

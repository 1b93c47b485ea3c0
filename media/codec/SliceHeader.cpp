/*
 * Reads the start of an H.264 slice header and uses it to decide whether a unit can be a slice.
 * The checks that reject come first: unit type, parameter sets and slice_type. After frame_num
 * nothing fails; fields are read in stream order with widths and conditions taken from the SPS and
 * PPS, and picture sizes and numbers are then derived from them.
 */
#include "media/codec/SliceHeader.h"

#include "media/codec/NALU.h"
#include "media/codec/PPS.h"
#include "media/codec/SPS.h"
#include "media/codec/UeSeNumCode.h"
#include "media/codec/WrapInt32.h"

std::shared_ptr<SliceHeader> SliceHeader::initIDRWithBytes(const uint8_t* bytes, uint32_t size,
                                                           const NALU* nalu, const SPS* sps,
                                                           const PPS* pps) {
  auto header = std::make_shared<SliceHeader>();
  if (!header->readBytes(bytes, size, nalu, sps, pps)) return nullptr;
  return header;
}

bool SliceHeader::readBytes(const uint8_t* bytes, uint32_t size, const NALU* nalu, const SPS* sps,
                            const PPS* pps) {
  if (nalu == nullptr || (nalu->NALType != 1 && nalu->NALType != 5)) return false;
  // The caller always has both reference sets; without them nothing can be judged.
  if (sps == nullptr || pps == nullptr) return false;
  if (bytes == nullptr) size = 0;
  const bool idr = nalu->NALType == 5;
  totalBytesGiven = size;

  vr::BitPosition p(size);
  vr::readUE(bytes, p, first_mb_in_slice);
  vr::readUE(bytes, p, slice_type);
  if (slice_type < 0 || slice_type > 9) return false;
  if (idr && slice_type != 2 && slice_type != 4 && slice_type != 7 && slice_type != 9) return false;
  vr::readUE(bytes, p, pic_parameter_set_id);
  if (sps->separate_colour_plane_flag != 0) vr::readU(bytes, p, 2, colour_plane_id);
  // log2_max_frame_num_minus4 = 0 means a 4-bit frame_num, 0..15.
  vr::readU(bytes, p, uint32_t(int64_t(sps->log2_max_frame_num_minus4) + 4), frame_num);

  // A header ending here is still accepted, with the later fields and derived sizes left at their
  // initial values.
  if (p.bytePosition >= totalBytesGiven) return true;

  if (sps->frame_mbs_only_flag == 0) {
    vr::readU1(bytes, p, field_pic_flag);
    if (field_pic_flag == 1) vr::readU1(bytes, p, bottom_field_flag);
  }
  const bool fieldPic = field_pic_flag == 1;
  if (idr) {
    vr::readUE(bytes, p, idr_pic_id);
    PrevRefFrameNum = 0;
  }
  if (sps->pic_order_cnt_type == 0) {
    vr::readU(bytes, p, uint32_t(int64_t(sps->log2_max_pic_order_cnt_lsb_minus4) + 4),
              pic_order_cnt_lsb);
    if (pps->pic_order_present_flag == 1 && !fieldPic)
      vr::readSE(bytes, p, delta_pic_order_cnt_bottom);
  }
  if (nalu->NRI != 0 && idr) {
    vr::readU1(bytes, p, dec_ref_pic_marking.no_output_of_prior_pics_flag);
    vr::readU1(bytes, p, dec_ref_pic_marking.long_term_reference_flag);
  }
  // Read at the current position: true only when nothing the standard places
  // in between is present.
  vr::readSE(bytes, p, slice_qp_delta);

  // This must come before the division below: a flag left at -1 would make the divisor 1 + -1 = 0.
  if (field_pic_flag == -1) field_pic_flag = 0;
  MbaffFrameFlag = (sps->mb_adaptive_frame_field_flag == 1 && field_pic_flag == 0) ? 1 : 0;
  using vr::wrapInt32;
  PicHeightInMbs = wrapInt32(int64_t(sps->FrameHeightInMbs) / (1 + int64_t(field_pic_flag)));
  PicHeightInSamplesL = wrapInt32(16 * int64_t(PicHeightInMbs));
  PicHeightInSamplesC = wrapInt32(int64_t(PicHeightInMbs) * sps->MbHeightC);
  PicSizeInMbs = wrapInt32(int64_t(sps->PicWidthInMbs) * PicHeightInMbs);
  if (field_pic_flag == 0) {
    MaxPicNum = sps->MaxFrameNum;
    CurrPicNum = frame_num;
  } else {
    // Both fields of a frame share one frame_num, so numbers double: frame_num 5 becomes 11, and a
    // MaxFrameNum of 16 becomes 32.
    MaxPicNum = wrapInt32(2 * int64_t(sps->MaxFrameNum));
    CurrPicNum = wrapInt32(2 * int64_t(frame_num) + 1);
  }
  if (bottom_field_flag == -1) bottom_field_flag = 0;
  return true;
}

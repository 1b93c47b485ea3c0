#pragma once
// The first part of an H.264 slice header (clause 7.3.3), read against the
// reference parameter sets; it decides whether the bytes can be a slice at
// all. Only slice_type is tested; what follows frame_num is best effort.

#include <cstdint>
#include <memory>

#include "media/codec/IDR_SubFunction__Dec_Ref_Pic_Marking.h"

class NALU;
class SPS;
class PPS;

class SliceHeader {
 public:
  // `bytes` follow the one-byte NAL header. No object without a record of
  // type 1 or 5, without both parameter sets, or when slice_type is not
  // 0..9 (I or SI for an IDR unit).
  static std::shared_ptr<SliceHeader> initIDRWithBytes(const uint8_t* bytes, uint32_t size,
                                                       const NALU* nalu, const SPS* sps,
                                                       const PPS* pps);
  bool readBytes(const uint8_t* bytes, uint32_t size, const NALU* nalu, const SPS* sps,
                 const PPS* pps);

  int32_t first_mb_in_slice = -1;
  int32_t slice_type = -1;
  int32_t pic_parameter_set_id = -1;
  int32_t frame_num = -1;
  int32_t field_pic_flag = -1;
  int32_t bottom_field_flag = -1;
  int32_t colour_plane_id = -1;
  int32_t idr_pic_id = -1;
  int32_t pic_order_cnt_lsb = -1;
  int32_t delta_pic_order_cnt_bottom = -1;
  int32_t slice_qp_delta = -1;
  int32_t MbaffFrameFlag = 0;
  int32_t PrevRefFrameNum = 0;
  int32_t PicHeightInMbs = 0;
  int32_t PicHeightInSamplesL = 0;
  int32_t PicHeightInSamplesC = 0;
  int32_t PicSizeInMbs = 0;
  int32_t MaxPicNum = 0;
  int32_t CurrPicNum = 0;
  uint32_t totalBytesGiven = 0;
  IDR_SubFunction__Dec_Ref_Pic_Marking dec_ref_pic_marking;
};

#include "media/codec/SliceOrder.h"

#include <algorithm>
#include <limits>

#include "media/codec/PPS.h"
#include "media/codec/PPS_265.h"
#include "media/codec/SPS.h"
#include "media/codec/SPS_265.h"
#include "media/codec/UeSeNumCode.h"

namespace vr {

namespace {

uint32_t sizeBound(size_t size) {
  return uint32_t(std::min<size_t>(size, std::numeric_limits<uint32_t>::max()));
}

bool isH265Irap(uint32_t nalType) { return nalType >= 16 && nalType <= 23; }

}  // namespace

std::vector<uint8_t> unescapedUnitStart(const uint8_t* unit, size_t size, size_t maxBytes) {
  std::vector<uint8_t> out;
  if (unit == nullptr) return out;
  out.reserve(std::min(size, maxBytes));
  int zeros = 0;
  for (size_t i = 0; i < size && out.size() < maxBytes; ++i) {
    // 00 00 03 guards the next byte: the 03 is no payload.
    if (zeros >= 2 && unit[i] == 0x03) {
      zeros = 0;
      continue;
    }
    zeros = unit[i] == 0 ? zeros + 1 : 0;
    out.push_back(unit[i]);
  }
  return out;
}

int32_t h264SlicePpsId(const uint8_t* unit, size_t size) {
  if (unit == nullptr || size < 2) return -1;
  BitPosition p(sizeBound(size), 1, 0);
  int32_t firstMb = -1, sliceType = -1, ppsId = -1;
  readUE(unit, p, firstMb);
  readUE(unit, p, sliceType);
  readUE(unit, p, ppsId);
  return ppsId >= 0 && ppsId <= 255 ? ppsId : -1;
}

bool readH264SliceOrder(const uint8_t* unit, size_t size, const ::SPS& sps, const ::PPS& pps,
                        H264SliceOrder& order) {
  order = H264SliceOrder();
  if (unit == nullptr || size < 2) return false;
  const uint32_t nalType = unit[0] & 31;
  if (nalType != 1 && nalType != 5) return false;
  if (sps.log2_max_frame_num_minus4 < 0 || sps.log2_max_frame_num_minus4 > 12) return false;
  BitPosition p(sizeBound(size), 1, 0);
  int32_t firstMb = -1, sliceType = -1, ppsId = -1, colourPlane = -1, idrPicId = -1;
  readUE(unit, p, firstMb);
  readUE(unit, p, sliceType);
  readUE(unit, p, ppsId);
  if (sps.separate_colour_plane_flag == 1) readU(unit, p, 2, colourPlane);
  readU(unit, p, uint32_t(sps.log2_max_frame_num_minus4 + 4), order.frameNum);
  if (sps.frame_mbs_only_flag == 0) {
    int32_t flag = 0;
    readU1(unit, p, flag);
    order.fieldPic = flag == 1;
    if (order.fieldPic) {
      readU1(unit, p, flag);
      order.bottomField = flag == 1;
    }
  }
  if (nalType == 5) readUE(unit, p, idrPicId);
  if (sps.pic_order_cnt_type == 0) {
    if (sps.log2_max_pic_order_cnt_lsb_minus4 < 0 || sps.log2_max_pic_order_cnt_lsb_minus4 > 12) return false;
    readU(unit, p, uint32_t(sps.log2_max_pic_order_cnt_lsb_minus4 + 4), order.pocLsb);
    if (pps.pic_order_present_flag == 1 && !order.fieldPic) readSE(unit, p, order.deltaPocBottom);
  }
  return !p.ranOut;
}

int32_t h265SlicePpsId(const uint8_t* unit, size_t size) {
  if (unit == nullptr || size < 3) return -1;
  const uint32_t nalType = (unit[0] >> 1) & 63;
  BitPosition p(sizeBound(size), 2, 0);
  int32_t first = -1, noOutput = -1, ppsId = -1;
  readU1(unit, p, first);
  if (isH265Irap(nalType)) readU1(unit, p, noOutput);
  readUE(unit, p, ppsId);
  return ppsId >= 0 && ppsId <= 63 ? ppsId : -1;
}

int32_t readH265PocLsb(const uint8_t* unit, size_t size, const SPS_265& sps, const PPS_265& pps) {
  if (unit == nullptr || size < 3) return -1;
  const uint32_t nalType = (unit[0] >> 1) & 63;
  if (nalType == 19 || nalType == 20) return 0;  // IDR: the count is 0
  if (sps.log2_max_pic_order_cnt_lsb_minus4 < 0 || sps.log2_max_pic_order_cnt_lsb_minus4 > 12) return -1;
  BitPosition p(sizeBound(size), 2, 0);
  int32_t first = -1, noOutput = -1, ppsId = -1, sliceType = -1, outputFlag = -1, colourPlane = -1;
  readU1(unit, p, first);
  // Only a picture's first segment is read: the others carry no address
  // this reader could size without the whole SPS.
  if (first != 1) return -1;
  if (isH265Irap(nalType)) readU1(unit, p, noOutput);
  readUE(unit, p, ppsId);
  // A first segment is never dependent (dependent_slice_segment_flag is
  // inferred 0), so the independent header follows.
  for (int32_t i = 0; i < pps.num_extra_slice_header_bits && !p.ranOut; ++i)
    UeSeNumCode::getBitInBytes(unit, p);  // slice_reserved_flag
  readUE(unit, p, sliceType);
  if (pps.output_flag_present_flag == 1) readU1(unit, p, outputFlag);
  if (sps.seperate_color_plane_flag == 1) readU(unit, p, 2, colourPlane);
  int32_t lsb = -1;
  readU(unit, p, uint32_t(sps.log2_max_pic_order_cnt_lsb_minus4 + 4), lsb);
  return p.ranOut ? -1 : lsb;
}

}  // namespace vr

#include "media/codec/PPS.h"

#include "media/codec/UeSeNumCode.h"

std::shared_ptr<PPS> PPS::initPPSWithBytes(const uint8_t* bytes, uint32_t size) {
  // A unit of its header alone holds no field to read.
  if (bytes == nullptr || size < 2) return nullptr;
  auto pps = std::make_shared<PPS>();
  pps->readBytes(bytes, size);
  return pps;
}

void PPS::readBytes(const uint8_t* bytes, uint32_t size) {
  if (bytes == nullptr) return;
  vr::BitPosition p(size, 1, 0);  // byte 0 is the NAL header
  vr::readUE(bytes, p, pic_parameter_set_id);
  vr::readUE(bytes, p, seq_parameter_set_id);
  vr::readU1(bytes, p, entropy_coding_mode_flag);
  vr::readU1(bytes, p, pic_order_present_flag);
  // The slice group map of a value above 0 is not read.
  vr::readUE(bytes, p, num_slice_groups_minus1);
  vr::readUE(bytes, p, num_ref_idx_l0_active_minus1);
  vr::readUE(bytes, p, num_ref_idx_l1_active_minus1);
  vr::readU1(bytes, p, weighted_pred_flag);
  vr::readU(bytes, p, 2, weighted_bipred_idc);
  // In the signed fields -1 can also be a coded value, here an initial QP of 25, and not only the
  // mark of a read that ran out.
  vr::readSE(bytes, p, pic_init_qp_minus26);
  vr::readSE(bytes, p, pic_init_qs_minus26);
  vr::readSE(bytes, p, chroma_qp_index_offset);
  vr::readU1(bytes, p, deblocking_filter_control_present_flag);
  vr::readU1(bytes, p, constrained_intra_pred_flag);
  vr::readU1(bytes, p, redundant_pic_cnt_present_flag);
}

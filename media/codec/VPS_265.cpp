#include "media/codec/VPS_265.h"

#include "media/codec/UeSeNumCode.h"

std::shared_ptr<VPS_265> VPS_265::initVPS265WithBytes(const uint8_t* bytes, uint32_t size) {
  auto vps = std::make_shared<VPS_265>();
  vps->initializeValue();
  if (!vps->readbytes(bytes, size)) return nullptr;
  return vps;
}

void VPS_265::initializeValue() { *this = VPS_265(); }

bool VPS_265::readbytes(const uint8_t* bytes, uint32_t size) {
  // The header is read through the bound like everything else.
  if (bytes == nullptr || size < 2) return false;
  forbiddenBit = bytes[0] >> 7;
  NALType = (bytes[0] >> 1) & 63;
  NLayerId = ((bytes[0] & 1u) << 5) + (bytes[1] >> 3);
  NTempID = bytes[1] & 7;

  vr::BitPosition pos(size, 2, 0);
  vr::readU(bytes, pos, 4, video_parameter_set_id);
  vr::readU1(bytes, pos, base_layer_internal_flag);
  vr::readU1(bytes, pos, base_layer_available_flag);
  vr::readU(bytes, pos, 6, max_layers_minus1);
  vr::readU(bytes, pos, 3, max_sub_layers_minus1);
  vr::readU1(bytes, pos, temporal_id_nesting_flag);
  vr::readU(bytes, pos, 16, reserved_0xffff_16bits);
  // The sub-layer arrays are sized by this count: without it there is
  // nothing sound to size them by.
  if (max_sub_layers_minus1 < 0) return false;

  // profile_tier_level() is jumped over: resume at the third byte after the
  // 0x03 of the last 00 03 00 triple (past the zero byte after it and the
  // level byte), or at the start of the unit when there is none. A parse that
  // has already run out stays out.
  if (!pos.ranOut) {
    uint32_t resume = 0;
    for (uint32_t i = pos.bytePosition > 0 ? pos.bytePosition : 1; uint64_t(i) + 1 < size; ++i) {
      if (bytes[i] == 0x03 && bytes[i - 1] == 0x00 && bytes[i + 1] == 0x00) resume = i + 3;
    }
    pos.bytePosition = resume < size ? resume : size;
    pos.bitPosition = 0;
  }

  vr::readU1(bytes, pos, sub_layer_ordering_info_present_flag);
  const size_t entries = size_t(max_sub_layers_minus1) + 1;  // 1..8: u(3) + 1
  max_dec_pic_buffering_minus1.assign(entries, 0);
  max_num_reorder_pics.assign(entries, 0);
  max_latency_increase_plus1.assign(entries, 0);
  for (int32_t i = sub_layer_ordering_info_present_flag == 1 ? 0 : max_sub_layers_minus1;
       i <= max_sub_layers_minus1 && !pos.ranOut; ++i) {
    vr::readUE(bytes, pos, max_dec_pic_buffering_minus1[size_t(i)]);
    vr::readUE(bytes, pos, max_num_reorder_pics[size_t(i)]);
    vr::readUE(bytes, pos, max_latency_increase_plus1[size_t(i)]);
  }

  vr::readU(bytes, pos, 6, max_layer_id);
  vr::readUE(bytes, pos, num_layer_sets_minus1);
  // Judged as the code number; an unread -1 is no count at all.
  return uint32_t(num_layer_sets_minus1) <= 1023;
}

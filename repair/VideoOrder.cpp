#include "repair/VideoOrder.h"

#include <algorithm>

#include "media/codec/SPS.h"
#include "media/codec/SPS_265.h"
#include "media/codec/SliceHeader.h"
#include "media/codec/SliceHeader_265.h"

namespace vr {

namespace {
// A sample's first slice lies behind its parameter sets and SEI; they are
// short, so the first bytes of the sample hold it.
constexpr uint64_t kSliceSearchBytes = 64 * 1024;
}  // namespace

VideoOrderCollector::VideoOrderCollector(const NaluValidator& validator, bool h265,
                                         uint8_t sizeBytesLength, const SPSRef& sps)
    : validator_(validator), h265_(h265), sizeBytesLength_(sizeBytesLength) {
  if (h265) {
    auto p = std::get_if<std::shared_ptr<SPS_265>>(&sps);
    if (p && *p && (*p)->log2_max_pic_order_cnt_lsb_minus4 >= 0) {
      log2MaxPocLsb_ = (*p)->log2_max_pic_order_cnt_lsb_minus4 + 4;
      pocType_ = 0;
    }
  } else {
    auto p = std::get_if<std::shared_ptr<::SPS>>(&sps);
    if (p && *p) {
      pocType_ = (*p)->pic_order_cnt_type;
      if (pocType_ == 0 && (*p)->log2_max_pic_order_cnt_lsb_minus4 >= 0)
        log2MaxPocLsb_ = (*p)->log2_max_pic_order_cnt_lsb_minus4 + 4;
      if (pocType_ == 2) log2MaxPocLsb_ = 16;
      if ((*p)->log2_max_frame_num_minus4 >= 0 && (*p)->log2_max_frame_num_minus4 <= 12)
        maxFrameNum_ = int64_t{1} << ((*p)->log2_max_frame_num_minus4 + 4);
    }
  }
  // Order type 1 (offsets coded in the SPS) is not read: the reference's
  // description stays.
  usable_ = log2MaxPocLsb_ >= 4 && log2MaxPocLsb_ <= 16 && (pocType_ == 0 || pocType_ == 2);
}

std::shared_ptr<NALU> VideoOrderCollector::firstSlice(const Sample& sample, BufferedReader& in) const {
  // The first unit of a coded picture (H.264 types 1 to 5, H.265 0 to 31).
  auto isSlice = [&](const std::shared_ptr<NALU>& n) {
    if (!n) return false;
    return h265_ ? n->NALType <= 31 : n->NALType >= 1 && n->NALType <= 5;
  };
  if (isSlice(sample.nal)) return sample.nal;
  // Walk the sample's units (parameter sets, SEI, delimiters first).
  const uint64_t size = std::min(sample.sampleSize, kSliceSearchBytes);
  if (size == 0 || sample.sampleOffset > in.size() || size > in.size() - sample.sampleOffset) return nullptr;
  // The validator does not touch the reader, so the window stays valid.
  const uint8_t* bytes = in.window(sample.sampleOffset, size_t(size));
  uint64_t pos = 0;
  while (pos + sizeBytesLength_ < size) {
    uint64_t len = 0;
    for (uint8_t k = 0; k < sizeBytesLength_; ++k) len = (len << 8) | bytes[pos + k];
    if (len == 0) return nullptr;
    const uint64_t left = size - pos;
    auto n = validator_(bytes + pos, uint32_t(std::min<uint64_t>(left, UINT32_MAX)));
    if (isSlice(n)) return n;
    const uint64_t step = uint64_t(sizeBytesLength_) + len;
    if (step > left) return nullptr;
    pos += step;
  }
  return nullptr;
}

void VideoOrderCollector::add(const Sample& sample, BufferedReader& in) {
  const uint32_t number = ++added_;
  PictureOrderInfo p;
  auto n = firstSlice(sample, in);
  if (!n) {
    usable_ = false;
    return;
  }
  const uint32_t t = n->NALType;
  if (h265_ ? (t >= 16 && t <= 23) : t == 5) syncSamples_.push_back(number);
  if (!usable_) return;
  // The order needs the slice header the validator parsed.
  const bool parsed = h265_ ? std::holds_alternative<std::shared_ptr<SliceHeader_265>>(n->RBSP)
                            : std::holds_alternative<std::shared_ptr<SliceHeader>>(n->RBSP);
  if (!parsed) {
    usable_ = false;
    return;
  }
  if (h265_) {
    auto sh = std::get<std::shared_ptr<SliceHeader_265>>(n->RBSP);
    const bool idr = t == 19 || t == 20;
    p.known = true;
    p.pocLsb = idr ? 0 : sh->pic_order_cnt_lsb;
    p.resetsOrder = t >= 16 && t <= 20;  // BLA and IDR
    p.sync = t >= 16 && t <= 23;         // IRAP
    const bool subLayerNonReference = t <= 14 && t % 2 == 0;
    const bool leading = t >= 6 && t <= 9;
    p.updatesPrevious = n->NTempID == 1 && !subLayerNonReference && !leading;
  } else {
    auto sh = std::get<std::shared_ptr<SliceHeader>>(n->RBSP);
    if (sh->field_pic_flag == 1) {  // a sample of two fields: not read
      usable_ = false;
      return;
    }
    const bool idr = t == 5;
    p.known = true;
    p.resetsOrder = idr;
    p.sync = idr;
    // frame_num moves forward by at most one picture. One that went back
    // belongs to a new sequence whose IDR picture the damage took: its
    // pictures follow the earlier ones, whatever their order counts say.
    if (!idr && maxFrameNum_ > 0 && prevRefFrameNum_ >= 0 && n->frameNum >= 0) {
      const int64_t forward = ((n->frameNum - prevRefFrameNum_) % maxFrameNum_ + maxFrameNum_) % maxFrameNum_;
      if (forward > maxFrameNum_ / 2) p.resetsOrder = true;
    }
    if (n->frameNum >= 0 && (idr || n->NRI != 0)) prevRefFrameNum_ = n->frameNum;
    if (pocType_ == 2) {
      // Presentation follows decoding: an increasing count in decoding order.
      if (idr) decodeCounter_ = 0;
      p.pocLsb = (2 * decodeCounter_++) & 0xFFFF;
      p.updatesPrevious = true;
    } else {
      p.pocLsb = sh->pic_order_cnt_lsb;
      p.updatesPrevious = n->NRI != 0;
    }
  }
  if (p.pocLsb < 0) {
    usable_ = false;
    return;
  }
  samples_.push_back(p);
}

std::optional<CompositionTable> VideoOrderCollector::table() const {
  if (!usable_) return std::nullopt;
  return compositionTableFor(samples_, log2MaxPocLsb_);
}

}  // namespace vr

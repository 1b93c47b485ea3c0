#include "repair/mp4/VideoOrder.h"

#include <algorithm>

#include "media/codec/PPS.h"
#include "media/codec/PPS_265.h"
#include "media/codec/ParameterSetRange.h"
#include "media/codec/SPS.h"
#include "media/codec/SPS_265.h"
#include "media/codec/SliceHeader.h"
#include "media/codec/SliceHeader_265.h"
#include "media/codec/SliceOrder.h"
#include "repair/mp4/Units.h"

namespace vr {

namespace {
// A sample's first slice lies behind its parameter sets and SEI; they are
// short, so the first bytes of the sample hold it.
constexpr uint64_t kSliceSearchBytes = 64 * 1024;
// The order fields lie in the first bytes of a slice header; escaped, a few
// more.
constexpr size_t kSliceOrderBytes = 64;
constexpr size_t kSliceOrderRawBytes = 96;

template <class T>
std::shared_ptr<T> inForce(const std::map<int32_t, std::shared_ptr<T>>& sets, int32_t id,
                           const std::shared_ptr<T>& reference) {
  auto it = sets.find(id);
  return it != sets.end() ? it->second : reference;
}

// The SPS fields by which a slice header's order fields are laid out and
// counted.
bool sameOrderFields(const ::SPS& a, const ::SPS& b) {
  return a.log2_max_frame_num_minus4 == b.log2_max_frame_num_minus4 &&
         a.pic_order_cnt_type == b.pic_order_cnt_type &&
         a.log2_max_pic_order_cnt_lsb_minus4 == b.log2_max_pic_order_cnt_lsb_minus4 &&
         a.frame_mbs_only_flag == b.frame_mbs_only_flag &&
         a.separate_colour_plane_flag == b.separate_colour_plane_flag;
}

}  // namespace

VideoOrderCollector::VideoOrderCollector(const NaluValidator& validator, bool h265,
                                         uint8_t sizeBytesLength, const SPSRef& sps, const PPSRef& pps)
    : validator_(validator), h265_(h265), sizeBytesLength_(sizeBytesLength) {
  if (h265) {
    refHevcSps_ = take<SPS_265>(sps);
    refHevcPps_ = take<PPS_265>(pps);
    if (refHevcSps_) hevcSps_[refHevcSps_->seq_parameter_set_id] = refHevcSps_;
    if (refHevcPps_) hevcPps_[refHevcPps_->pic_parameter_set_id] = refHevcPps_;
    usable_ = refHevcSps_ != nullptr;
  } else {
    refAvcSps_ = take<::SPS>(sps);
    refAvcPps_ = take<::PPS>(pps);
    if (refAvcSps_) avcSps_[refAvcSps_->seq_parameter_set_id] = refAvcSps_;
    if (refAvcPps_) avcPps_[refAvcPps_->pic_parameter_set_id] = refAvcPps_;
    usable_ = refAvcSps_ != nullptr;
  }
}

void VideoOrderCollector::keepParameterSet(uint32_t nalType, const uint8_t* unit, uint64_t size) {
  // Parameter sets are short; a longer unit is no set this reads.
  if (size < 2 || size > 4096) return;
  const std::vector<uint8_t> rbsp = unescapedUnitStart(unit, size_t(size), size_t(size));
  const uint32_t n = uint32_t(rbsp.size());
  // A set that fails the codec's ranges was damaged: the one in force stays.
  if (!h265_ && nalType == 7) {
    auto sps = ::SPS::initSPSWithBytes(rbsp.data(), n);
    if (sps && h264SpsFault(*sps).empty()) avcSps_[sps->seq_parameter_set_id] = sps;
  } else if (!h265_ && nalType == 8) {
    auto pps = ::PPS::initPPSWithBytes(rbsp.data(), n);
    if (!pps) return;
    auto sps = avcSps_.find(pps->seq_parameter_set_id);
    if (sps != avcSps_.end() && h264PpsFault(*pps, *sps->second).empty()) avcPps_[pps->pic_parameter_set_id] = pps;
  } else if (h265_ && nalType == 33 && refHevcSps_) {
    auto sps = SPS_265::initSPS265WithBytes(rbsp.data(), n, uint32_t(refHevcSps_->pic_width_in_luma_samples),
                                            uint32_t(refHevcSps_->pic_height_luma_samples));
    if (sps && h265SpsFault(*sps, nullptr).empty()) hevcSps_[sps->seq_parameter_set_id] = sps;
  } else if (h265_ && nalType == 34 && refHevcSps_) {
    // The PPS's own SPS sizes its tile checks: read once to learn which.
    auto pps = PPS_265::initPPS265WithBytes(rbsp.data(), n, refHevcSps_.get());
    if (!pps) return;
    auto sps = hevcSps_.find(pps->seq_parameter_set_id);
    if (sps == hevcSps_.end()) return;
    if (sps->second != refHevcSps_) pps = PPS_265::initPPS265WithBytes(rbsp.data(), n, sps->second.get());
    if (pps && h265PpsFault(*pps, *sps->second).empty()) hevcPps_[pps->pic_parameter_set_id] = pps;
  }
}

bool VideoOrderCollector::isSlice(const std::shared_ptr<NALU>& n) const {
  // A unit of a coded picture (H.264 types 1 to 5, H.265 0 to 31).
  if (!n) return false;
  return h265_ ? n->NALType <= 31 : n->NALType >= 1 && n->NALType <= 5;
}

std::optional<VideoOrderCollector::SliceUnit> VideoOrderCollector::firstSlice(const Sample& sample,
                                                                              BufferedReader& in,
                                                                              bool* wholeWithout) {
  if (wholeWithout) *wholeWithout = false;
  if (isSlice(sample.nal)) return SliceUnit{sample.nal, sample.sampleOffset, sample.nal->nalSize};
  // Walk the sample's units (parameter sets, SEI, delimiters first).
  const uint64_t size = std::min(sample.sampleSize, kSliceSearchBytes);
  if (size == 0 || sample.sampleOffset > in.size() || size > in.size() - sample.sampleOffset) return std::nullopt;
  // Neither the validator nor the parameter set parsers touch the reader,
  // so the window stays valid.
  const uint8_t* bytes = in.window(sample.sampleOffset, size_t(size));
  const uint64_t L = sizeBytesLength_;
  uint64_t pos = 0;
  while (pos + L < size) {
    uint64_t len = 0;
    for (uint64_t k = 0; k < L; ++k) len = (len << 8) | bytes[pos + k];
    if (len == 0) return std::nullopt;
    const uint64_t left = size - pos;
    const uint8_t header = bytes[pos + L];
    const uint32_t type = h265_ ? (header >> 1) & 63 : header & 31;
    const bool parameterSet = h265_ ? type == 33 || type == 34 : type == 7 || type == 8;
    if (parameterSet) keepParameterSet(type, bytes + pos + L, std::min(len, left - L));
    auto n = validator_(bytes + pos, uint32_t(std::min<uint64_t>(left, UINT32_MAX)));
    if (isSlice(n)) return SliceUnit{n, sample.sampleOffset + pos, std::min(L + len, left)};
    const uint64_t step = L + len;
    if (step > left) return std::nullopt;
    pos += step;
  }
  if (wholeWithout) *wholeWithout = pos == sample.sampleSize;
  return std::nullopt;
}

std::vector<uint8_t> VideoOrderCollector::sliceStart(const SliceUnit& slice, BufferedReader& in) const {
  const uint64_t L = sizeBytesLength_;
  const uint64_t size = std::min<uint64_t>(slice.size, L + kSliceOrderRawBytes);
  if (size <= L || slice.offset > in.size() || size > in.size() - slice.offset) return {};
  const uint8_t* bytes = in.window(slice.offset, size_t(size));
  return unescapedUnitStart(bytes + L, size_t(size - L), kSliceOrderBytes);
}

void VideoOrderCollector::add(const Sample& sample, BufferedReader& in, bool counted) {
  if (!counted) {
    // Units carried into the next picture: only their parameter sets count.
    if (sample.nal && !isSlice(sample.nal)) firstSlice(sample, in);
    return;
  }
  const uint32_t number = ++added_;
  bool noPicture = false;
  auto slice = firstSlice(sample, in, &noPicture);
  if (!slice && noPicture) {
    // Parameter sets that the scan took apart from their picture (a unit
    // it does not take lay between them) make a sample of their own.
    PictureOrderInfo p;
    p.picture = false;
    samples_.push_back(p);
    return;
  }
  if (!slice) {
    usable_ = false;
    return;
  }
  const uint32_t t = slice->nal->NALType;
  if (h265_ ? (t >= 16 && t <= 23) : t == 5) syncSamples_.push_back(number);
  if (!usable_) return;
  PictureOrderInfo p;
  if (!(h265_ ? addH265(*slice, in, p) : addH264(*slice, in, p))) {
    usable_ = false;
    return;
  }
  samples_.push_back(p);
  pictureSeen_ = true;
}

bool VideoOrderCollector::addH265(const SliceUnit& slice, BufferedReader& in, PictureOrderInfo& p) {
  const NALU& n = *slice.nal;
  const std::vector<uint8_t> start = sliceStart(slice, in);
  auto pps = inForce(hevcPps_, h265SlicePpsId(start.data(), start.size()), refHevcPps_);
  auto sps = pps ? inForce(hevcSps_, pps->seq_parameter_set_id, refHevcSps_) : nullptr;
  if (!pps || !sps || sps->log2_max_pic_order_cnt_lsb_minus4 < 0) return false;
  const int32_t lsb = readH265PocLsb(start.data(), start.size(), *sps, *pps);
  if (lsb < 0) return false;
  // (An end of sequence unit is too short for the scan to take: a CRA
  // picture behind one is known by its count, which does not follow the
  // pictures in front of it.)
  p = h265PictureOrder(n.NALType, n.NTempID, lsb, sps->log2_max_pic_order_cnt_lsb_minus4 + 4, !pictureSeen_);
  return true;
}

bool VideoOrderCollector::addH264(const SliceUnit& slice, BufferedReader& in, PictureOrderInfo& p) {
  const NALU& n = *slice.nal;
  const uint32_t t = n.NALType;
  // The validator parsed the slice header with the reference's sets.
  auto sh = std::holds_alternative<std::shared_ptr<SliceHeader>>(n.RBSP)
                ? std::get<std::shared_ptr<SliceHeader>>(n.RBSP)
                : nullptr;
  if (!sh) return false;
  auto pps = inForce(avcPps_, sh->pic_parameter_set_id, refAvcPps_);
  auto sps = pps ? inForce(avcSps_, pps->seq_parameter_set_id, refAvcSps_) : refAvcSps_;
  if (!sps) return false;
  const int32_t pocType = sps->pic_order_cnt_type;
  // Order type 1 (offsets coded in the SPS) is not read.
  if (pocType != 0 && pocType != 2) return false;
  bool fieldPic = sh->field_pic_flag == 1;
  int32_t pocLsb = sh->pic_order_cnt_lsb;
  // Sets laid out as the reference's: the validator's reading holds. Others
  // (the stream's own, in-band) are read again with them.
  const bool asReference = sameOrderFields(*sps, *refAvcSps_) &&
                           (!pps || !refAvcPps_ || pps->pic_order_present_flag == refAvcPps_->pic_order_present_flag);
  if (!asReference) {
    if (!pps) return false;
    const std::vector<uint8_t> start = sliceStart(slice, in);
    H264SliceOrder order;
    if (!readH264SliceOrder(start.data(), start.size(), *sps, *pps, order)) return false;
    fieldPic = order.fieldPic;
    pocLsb = order.pocLsb;
  }
  if (fieldPic) return false;  // a sample of two fields: not read
  const bool idr = t == 5;
  p.known = true;
  p.resetsOrder = idr;
  p.sync = idr;
  // The pictures are presented as a decoder gives them out, which holds as
  // many as the SPS says (the most any SPS in force says), or, where one
  // does not say, as many as the stream's order holds back.
  if (sps->max_num_reorder_frames < 0) reorderUnknown_ = true;
  reorderFrames_ = std::max(reorderFrames_, sps->max_num_reorder_frames);
  if (pocType == 2) {
    // Presentation follows decoding: an increasing count in decoding order.
    if (idr) decodeCounter_ = 0;
    p.pocLsb = (2 * decodeCounter_++) & 0xFFFF;
    p.log2MaxPocLsb = 16;
    p.updatesPrevious = true;
  } else {
    if (sps->log2_max_pic_order_cnt_lsb_minus4 < 0) return false;
    p.pocLsb = pocLsb;
    p.log2MaxPocLsb = sps->log2_max_pic_order_cnt_lsb_minus4 + 4;
    p.updatesPrevious = n.NRI != 0;
  }
  return p.pocLsb >= 0;
}

std::optional<CompositionTable> VideoOrderCollector::table() const {
  if (!usable_) return std::nullopt;
  if (h265_) return compositionTableFor(samples_);
  DecoderOutput decoder;
  if (!reorderUnknown_ && reorderFrames_ >= 0) decoder.reorderFrames = reorderFrames_;
  return compositionTableFor(samples_, 0, decoder);
}

}  // namespace vr

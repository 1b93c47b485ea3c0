// The NAL unit validator's tests in the validator's order, for every length-prefix
// size: H.264 with the example parameter sets of the H.264 parser tests, H.265 with
// the parameter sets of a libx265 hvcC.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "H264TestUnits.h"
#include "H265TestUnits.h"
#include "HvccTestRecord.h"
#include "media/codec/NALU.h"
#include "media/codec/PPS.h"
#include "media/codec/PPS_265.h"
#include "media/codec/SPS.h"
#include "media/codec/SPS_265.h"
#include "media/codec/SliceHeader.h"
#include "media/codec/SliceHeader_265.h"
#include "media/codec/VPS_265.h"

namespace {

using namespace vr::test;

// The window the scan hands over: an L-byte big-endian length, the unit's
// bytes, zeros up to 50 bytes.
std::vector<uint8_t> window(uint32_t L, uint64_t length, const std::vector<uint8_t>& unit,
                            size_t size = 50) {
  std::vector<uint8_t> w;
  for (uint32_t i = L; i-- > 0;) w.push_back(uint8_t(length >> (8 * i)));
  w.insert(w.end(), unit.begin(), unit.end());
  w.resize(size, 0);
  return w;
}

std::vector<uint8_t> cat(std::initializer_list<uint8_t> head, const std::vector<uint8_t>& tail) {
  std::vector<uint8_t> v(head);
  v.insert(v.end(), tail.begin(), tail.end());
  return v;
}

// IDR I-slice payload of the slice-header tests (first_mb 0, slice_type 7, frame_num 0).
const std::vector<uint8_t> kSlicePayload{0x88, 0x84, 0x02};
// All zeros: first_mb_in_slice runs out, the slice parse gives no object.
const std::vector<uint8_t> kZeros(8, 0);

class ValidatorH264 : public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override {
    sps = SPS::initSPSWithBytes(kExampleSPS.data(), uint32_t(kExampleSPS.size()));
    pps = PPS::initPPSWithBytes(kExamplePPS.data(), uint32_t(kExamplePPS.size()));
    ASSERT_TRUE(sps && pps);
  }
  std::shared_ptr<NALU> check(const std::vector<uint8_t>& w) {
    ExactBytes e(w);
    return NALU::initNALUWithBytes(e.get(), e.size, GetParam(), nullptr, sps.get(), pps.get());
  }
  std::shared_ptr<SPS> sps;
  std::shared_ptr<PPS> pps;
};

TEST_P(ValidatorH264, EachCheckInTurnAcceptsOrRejects) {
  const uint32_t L = GetParam();
  const uint64_t maxLength = (uint64_t(1) << (8 * L)) - 1;
  struct Case {
    const char* what;
    std::vector<uint8_t> unit;
    uint64_t length;
    bool accepted;
  } cases[] = {
      // 1. forbidden_zero_bit
      {"forbidden bit", cat({0xE5}, kSlicePayload), 26, false},
      // 2. nal_unit_type
      {"type 0", cat({0x60}, kSlicePayload), 26, false},
      {"type 2", cat({0x62}, kSlicePayload), 26, false},
      {"type 10", cat({0x6A}, kSlicePayload), 26, false},
      {"type 12", cat({0x0C}, kSlicePayload), 26, false},
      {"type 20", cat({0x74}, kSlicePayload), 26, false},
      {"type 31", cat({0x7F}, kSlicePayload), 26, false},
      // 3. types 5, 7, 8 need nal_ref_idc
      {"IDR with NRI 0", cat({0x05}, kSlicePayload), 26, false},
      {"SPS with NRI 0", cat({0x07}, kExampleSPS), 12, false},
      {"PPS with NRI 0", cat({0x08}, kExamplePPS), 5, false},
      {"non-IDR with NRI 0 parses", cat({0x01}, kSlicePayload), 26, true},
      {"non-IDR with NRI 0 whose parse fails", cat({0x01}, kZeros), 26, false},
      // 4. SEI and delimiter have nal_ref_idc 0
      {"SEI with NRI 1", {0x26, 0x05}, 10, false},
      {"AUD with NRI 3", {0x69, 0xF0}, 2, false},
      // 5. size limit of the non-slice units, prefix included
      {"SEI of 800", {0x06, 0x05}, 800 - L, true},
      {"SEI of 801", {0x06, 0x05}, 801 - L, false},
      {"PPS of 801", kExamplePPS, 801 - L, false},
      {"slice of any size", cat({0x65}, kSlicePayload), maxLength - 4, true},
      // 6. a size of 0 (and, in 64 bits, a length field of 0 or a wrapping one)
      {"length 0", cat({0x65}, kSlicePayload), 0, false},
      {"length 0 SEI", {0x06, 0x05}, 0, false},
      // by type
      {"IDR slice", cat({0x65}, kSlicePayload), 26, true},
      {"IDR whose parse fails", cat({0x65}, kZeros), 26, false},
      {"SPS of the reference id", kExampleSPS, 12, true},
      {"SPS whose id runs into zeros", {0x67, 0x64, 0x00, 0x28}, 4, false},
      {"PPS", kExamplePPS, 5, true},
      {"PPS of garbage", {0x68, 0x00}, 2, true},
      {"SEI", {0x06, 0x05}, 2, true},
      {"AUD", {0x09, 0xF0}, 2, true},
  };
  for (const Case& c : cases) {
    if (c.length > maxLength) continue;  // does not fit a prefix of L bytes
    auto n = check(window(L, c.length, c.unit));
    EXPECT_EQ(bool(n), c.accepted) << c.what << " L=" << L;
    if (!n) continue;
    EXPECT_EQ(n->nalSize, uint32_t(c.length + L)) << c.what;
    EXPECT_EQ(n->forbiddenBit, 0u);
    EXPECT_EQ(n->NALType, uint32_t(c.unit[0] & 31)) << c.what;
    EXPECT_EQ(n->NRI, uint32_t((c.unit[0] >> 5) & 3)) << c.what;
    EXPECT_FALSE(n->setName) << c.what;
  }
}

TEST_P(ValidatorH264, IdrSliceRecord) {
  const uint32_t L = GetParam();
  auto n = check(window(L, 26, cat({0x65}, kSlicePayload)));
  ASSERT_TRUE(n);
  EXPECT_EQ(n->nalSize, 26 + L);
  EXPECT_EQ(n->NALType, 5u);
  EXPECT_EQ(n->NRI, 3u);
  EXPECT_EQ(n->sliceType, 7);
  EXPECT_EQ(n->firstMBInSlice, 0);
  EXPECT_EQ(n->frameNum, 0);
  auto header = std::get_if<std::shared_ptr<SliceHeader>>(&n->RBSP);
  ASSERT_TRUE(header && *header);
  EXPECT_EQ((*header)->totalBytesGiven, 50 - L - 1);

  // Non-IDR: frame_num 1, P slice.
  auto p = check(window(L, 300, {0x41, 0x9A, 0x21, 0x40}));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->sliceType, 5);
  EXPECT_EQ(p->frameNum, 1);
}

TEST_P(ValidatorH264, ParameterSetsAndDelimiters) {
  const uint32_t L = GetParam();
  auto s = check(window(L, 12, kExampleSPS));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->nalSize, 12 + L);
  EXPECT_TRUE(std::holds_alternative<std::shared_ptr<SPS>>(s->RBSP));
  EXPECT_EQ(s->frameNum, -1);
  EXPECT_EQ(s->sliceType, -1);
  EXPECT_EQ(s->firstMBInSlice, -1);
  // A reference whose id is 1 rejects the same unit.
  sps->seq_parameter_set_id = 1;
  EXPECT_FALSE(check(window(L, 12, kExampleSPS)));

  auto p = check(window(L, 5, kExamplePPS));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->nalSize, 5 + L);
  auto pp = std::get_if<std::shared_ptr<PPS>>(&p->RBSP);
  ASSERT_TRUE(pp && *pp);
  EXPECT_EQ((*pp)->num_ref_idx_l0_active_minus1, 2);

  auto d = check(window(L, 2, {0x09, 0xF0}));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->frameNum, -1);
  EXPECT_EQ(d->sliceType, -1);
  EXPECT_EQ(d->firstMBInSlice, -1);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(d->RBSP));
}

TEST_P(ValidatorH264, WindowTooShortForPrefixAndHeader) {
  const uint32_t L = GetParam();
  const auto w = window(L, 26, cat({0x65}, kSlicePayload));
  for (uint32_t n = 0; n <= L; ++n) {
    ExactBytes e(w, n);
    EXPECT_FALSE(NALU::initNALUWithBytes(e.get(), e.size, L, nullptr, sps.get(), pps.get())) << n;
  }
  // Prefix and header only: the slice parse has no bytes and gives no object;
  // an AUD needs none.
  ExactBytes aud(window(L, 2, {0x09}, L + 1));
  EXPECT_TRUE(NALU::initNALUWithBytes(aud.get(), aud.size, L, nullptr, sps.get(), pps.get()));
}

INSTANTIATE_TEST_SUITE_P(LengthSizes, ValidatorH264, ::testing::Values(1u, 2u, 3u, 4u));

TEST(ValidatorH264Sizes, WrappingLengthsAreRejected) {
  auto sps = SPS::initSPSWithBytes(kExampleSPS.data(), 12);
  auto pps = PPS::initPPSWithBytes(kExamplePPS.data(), 5);
  for (uint64_t length : {0xFFFFFFFCull, 0xFFFFFFFDull, 0xFFFFFFFFull}) {
    const auto w = window(4, length, cat({0x65}, kSlicePayload));
    EXPECT_FALSE(NALU::initNALUWithBytes(w.data(), 50, 4, nullptr, sps.get(), pps.get()))
        << length;
  }
  const auto ok = window(4, 0xFFFFFFFBull, cat({0x65}, kSlicePayload));
  auto n = NALU::initNALUWithBytes(ok.data(), 50, 4, nullptr, sps.get(), pps.get());
  ASSERT_TRUE(n);
  EXPECT_EQ(n->nalSize, 0xFFFFFFFFu);
}

TEST(ValidatorH264Sizes, ReferenceSetsMustFitTheCodec) {
  auto sps = SPS::initSPSWithBytes(kExampleSPS.data(), 12);
  auto pps = PPS::initPPSWithBytes(kExamplePPS.data(), 5);
  const auto w = window(4, 26, cat({0x65}, kSlicePayload));
  EXPECT_FALSE(NALU::initNALUWithBytes(w.data(), 50, 4, nullptr, sps.get(), nullptr));
  EXPECT_FALSE(NALU::initNALUWithBytes(w.data(), 50, 4, nullptr, nullptr, pps.get()));
  for (uint32_t L : {0u, 5u}) {
    EXPECT_FALSE(NALU::initNALUWithBytes(w.data(), 50, L, nullptr, sps.get(), pps.get())) << L;
  }
  // Through the sample description's references.
  NALU::SPSRef s = sps;
  NALU::PPSRef p = pps;
  EXPECT_TRUE(NALU::initNALUWithBytes(w.data(), 50, 4, nullptr, s, p));
  EXPECT_FALSE(NALU::initNALUWithBytes(w.data(), 50, 4, nullptr, NALU::SPSRef{}, p));
}

// An H.265 IDR_N_LP slice and a TRAIL_R slice of the libx265 fixture
// (first bytes after the length prefix).
const std::vector<uint8_t> kIdrSlice{0x28, 0x01, 0xaf, 0x1d, 0x20, 0xbd, 0x2e, 0xba, 0x60, 0xcc,
                                     0x62, 0x7b, 0x5f, 0x80, 0xdc, 0xd3, 0xc5, 0x55, 0xa8, 0x54,
                                     0xea, 0x7b, 0x01, 0x8d, 0xc2, 0x35, 0x6a, 0x55, 0x52, 0x0e};
const std::vector<uint8_t> kTrailSlice{0x02, 0x01, 0xd0, 0x29, 0x4b, 0xe1, 0x0c, 0x20, 0xe1, 0x05,
                                       0x76, 0x23, 0xc5, 0xeb, 0xb6, 0xb7, 0x29, 0xd0, 0xa2, 0xa2};

class ValidatorH265 : public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override {
    vps = VPS_265::initVPS265WithBytes(kHevcVPS.data(), uint32_t(kHevcVPS.size()));
    sps = SPS_265::initSPS265WithBytes(kHevcSPS.data(), uint32_t(kHevcSPS.size()), 320, 240);
    pps = PPS_265::initPPS265WithBytes(kHevcPPS.data(), uint32_t(kHevcPPS.size()), sps.get());
    ASSERT_TRUE(vps && sps && pps);
  }
  std::shared_ptr<NALU> check(const std::vector<uint8_t>& w) {
    ExactBytes e(w);
    return NALU::initNALUWithBytes(e.get(), e.size, GetParam(), vps.get(), sps.get(), pps.get());
  }
  std::shared_ptr<VPS_265> vps;
  std::shared_ptr<SPS_265> sps;
  std::shared_ptr<PPS_265> pps;
};

TEST_P(ValidatorH265, EachCheckInTurnAcceptsOrRejects) {
  const uint32_t L = GetParam();
  struct Case {
    const char* what;
    std::vector<uint8_t> unit;
    uint64_t length;
    const char* name;  // nullptr: rejected; "": accepted without a name
  } cases[] = {
      // 1. forbidden_zero_bit
      {"forbidden bit", {0xC0, 0x01}, 20, nullptr},
      // 2. nuh_temporal_id_plus1
      {"temporal id 0", {0x26, 0x00}, 20, nullptr},
      // 3. nuh_layer_id of the reference SPS
      {"layer 1 VPS", {0x40, 0x09}, 20, nullptr},
      {"layer 32 slice", cat({0x29, 0x01}, std::vector<uint8_t>(kIdrSlice.begin() + 2, kIdrSlice.end())), 200, nullptr},
      // 4. types
      {"type 10", {0x14, 0x01}, 20, nullptr},
      {"type 15", {0x1E, 0x01}, 20, nullptr},
      {"type 22", {0x2C, 0x01}, 20, nullptr},
      {"type 31", {0x3E, 0x01}, 20, nullptr},
      {"type 37", {0x4A, 0x01}, 20, nullptr},
      {"type 38", {0x4C, 0x01}, 20, nullptr},
      {"type 41", {0x52, 0x01}, 20, nullptr},
      {"type 47", {0x5E, 0x01}, 20, nullptr},
      // 5. parameter sets, delimiters and SEI up to 800 bytes
      {"SEI of 800", {0x4E, 0x01}, 800 - L, "SEI"},
      {"SEI of 801", {0x4E, 0x01}, 801 - L, nullptr},
      {"EOS of 801", {0x48, 0x01}, 801 - L, nullptr},
      // 6. unspecified types up to 1000 bytes
      {"type 63 of 1000", {0x7E, 0x01}, 1000 - L, ""},
      {"type 63 of 1001", {0x7E, 0x01}, 1001 - L, nullptr},
      {"type 48 of 1001", {0x60, 0x01}, 1001 - L, nullptr},
      // 7. at least 7 bytes
      {"AUD of 6", {0x46, 0x01}, 6 - L, nullptr},
      {"SEI of 6", {0x4E, 0x01}, 6 - L, nullptr},
      {"type 63 of 6", {0x7E, 0x01}, 6 - L, nullptr},
      {"slice of 6", kIdrSlice, 6 - L, nullptr},
      {"AUD of 7", {0x46, 0x01}, 7 - L, "AUD"},
      // by type
      {"IDR slice", kIdrSlice, 3665, "Slice"},
      {"trailing slice", kTrailSlice, 1969, "Slice"},
      {"slice whose parse fails", {0x28, 0x01}, 3665, nullptr},
      {"SPS", kHevcSPS, 42, "SPS"},
      {"PPS", kHevcPPS, 7, "PPS"},
      {"PPS of garbage", {0x44, 0x01, 0x00}, 7, "PPS"},
      {"VPS", kHevcVPS, 24, "VPS"},
      {"VPS of zeros", {0x40, 0x01}, 20, "VPS"},
      {"AUD", {0x46, 0x01, 0x50}, 20, "AUD"},
      {"prefix SEI", {0x4E, 0x01}, 20, "SEI"},
      {"suffix SEI", {0x50, 0x01}, 20, "SEI"},
      {"type 36", {0x48, 0x01}, 20, ""},
      {"type 48", {0x60, 0x01}, 20, "Unspecified"},
      {"type 62", {0x7C, 0x01}, 20, "Unspecified"},
  };
  const uint64_t maxLength = (uint64_t(1) << (8 * L)) - 1;
  for (const Case& c : cases) {
    if (c.length > maxLength) continue;  // does not fit a prefix of L bytes
    auto n = check(window(L, c.length, c.unit));
    EXPECT_EQ(bool(n), c.name != nullptr) << c.what << " L=" << L;
    if (!n || !c.name) continue;
    EXPECT_EQ(n->nalSize, uint32_t(c.length + L)) << c.what;
    EXPECT_EQ(n->NALType, uint32_t((c.unit[0] >> 1) & 63)) << c.what;
    EXPECT_EQ(n->NTempID, uint32_t(c.unit[1] & 7)) << c.what;
    EXPECT_EQ(n->NLayerId, 0u) << c.what;
    EXPECT_EQ(n->NRI, 0u) << c.what;
    if (*c.name) {
      EXPECT_EQ(n->setName, std::string(c.name)) << c.what;
    } else {
      EXPECT_FALSE(n->setName) << c.what;
    }
    // The scan reads the kind, not the name: the two agree.
    NALU named;
    named.setKind(n->kind);
    EXPECT_EQ(named.setName, n->setName) << c.what;
  }
}

TEST_P(ValidatorH265, RecordsOfAcceptedUnits) {
  const uint32_t L = GetParam();
  auto idr = check(window(L, 3665, kIdrSlice));
  ASSERT_TRUE(idr);
  EXPECT_EQ(idr->firstMBInSlice, 1);
  EXPECT_EQ(idr->frameNum, -1);
  EXPECT_EQ(idr->sliceType, -1);
  EXPECT_TRUE(std::holds_alternative<std::shared_ptr<SliceHeader_265>>(idr->RBSP));

  auto s = check(window(L, 42, kHevcSPS));
  ASSERT_TRUE(s);
  EXPECT_TRUE(std::holds_alternative<std::shared_ptr<SPS_265>>(s->RBSP));
  EXPECT_EQ(s->firstMBInSlice, -1);
  // A reference of another id rejects the same unit.
  sps->seq_parameter_set_id = 1;
  EXPECT_FALSE(check(window(L, 42, kHevcSPS)));
  sps->seq_parameter_set_id = 0;

  // VPS: accepted whether the parse gives an object or not.
  auto v = check(window(L, 24, kHevcVPS));
  ASSERT_TRUE(v);
  EXPECT_TRUE(std::holds_alternative<std::shared_ptr<VPS_265>>(v->RBSP));
  auto z = check(window(L, 20, {0x40, 0x01}));
  ASSERT_TRUE(z);
  EXPECT_EQ(z->setName, std::string("VPS"));

  auto sei = check(window(L, 20, {0x4E, 0x01}));
  ASSERT_TRUE(sei);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(sei->RBSP));
  EXPECT_EQ(sei->firstMBInSlice, -1);
}

// Every one of the 64 types with a plain payload: only the slice and SPS
// types need a parse, so the rest fall into the validator's classes by type alone.
TEST_P(ValidatorH265, EveryTypeByClass) {
  const uint32_t L = GetParam();
  for (uint32_t t = 0; t < 64; ++t) {
    const bool needsParse = t <= 9 || (t >= 16 && t <= 21) || t == 33;
    if (needsParse) continue;
    const bool accepted = (t >= 32 && t <= 36) || t == 39 || t == 40 || t >= 48;
    auto n = check(window(L, 20, {uint8_t(t << 1), 0x01}));
    EXPECT_EQ(bool(n), accepted) << t;
  }
}

TEST_P(ValidatorH265, WindowTooShortAndMissingReferences) {
  const uint32_t L = GetParam();
  const auto w = window(L, 20, {0x4E, 0x01});
  for (uint32_t n = 0; n <= L + 1; ++n) {
    ExactBytes e(w, n);
    EXPECT_FALSE(
        NALU::initNALUWithBytes(e.get(), e.size, L, vps.get(), sps.get(), pps.get()))
        << n;
  }
  ExactBytes e(w, L + 2);
  EXPECT_TRUE(NALU::initNALUWithBytes(e.get(), e.size, L, vps.get(), sps.get(), pps.get()));
  EXPECT_FALSE(NALU::initNALUWithBytes(w.data(), 50, L, vps.get(), sps.get(), nullptr));
  EXPECT_FALSE(NALU::initNALUWithBytes(w.data(), 50, L, vps.get(), nullptr, pps.get()));
  EXPECT_FALSE(NALU::initNALUWithBytes(w.data(), 50, L, nullptr, sps.get(), pps.get()));
  // The VPS decides the codec: H.265 references without it judge nothing, and
  // the sample description's H.265 sets go the H.265 way.
  NALU::SPSRef s = sps;
  NALU::PPSRef p = pps;
  EXPECT_TRUE(NALU::initNALUWithBytes(w.data(), 50, L, vps.get(), s, p));
  EXPECT_FALSE(NALU::initNALUWithBytes(w.data(), 50, L, nullptr, s, p));
}

INSTANTIATE_TEST_SUITE_P(LengthSizes, ValidatorH265, ::testing::Values(1u, 2u, 3u, 4u));

// The parameter sets of the H.264 and the H.265 example.
struct BothCodecs {
  std::shared_ptr<SPS> sps = SPS::initSPSWithBytes(kExampleSPS.data(), 12);
  std::shared_ptr<PPS> pps = PPS::initPPSWithBytes(kExamplePPS.data(), 5);
  std::shared_ptr<VPS_265> vps = VPS_265::initVPS265WithBytes(kHevcVPS.data(), uint32_t(kHevcVPS.size()));
  std::shared_ptr<SPS_265> sps265 =
      SPS_265::initSPS265WithBytes(kHevcSPS.data(), uint32_t(kHevcSPS.size()), 320, 240);
  std::shared_ptr<PPS_265> pps265 =
      PPS_265::initPPS265WithBytes(kHevcPPS.data(), uint32_t(kHevcPPS.size()), sps265.get());
};

// An SEI unit from its NAL unit header on: messages of (type, size) with
// `size` payload bytes each (`extra` more or fewer in the last one), then
// the trailing bits.
struct SeiMessage {
  uint32_t type, size;
};
std::vector<uint8_t> seiUnit(const std::vector<uint8_t>& header, const std::vector<SeiMessage>& messages,
                             int extra = 0, uint8_t trailing = 0x80) {
  std::vector<uint8_t> u = header;
  const auto coded = [&u](uint32_t v) {
    for (; v >= 255; v -= 255) u.push_back(0xFF);
    u.push_back(uint8_t(v));
  };
  for (size_t i = 0; i < messages.size(); ++i) {
    coded(messages[i].type);
    coded(messages[i].size);
    const int64_t n = int64_t(messages[i].size) + (i + 1 == messages.size() ? extra : 0);
    for (int64_t k = 0; k < n; ++k) u.push_back(uint8_t(0x41 + k % 26));
  }
  u.push_back(trailing);
  return u;
}

TEST(ValidatorLongSei, TakenWholeWhereItsMessagesFillIt) {
  const BothCodecs sets;
  const auto& [sps, pps, vps, sps265, pps265] = sets;
  ASSERT_TRUE(sps && pps && vps && sps265 && pps265);
  // A payload whose bytes 00 00 01 take an emulation prevention byte: the
  // message's size counts the payload without it.
  std::vector<uint8_t> escaped = seiUnit({}, {{5, 1200}});
  escaped.pop_back();
  const std::vector<uint8_t> guarded{0x00, 0x00, 0x03, 0x01};
  escaped.insert(escaped.begin() + 40, guarded.begin(), guarded.end());
  escaped.erase(escaped.begin() + 44, escaped.begin() + 47);  // the message keeps its 1200 bytes
  escaped.push_back(0x80);
  struct Case {
    const char* what;
    std::vector<uint8_t> body;  // behind the NAL unit header
    size_t window;              // bytes handed over; 0: the whole unit
    bool accepted;
  };
  const std::vector<uint8_t> none;
  const Case cases[] = {
      {"settings of 2 KB in one message", seiUnit(none, {{5, 2270}}), 0, true},
      {"just over the bound", seiUnit(none, {{5, 793}}), 0, true},
      {"two messages", seiUnit(none, {{5, 1000}, {4, 900}}), 0, true},
      {"an emulation prevention byte in the payload", escaped, 0, true},
      {"its first 50 bytes only", seiUnit(none, {{5, 2270}}), 50, false},
      {"all but its last byte", seiUnit(none, {{5, 2270}}), 1, false},
      {"a byte behind the last message", seiUnit(none, {{5, 2270}}, 1), 0, false},
      {"the last message past the unit", seiUnit(none, {{5, 2270}}, -1), 0, false},
      {"no trailing bits", seiUnit(none, {{5, 2270}}, 0, 0x00), 0, false},
      {"longer than 64 KiB", seiUnit(none, {{5, 70000}}), 0, false},
  };
  struct Codec {
    const char* name;
    std::vector<uint8_t> header;
    bool h265;
  } codecs[] = {{"H.264", {0x06}, false}, {"H.265 prefix", {0x4E, 0x01}, true}, {"H.265 suffix", {0x50, 0x01}, true}};
  for (uint32_t L : {2u, 3u, 4u}) {
    for (const Codec& codec : codecs) {
      for (const Case& c : cases) {
        std::vector<uint8_t> unit = codec.header;
        unit.insert(unit.end(), c.body.begin(), c.body.end());
        if (unit.size() >= (uint64_t(1) << (8 * L))) continue;  // does not fit a prefix of L bytes
        const size_t whole = L + unit.size();
        const size_t n = c.window == 0 ? whole : c.window == 1 ? whole - 1 : c.window;
        ExactBytes e(window(L, unit.size(), unit, whole), n);
        auto nal = codec.h265 ? NALU::initNALUWithBytes(e.get(), e.size, L, vps.get(), sps265.get(), pps265.get())
                              : NALU::initNALUWithBytes(e.get(), e.size, L, nullptr, sps.get(), pps.get());
        EXPECT_EQ(bool(nal), c.accepted) << codec.name << ": " << c.what << " L=" << L;
        if (nal) {
          EXPECT_EQ(nal->nalSize, whole);
          if (codec.h265) {
            EXPECT_EQ(nal->setName.value_or(""), "SEI");
          }
        }
        // The scan hands over the whole unit where its first bytes name an
        // SEI unit over the bound and within 64 KiB.
        const bool longSei = whole > 800 && whole <= NALU::kMaxSeiSize;
        ExactBytes first(window(L, unit.size(), unit, whole), 50);
        EXPECT_EQ(NALU::longSeiSize(first.get(), first.size, L, codec.h265), longSei ? whole : 0)
            << codec.name << ": " << c.what << " L=" << L;
      }
    }
  }
  // Up to the bound, and for other units, the window's first bytes judge.
  const auto w800 = window(4, 796, seiUnit({0x06}, {{5, 792}}));
  EXPECT_EQ(NALU::longSeiSize(w800.data(), 50, 4, false), 0u);
  const auto pps2000 = window(4, 2000, {0x44, 0x01});
  EXPECT_EQ(NALU::longSeiSize(pps2000.data(), 50, 4, true), 0u);
  const auto sps2000 = window(4, 2000, {0x67});
  EXPECT_EQ(NALU::longSeiSize(sps2000.data(), 50, 4, false), 0u);
  // An H.264 SEI with nal_ref_idc set is none.
  const auto nri = window(4, 2000, {0x26});
  EXPECT_EQ(NALU::longSeiSize(nri.data(), 50, 4, false), 0u);
}

}  // namespace

namespace {

// The scan probes every offset: a window of noise must cost microseconds.
// The bound is loose (sanitizer builds are slow); the fuzz target holds
// every single input to 10 ms.
TEST(ValidatorCost, RandomWindowsAreCheap) {
  const BothCodecs sets;
  const auto& [sps, pps, vps, sps265, pps265] = sets;
  ASSERT_TRUE(sps && pps && vps && sps265 && pps265);
  uint64_t state = 88172645463325252ull;
  std::vector<uint8_t> w(50);
  size_t accepted = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 40000; ++i) {
    for (auto& b : w) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      b = uint8_t(state);
    }
    // Small lengths, so that the size tests pass and the parsers run.
    w[0] = 0;
    w[1] = 0;
    if (i & 1) {
      accepted += bool(NALU::initNALUWithBytes(w.data(), 50, 4, nullptr, sps.get(), pps.get()));
    } else {
      accepted += bool(NALU::initNALUWithBytes(w.data(), 50, 4, vps.get(), sps265.get(), pps265.get()));
    }
  }
  const auto spent = std::chrono::steady_clock::now() - start;
  EXPECT_LT(spent, std::chrono::seconds(2)) << accepted << " accepted";
}

}  // namespace

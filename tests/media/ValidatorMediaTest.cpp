// The validator on real streams: every unit that the samples of a libx264 and
// a libx265 recording hold, walked by their length prefixes, against the
// parameter sets of the reference's avcC/hvcC; and how rarely it takes other
// offsets for units.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "media/ByteOrder.h"
#include "media/codec/AVCDecoderConfigurationRecord.h"
#include "media/codec/HVCDecoderConfigurationRecord.h"
#include "media/codec/NALU.h"
#include "media/codec/PPS.h"
#include "media/codec/PPS_265.h"
#include "media/codec/SPS.h"
#include "media/codec/SPS_265.h"
#include "media/codec/VPS_265.h"
#include "support/MediaCheck.h"

namespace {

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), {});
}

// The box with the given type, found by byte search; empty when absent.
std::vector<uint8_t> findBox(const std::vector<uint8_t>& file, const char (&type)[5]) {
  auto it = std::search(file.begin(), file.end(), type, type + 4);
  if (it == file.end() || it - file.begin() < 4) return {};
  const size_t at = size_t(it - file.begin()) - 4;
  const uint32_t size = vr::be::read32(file.data() + at);
  if (size < 8 || at + size > file.size()) return {};
  return std::vector<uint8_t>(file.begin() + long(at), file.begin() + long(at + size));
}

struct Packet {
  uint64_t pos = 0;
  uint64_t size = 0;
};

// The packets that ffprobe lists for one stream ("v:0", "a:0").
std::vector<Packet> packets(const std::string& path, const char* stream) {
  std::string out;
  vr::test::runCommand(std::string("ffprobe -v error -select_streams ") + stream +
                           " -show_entries packet=pos,size -of default=noprint_wrappers=1 " + path,
                       &out);
  std::vector<Packet> list;
  std::istringstream in(out);
  std::string line;
  Packet p;
  bool haveSize = false;
  while (std::getline(in, line)) {
    if (line.rfind("size=", 0) == 0) {
      p.size = std::stoull(line.substr(5));
      haveSize = true;
    } else if (line.rfind("pos=", 0) == 0 && haveSize) {
      p.pos = std::stoull(line.substr(4));
      list.push_back(p);
      haveSize = false;
    }
  }
  return list;
}

// The scan's probe: 50 bytes at the offset, zero past the end of the file.
std::vector<uint8_t> windowAt(const std::vector<uint8_t>& file, uint64_t offset) {
  std::vector<uint8_t> w(50, 0);
  for (size_t i = 0; i < 50 && offset + i < file.size(); ++i) w[i] = file[offset + i];
  return w;
}

// The units of an hvcC box's arrays, walked by their structure.
std::vector<std::vector<uint8_t>> hvccUnits(const std::vector<uint8_t>& box) {
  std::vector<std::vector<uint8_t>> units;
  if (box.size() < 31) return units;
  size_t p = 31;
  for (unsigned a = 0; a < box[30] && p + 3 <= box.size(); ++a) {
    const unsigned count = vr::be::read16(box.data() + p + 1);
    p += 3;
    for (unsigned i = 0; i < count && p + 2 <= box.size(); ++i) {
      const size_t length = vr::be::read16(box.data() + p);
      p += 2;
      if (p + length > box.size()) return units;
      units.emplace_back(box.begin() + long(p), box.begin() + long(p + length));
      p += length;
    }
  }
  return units;
}

struct References {
  std::shared_ptr<VPS_265> vps;
  NALU::SPSRef sps;
  NALU::PPSRef pps;
  uint32_t L = 4;
};

void checkStream(const std::string& ref, const std::string& longFile, bool h265) {
  const auto refBytes = readFile(vr::test::fixture(ref));
  References r;
  std::vector<std::vector<uint8_t>> referenceUnits;
  if (h265) {
    const auto box = findBox(refBytes, "hvcC");
    for (auto& u : hvccUnits(box))
      if (u.size() >= 2 && ((u[0] >> 1) & 63) >= 32 && ((u[0] >> 1) & 63) <= 34)
        referenceUnits.push_back(u);
    ASSERT_FALSE(box.empty());
    auto rec = HVCDecoderConfigurationRecord::initHVCDecoderWithBytes(box.data(),
                                                                      uint32_t(box.size()), 320, 240);
    ASSERT_TRUE(rec && rec->vps && rec->sps && rec->pps);
    r.vps = rec->vps;
    r.sps = rec->sps;
    r.pps = rec->pps;
  } else {
    const auto box = findBox(refBytes, "avcC");
    ASSERT_FALSE(box.empty());
    auto rec = AVCDecoderConfigurationRecord::initAVCCWithBytes(box.data(), uint32_t(box.size()));
    ASSERT_TRUE(rec->sps && rec->pps);
    r.sps = rec->sps;
    r.pps = rec->pps;
    r.L = rec->lengthSizeMinusOne + 1u;
    referenceUnits = {rec->sequenceParameterSetNALUnit, rec->pictureParameterSetNALUnit};
  }

  // The reference's own parameter sets, length-prefixed as in a sample.
  uint64_t parameterSets = 0;
  for (const auto& u : referenceUnits) {
    std::vector<uint8_t> w;
    for (uint32_t i = r.L; i-- > 0;) w.push_back(uint8_t(u.size() >> (8 * i)));
    w.insert(w.end(), u.begin(), u.end());
    w.resize(50, 0);
    auto n = NALU::initNALUWithBytes(w.data(), 50, r.L, r.vps.get(), r.sps, r.pps);
    ASSERT_TRUE(n) << ref << ": parameter set of type " << int(h265 ? (u[0] >> 1) & 63 : u[0] & 31);
    EXPECT_EQ(n->nalSize, u.size() + r.L);
    ++parameterSets;
  }
  EXPECT_EQ(parameterSets, h265 ? 3u : 2u);

  const std::string path = vr::test::fixture(longFile);
  const auto file = readFile(path);
  const auto video = packets(path, "v:0");
  const auto audio = packets(path, "a:0");
  ASSERT_GT(video.size(), 100u);
  ASSERT_GT(audio.size(), 100u);

  auto validate = [&](uint64_t offset) {
    const auto w = windowAt(file, offset);
    return NALU::initNALUWithBytes(w.data(), 50, r.L, r.vps.get(), r.sps, r.pps);
  };

  // Every unit of every sample, by its length prefix.
  uint64_t vcl = 0, otherAccepted = 0, others = 0;
  std::vector<bool> unitStart(file.size(), false);
  for (const Packet& p : video) {
    ASSERT_LE(p.pos + p.size, file.size());
    uint64_t q = p.pos;
    while (q + r.L < p.pos + p.size) {
      uint64_t length = 0;
      for (uint32_t i = 0; i < r.L; ++i) length = (length << 8) | file[q + i];
      unitStart[q] = true;
      const uint8_t h = file[q + r.L];
      const uint32_t type = h265 ? (h >> 1) & 63u : h & 31u;
      const bool isVcl = h265 ? type <= 31 : (type == 1 || type == 5);
      const bool isParameterSet = h265 ? (type >= 32 && type <= 34) : (type == 7 || type == 8);
      auto n = validate(q);
      if (isVcl || isParameterSet) {
        ASSERT_TRUE(n) << longFile << ": unit of type " << type << " at " << q;
        EXPECT_EQ(n->nalSize, length + r.L);
        EXPECT_EQ(n->NALType, type);
        (isVcl ? vcl : parameterSets)++;
      } else {
        ++others;
        if (n) ++otherAccepted;
      }
      q += r.L + length;
    }
    EXPECT_EQ(q, p.pos + p.size) << "sample at " << p.pos;
  }
  EXPECT_GT(vcl, 100u);

  // False acceptances: every byte offset of the audio samples, and every
  // offset inside the video samples that is not a unit start.
  uint64_t audioOffsets = 0, audioAccepted = 0;
  std::vector<uint64_t> acceptedByType(64, 0);
  for (const Packet& p : audio) {
    for (uint64_t q = p.pos; q < p.pos + p.size; ++q, ++audioOffsets) {
      if (auto n = validate(q)) {
        ++audioAccepted;
        ++acceptedByType[n->NALType & 63];
      }
    }
  }
  uint64_t innerOffsets = 0, innerAccepted = 0;
  for (const Packet& p : video) {
    for (uint64_t q = p.pos; q < p.pos + p.size; ++q) {
      if (unitStart[q]) continue;
      ++innerOffsets;
      if (validate(q)) ++innerAccepted;
    }
  }
  const double audioRate = double(audioAccepted) / double(audioOffsets);
  const double innerRate = double(innerAccepted) / double(innerOffsets);
  std::printf("%s: %llu VCL units and %llu parameter sets accepted (other units: %llu of %llu); "
              "false acceptances: %llu of %llu AAC offsets (%.4f %%), %llu of %llu offsets "
              "inside video samples (%.4f %%)\n",
              longFile.c_str(), (unsigned long long)vcl, (unsigned long long)parameterSets,
              (unsigned long long)otherAccepted, (unsigned long long)others,
              (unsigned long long)audioAccepted, (unsigned long long)audioOffsets,
              100 * audioRate, (unsigned long long)innerAccepted,
              (unsigned long long)innerOffsets, 100 * innerRate);
  std::printf("  accepted AAC offsets by NAL unit type:");
  for (size_t t = 0; t < acceptedByType.size(); ++t)
    if (acceptedByType[t]) std::printf(" %zu:%llu", t, (unsigned long long)acceptedByType[t]);
  std::printf("\n");
  ::testing::Test::RecordProperty("aac_false_acceptance_percent", std::to_string(100 * audioRate));
  // The rule takes any non-reference slice header whose slice_type reads
  // 0..9 for a unit (about 4 header bytes in 256, most of which then parse),
  // so a few percent of noise passes; the scan's walk sorts those out.
  EXPECT_LT(audioRate, 0.03);
  EXPECT_LT(innerRate, 0.03);
}

TEST(ValidatorMedia, H264SamplesAcceptedAndAacRejected) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  checkStream("h264_aac_ref.mp4", "h264_aac_long.mp4", false);
}

TEST(ValidatorMedia, H265SamplesAcceptedAndAacRejected) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  checkStream("h265_aac_ref.mp4", "h265_aac_long.mp4", true);
}

}  // namespace

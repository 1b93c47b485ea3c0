// The H.264 parsers against what ffmpeg's trace_headers filter reads from
// streams made with libx264 in several profiles and layouts.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "media/codec/NALU.h"
#include "media/codec/PPS.h"
#include "media/codec/SPS.h"
#include "media/codec/SliceHeader.h"
#include "support/MediaCheck.h"

namespace {

// One syntax element of the trace. Positions are in bits from the start of the unit, header byte
// included, and bitEnd is one past the last bit.
struct TracedField {
  uint64_t bitStart = 0;
  uint64_t bitEnd = 0;
  int64_t value = 0;
};
// All elements traced for one NAL unit, looked up by syntax name. The type stays -1 until a
// nal_unit_type line sets it.
struct TracedUnit {
  int type = -1;
  std::map<std::string, TracedField> fields;  // first occurrence of each name
};

// Lines of the form "[trace_headers @ 0x...] 51   pic_width_in_mbs_minus1   000010100 = 19".
std::vector<TracedUnit> parseTrace(const std::string& text) {
  std::vector<TracedUnit> units;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) {
    const size_t close = l.find("] ");
    // The prefix test drops ffmpeg's other log output, which shares the same text.
    if (l.rfind("[trace_headers", 0) != 0 || close == std::string::npos) continue;
    std::istringstream fields(l.substr(close + 2));
    std::string position, name, bits, equals, value;
    // Headings and other lines without five tokens and an equals sign in fourth place are not
    // syntax elements.
    if (!(fields >> position >> name >> bits >> equals >> value) || equals != "=") continue;
    // The position must be all digits before std::stoull sees it, since that throws on text it
    // cannot convert.
    if (position.find_first_not_of("0123456789") != std::string::npos ||
        bits.find_first_not_of("01") != std::string::npos)
      continue;
    TracedField f;
    f.bitStart = std::stoull(position);
    // The number of binary digits printed is the width: 000010100 at position 51 covers bits 51 to
    // 59, so bitEnd is 60.
    f.bitEnd = f.bitStart + bits.size();
    f.value = std::stoll(value);
    // A nal_unit_type line opens a new unit, and element lines before the first one are dropped.
    if (name == "nal_unit_type") {
      units.emplace_back();
      units.back().type = int(f.value);
    }
    if (!units.empty()) units.back().fields.emplace(name, f);
  }
  return units;
}

// Annex B units, each without its start code and trailing zero bytes.
std::vector<std::vector<uint8_t>> splitAnnexB(const std::vector<uint8_t>& s) {
  std::vector<size_t> starts;
  // Adding 3 to i avoids the unsigned wrap that size() - 3 would have on input shorter than three
  // bytes.
  for (size_t i = 0; i + 3 <= s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      starts.push_back(i + 3);
      // Together with the loop's own step this moves past the whole start code.
      i += 2;
    }
  }
  std::vector<std::vector<uint8_t>> units;
  for (size_t k = 0; k < starts.size(); ++k) {
    // A unit ends where the next three-byte start code begins. A four-byte start code leaves its
    // first zero on the preceding unit, and the trimming below removes it.
    size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : s.size();
    while (end > starts[k] && s[end - 1] == 0) --end;
    units.emplace_back(s.begin() + long(starts[k]), s.begin() + long(end));
  }
  return units;
}

// Byte index of the first emulation-prevention byte (0x03 after two zeros).
size_t firstEmulationPrevention(const std::vector<uint8_t>& u) {
  for (size_t i = 2; i < u.size(); ++i)
    if (u[i] == 3 && u[i - 1] == 0 && u[i - 2] == 0) return i;
  // Returning the size when there is none makes the limit cover the entire unit.
  return u.size();
}

// One encoder setup. The name becomes part of the scratch directory and of the test name, and args
// is pasted unquoted into the ffmpeg command line.
struct StreamCase {
  const char* name;
  const char* args;
  int width, height;
};

class H264StreamsMedia : public ::testing::TestWithParam<StreamCase> {};

// Encodes a short stream, lets ffmpeg trace it, parses the same file with the project's classes,
// and compares the two field by field.
TEST_P(H264StreamsMedia, ParsersMatchTraceHeaders) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  const StreamCase& c = GetParam();
  const std::string dir = vr::test::scratchDir(std::string("H264StreamsMedia_") + c.name);
  const std::string stream = dir + "/s.h264";
  std::string out;
  ASSERT_EQ(vr::test::runCommand("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                                 "testsrc2=size=" + std::to_string(c.width) + "x" +
                                     std::to_string(c.height) + ":rate=25:duration=0.6 "
                                 "-c:v libx264 -preset veryfast -pix_fmt yuv420p " + c.args +
                                     " -f h264 " + stream,
                                 &out),
            0)
      << out;
  // The log level stays at its default because the filter reports at info level; the error level
  // used for encoding would leave no trace to parse. Copying the video keeps the bits as they were
  // encoded.
  ASSERT_EQ(vr::test::runCommand("ffmpeg -nostdin -hide_banner -i " + stream +
                                     " -c:v copy -bsf:v trace_headers -f null -",
                                 &out),
            0);
  const auto traced = parseTrace(out);
  std::ifstream f(stream, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
  const auto units = splitAnnexB(bytes);
  ASSERT_FALSE(units.empty());

  // The trace lists the parameter sets of the stream's extradata first, then
  // every unit of the packets; slices appear only in the packets.
  const TracedUnit* tracedSps = nullptr;
  std::vector<const TracedUnit*> tracedSlices;
  for (const auto& t : traced) {
    // The first SPS of the trace is paired with the first SPS of the file, which is the one parsed
    // below.
    if (t.type == 7 && !tracedSps) tracedSps = &t;
    if (t.type == 1 || t.type == 5) tracedSlices.push_back(&t);
  }
  ASSERT_TRUE(tracedSps);

  std::shared_ptr<SPS> sps;
  std::shared_ptr<PPS> pps;
  std::vector<const std::vector<uint8_t>*> slices;
  for (const auto& u : units) {
    const int type = u[0] & 31;
    if (type == 7 && !sps) sps = SPS::initSPSWithBytes(u.data(), uint32_t(u.size()));
    if (type == 8 && !pps) pps = PPS::initPPSWithBytes(u.data(), uint32_t(u.size()));
    // The pointers stay valid because units is const and is not resized after this.
    if (type == 1 || type == 5) slices.push_back(&u);
  }
  ASSERT_TRUE(sps && pps);
  // Slices are matched to the trace by index, so equal counts are needed before comparing.
  ASSERT_EQ(slices.size(), tracedSlices.size());

  // SPS: compare each field that lies before the first emulation-prevention byte.
  const std::vector<uint8_t>* spsUnit = nullptr;
  for (const auto& u : units)
    if ((u[0] & 31) == 7) { spsUnit = &u; break; }
  // The trace positions are taken after emulation-prevention bytes have been removed, so they
  // agree with raw byte offsets just up to the first such byte. If that is byte 10, fields ending
  // by bit 80 can be compared.
  const uint64_t spsLimit = firstEmulationPrevention(*spsUnit) * 8;
  const std::pair<const char*, int64_t> spsFields[] = {
      {"profile_idc", sps->profile_idc},
      {"level_idc", sps->level_idc},
      {"seq_parameter_set_id", sps->seq_parameter_set_id},
      {"pic_order_cnt_type", sps->pic_order_cnt_type},
      {"pic_width_in_mbs_minus1", sps->pic_width_in_mbs_minus1},
      {"pic_height_in_map_units_minus1", sps->pic_height_in_map_units_minus1},
      {"frame_mbs_only_flag", sps->frame_mbs_only_flag},
      {"mb_adaptive_frame_field_flag", sps->mb_adaptive_frame_field_flag},
      {"frame_crop_bottom_offset", sps->frame_crop_bottom_offset},
  };
  int compared = 0;
  for (const auto& [name, value] : spsFields) {
    auto it = tracedSps->fields.find(name);
    // Some elements are conditional: a progressive stream has no mb_adaptive_frame_field_flag, and
    // one without cropping has no crop offsets.
    if (it == tracedSps->fields.end() || it->second.bitEnd > spsLimit) continue;
    EXPECT_EQ(value, it->second.value) << name;
    ++compared;
  }
  // A lower bound keeps the test from passing because nearly everything was skipped. A
  // progressive, uncropped stream still offers seven of the nine fields.
  EXPECT_GE(compared, 6);
  // The crop offsets come late in the SPS, so the size is checked when no emulation-prevention
  // byte occurs anywhere in it.
  if (spsLimit >= uint64_t(spsUnit->size()) * 8) {
    // Width and height as the SPS gives them (4:2:0 crop units).
    const int cropX = 2, cropY = 2 * (2 - sps->frame_mbs_only_flag);
    // Offsets stay at -1 when the SPS has no cropping, and that would enlarge the picture instead
    // of leaving it unchanged.
    const int left = std::max(sps->frame_crop_left_offset, 0);
    const int right = std::max(sps->frame_crop_right_offset, 0);
    const int top = std::max(sps->frame_crop_top_offset, 0);
    const int bottom = std::max(sps->frame_crop_bottom_offset, 0);
    EXPECT_EQ(sps->PicWidthInSamplesL - cropX * (left + right), c.width);
    EXPECT_EQ(16 * sps->FrameHeightInMbs - cropY * (top + bottom), c.height);
  }

  // Slices: as the validator hands them over, at most 49 bytes after the header.
  int slicesCompared = 0;
  for (size_t i = 0; i < slices.size(); ++i) {
    const auto& u = *slices[i];
    NALU n;
    n.NALType = u[0] & 31;
    // The header byte splits into type and reference value: 0x65 gives type 5 and NRI 3.
    n.NRI = (u[0] >> 5) & 3;
    const uint32_t count = uint32_t(std::min<size_t>(u.size() - 1, 49));
    // The pointer skips the header byte, as the parser expects slice data without it.
    auto h = SliceHeader::initIDRWithBytes(u.data() + 1, count, &n, sps.get(), pps.get());
    ASSERT_TRUE(h) << "slice " << i;
    // Trace bit positions count the header byte.
    const uint64_t limit = firstEmulationPrevention(u) * 8;
    const std::pair<const char*, int32_t> fields[] = {{"first_mb_in_slice", h->first_mb_in_slice},
                                                      {"slice_type", h->slice_type},
                                                      {"frame_num", h->frame_num}};
    for (const auto& [name, value] : fields) {
      auto it = tracedSlices[i]->fields.find(name);
      ASSERT_NE(it, tracedSlices[i]->fields.end()) << name;
      // The limit was computed on the unit with its header byte, so it shares its origin with the
      // trace positions.
      if (it->second.bitEnd > limit) continue;
      EXPECT_EQ(value, it->second.value) << name << " of slice " << i;
      ++slicesCompared;
    }
  }
  // On average more than two of the three fields must have been compared per slice, so skipped
  // fields cannot hide a parser that was barely tested.
  EXPECT_GT(slicesCompared, int(slices.size()) * 2);
}

// The setups vary B-frames, several slices per picture and interlacing. Heights of 180 need
// cropping to reach the size, while 240 and 288 are whole macroblock rows.
INSTANTIATE_TEST_SUITE_P(
    Profiles, H264StreamsMedia,
    ::testing::Values(StreamCase{"baseline", "-profile:v baseline", 320, 180},
                      StreamCase{"main_noB", "-profile:v main -bf 0", 320, 240},
                      StreamCase{"main_B", "-profile:v main -bf 2", 320, 180},
                      StreamCase{"high_B", "-profile:v high -bf 3 -b_strategy 0", 352, 288},
                      StreamCase{"high_slices3", "-profile:v high -bf 2 -x264-params slices=3",
                                 320, 240},
                      StreamCase{"high_interlaced",
                                 "-profile:v high -bf 2 -x264-params interlaced=1:tff=1", 320,
                                 180}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// The H.265 parsers (VPS, SPS, PPS, slice segment header) against real streams:
// every VPS, SPS, PPS and slice segment header of libx265 recordings, compared
// field by field with what ffmpeg's trace_headers filter reads.
//
// trace_headers reads the RBSP (emulation-prevention bytes removed) and the
// whole syntax; our parsers read the bytes as they lie in the file and skip
// some structures. A field is compared only where both read the same bits:
// from the point where the parser is known to be in step (the unit start, the
// found sps_seq_parameter_set_id, the VPS resume point) up to the first
// emulation-prevention byte after it, and up to the first structure that the
// parser does not read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "media/codec/NALU.h"
#include "media/codec/PPS_265.h"
#include "media/codec/SPS_265.h"
#include "media/codec/SliceHeader_265.h"
#include "media/codec/UeSeNumCode.h"
#include "media/codec/VPS_265.h"
#include "support/MediaCheck.h"

namespace {

using Bytes = std::vector<uint8_t>;

// What the validator hands a parser out of its 50-byte window with a 4-byte
// length prefix: 44 bytes from the header (parameter sets) or after it (slices).
constexpr uint32_t kWindow = 44;

// A file that can't be opened gives an empty vector rather than an error, since the stream
// iterators then start at the end. checkStream turns that into a test failure with its
// ASSERT_FALSE on empty().
Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Returns 0 when fewer than four bytes are left at `off`. For hvcCUnits that makes the box end at
// its own start, so no units come out. For sampleUnits it becomes a zero length, whose bounds
// check against the file size then fails.
uint32_t be32(const Bytes& b, size_t off) {
  return off + 4 <= b.size() ? (uint32_t(b[off]) << 24) | (uint32_t(b[off + 1]) << 16) |
                                   (uint32_t(b[off + 2]) << 8) | b[off + 3]
                             : 0;
}

// ---- NAL units of the file: hvcC arrays first, then every video sample ----

std::vector<Bytes> hvcCUnits(const Bytes& file) {
  // Finds the box by its four-character tag, without walking the box tree, and takes the first
  // match in the file. The units come out in stored order, which checkStream needs in order to
  // pair them with the trace by position. A box that ends early yields the units read up to that
  // point.
  std::vector<Bytes> units;
  const std::string tag = "hvcC";
  auto it = std::search(file.begin(), file.end(), tag.begin(), tag.end());
  // The 32-bit box size lies in the four bytes before the tag, so a match at an offset below 4
  // can't be a box.
  if (it == file.end() || it - file.begin() < 4) return units;
  const size_t box = size_t(it - file.begin()) - 4;
  // The end is clamped to the file size, because the size field is read from the file and may
  // claim more bytes than there are.
  const size_t end = std::min<size_t>(file.size(), box + be32(file, box));
  // Skips the 8 bytes of box size and tag, then the 22 bytes of the configuration record that come
  // before its array count. With the box at offset 1000, the array count is read at 1030.
  size_t p = box + 8 + 22;
  if (p >= end) return units;
  const unsigned arrays = file[p++];
  for (unsigned a = 0; a < arrays && p + 3 <= end; ++a) {
    // The first of the three array bytes holds the NAL unit type and is passed over, because
    // callers take the type from each unit's own header. The other two are the big-endian unit
    // count: 00 01 means one unit.
    const unsigned count = (unsigned(file[p + 1]) << 8) | file[p + 2];
    p += 3;
    for (unsigned i = 0; i < count && p + 2 <= end; ++i) {
      const size_t len = (size_t(file[p]) << 8) | file[p + 1];
      p += 2;
      // A length that runs over the box end stops the whole extraction, not just this array, since
      // no later offset could be trusted to start a unit.
      if (p + len > end) return units;
      units.emplace_back(file.begin() + long(p), file.begin() + long(p + len));
      p += len;
    }
  }
  return units;
}

// Appends to `units` rather than replacing it, so the hvcC units already there stay in front.
// ffprobe gives the size and file position of each video packet, and the bytes are then cut out of
// `file` itself, so they keep their emulation-prevention bytes. Returns false when the command
// fails, a line doesn't parse or a length doesn't fit; units appended before the failure remain.
bool sampleUnits(const std::string& path, const Bytes& file, std::vector<Bytes>& units) {
  std::string out;
  if (vr::test::runCommand("ffprobe -v error -select_streams v:0 -show_entries packet=size,pos "
                           "-of csv=p=0 '" + path + "'",
                           &out) != 0)
    return false;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    uint64_t size = 0, pos = 0;
    if (std::sscanf(line.c_str(), "%" SCNu64 ",%" SCNu64, &size, &pos) != 2) return false;
    // Walks the 4-byte length prefixes inside one packet. For a packet at 100 with size 30, a
    // first length of 10 takes bytes 104 to 113 and moves p to 114; a second length of 12 then
    // ends exactly at 130, the packet's end. Fewer than four bytes left over end the loop without
    // an error.
    for (uint64_t p = pos; p + 4 <= pos + size;) {
      const uint64_t len = be32(file, p);
      // Checks both limits before the copy: the packet, so that a unit can't reach into the next
      // sample, and the file, so that the iterators stay within the buffer.
      if (p + 4 + len > pos + size || p + 4 + len > file.size()) return false;
      units.emplace_back(file.begin() + long(p + 4), file.begin() + long(p + 4 + len));
      p += 4 + len;
    }
  }
  return true;
}

// ---- trace_headers output ----

struct Element {
  // Position within the unit after removal of emulation-prevention bytes, counted from the first
  // header bit. It has to go through RawMap::rawBit before it can be compared with a position in
  // the file's bytes.
  uint64_t bit = 0;
  // Number of bits the element takes in the stream, counted from the bit string that the trace
  // prints, so an Exp-Golomb code of 00101 gives 5.
  unsigned length = 0;
  std::string name;  // without an index suffix
  int64_t value = 0;
};
using TraceUnit = std::vector<Element>;

// Runs the stream through ffmpeg without re-encoding and turns the log into one element list per
// NAL unit. The filter also traces the codec configuration, before the packets, which gives the
// same order as hvcCUnits followed by sampleUnits.
bool traceUnits(const std::string& path, std::vector<TraceUnit>& units) {
  std::string out;
  if (vr::test::runCommand("ffmpeg -nostdin -hide_banner -nostats -i '" + path +
                               "' -map 0:v:0 -c copy -bsf:v trace_headers -f null -",
                           &out) != 0)
    return false;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    // The tag is searched for anywhere in the line, not only at its start. Lines without it, and
    // tagged lines that don't have the shape position, name, bits, "=", value (such as the
    // headings of units), are skipped and not treated as errors.
    const auto at = line.find("[trace_headers @");
    if (at == std::string::npos) continue;
    const auto close = line.find("] ", at);
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 2));
    Element e;
    std::string bits, eq;
    if (!(fields >> e.bit >> e.name >> bits >> eq >> e.value) || eq != "=") continue;
    e.length = unsigned(bits.size());
    // Drops the index, so that entries of one array share a name. walk() counts repeated names
    // again to recover which entry it is looking at.
    if (const auto br = e.name.find('['); br != std::string::npos) e.name.resize(br);
    // A unit starts where forbidden_zero_bit is read at position 0, as this is the first bit of
    // the NAL unit header. Elements seen before the first such line have no unit to go to and are
    // dropped.
    if (e.bit == 0 && e.name == "forbidden_zero_bit") units.emplace_back();
    if (!units.empty()) units.back().push_back(e);
  }
  return true;
}

// Gives the first element of that name, so for a repeated element it is the one with index 0. The
// pointer refers into `u` and holds only while that vector is unchanged.
const Element* find(const TraceUnit& u, const std::string& name) {
  for (const auto& e : u)
    if (e.name == name) return &e;
  return nullptr;
}

// ---- RBSP bit positions against the raw bytes ----

struct RawMap {
  std::vector<uint32_t> rbspToRaw;  // raw index of every RBSP byte
  std::vector<uint32_t> epb;        // raw indexes of emulation-prevention bytes

  // A 0x03 after two or more zero bytes is an emulation-prevention byte: it goes to `epb` and gets
  // no place in `rbspToRaw`. For the raw bytes 00 00 03 01, `epb` is {2} and `rbspToRaw` is {0, 1,
  // 3}.
  explicit RawMap(const Bytes& raw) {
    unsigned zeros = 0;
    for (uint32_t i = 0; i < raw.size(); ++i) {
      if (zeros >= 2 && raw[i] == 0x03) {
        epb.push_back(i);
        // The zero run starts anew after a removed byte, so 00 00 03 00 00 03 has both of its 03
        // bytes removed, while 00 00 03 03 keeps the second one as data.
        zeros = 0;
        continue;
      }
      zeros = raw[i] == 0 ? zeros + 1 : 0;
      rbspToRaw.push_back(i);
    }
  }
  // Raw bit of an RBSP bit (past the end: a position beyond every byte).
  uint64_t rawBit(uint64_t rbspBit) const {
    const uint64_t byte = rbspBit / 8;
    // Far beyond a real unit's size, so an element that ends past the data spans all later
    // emulation-prevention bytes in epbBetween(), and a comparison with a real position fails.
    if (byte >= rbspToRaw.size()) return uint64_t(1) << 40;
    // Only the byte index moves; the bit within the byte stays. With the raw bytes 00 00 03 01,
    // RBSP bit 17 is bit 1 of RBSP byte 2, which lies at raw byte 3, so the result is 25.
    return uint64_t(rbspToRaw[byte]) * 8 + rbspBit % 8;
  }
  // An emulation-prevention byte among the raw bytes from..to (inclusive).
  bool epbBetween(uint64_t fromByte, uint64_t toByte) const {
    for (uint32_t e : epb)
      if (e >= fromByte && e <= toByte) return true;
    return false;
  }
};

// ---- the comparison walk ----

using FieldOf = std::function<std::optional<int64_t>(const std::string& name, uint64_t index)>;

// `compared` includes the mismatches, so the callers' lower bounds on it show how far a walk got,
// while `mismatches` shows whether the values agreed. `stoppedAt` stays empty when the walk
// reaches the last element, and otherwise names the reason for stopping, for use in failure
// messages.
struct WalkResult {
  int compared = 0;
  std::vector<std::string> mismatches;
  std::string stoppedAt;
};

// Walks the trace elements from `first` on. `resync` names the elements at
// which the parser's reading is in step again (after a structure it jumps
// over), `jumped` the ones it does not read but jumps over, `discarded` the
// ones it reads without keeping. Comparison stops at an emulation-prevention
// byte or at any other element.
WalkResult walk(const TraceUnit& u, size_t first, const RawMap& map, const FieldOf& field,
                const std::set<std::string>& resync, const std::set<std::string>& jumped,
                const std::set<std::string>& discarded) {
  // The callers pass 4 as `first` to step over the four elements of the NAL unit header: the
  // forbidden bit, the unit type, the layer id and the temporal id. The parser's reading counts as
  // in step from there.
  WalkResult r;
  uint64_t syncRawByte = 2;  // the parser reads from the unit's third byte on
  bool inStep = true;
  std::map<std::string, uint64_t> seen;
  for (size_t i = first; i < u.size(); ++i) {
    const Element& e = u[i];
    // Counted before the element can be skipped, so the index of a later occurrence is right even
    // when earlier ones lay in a jumped structure.
    const uint64_t index = seen[e.name]++;
    if (resync.count(e.name)) {
      inStep = true;
      // Moves the start of the checked range to the byte where this element begins.
      // Emulation-prevention bytes before it no longer matter, because the parser found this point
      // by other means than reading through them.
      syncRawByte = map.rawBit(e.bit) / 8;
    } else if (jumped.count(e.name)) {
      // One listed name is enough to fall out of step. After it, unlisted names are passed over as
      // well, until a name in `resync` turns up; with an empty `resync` nothing more is compared.
      inStep = false;
      continue;
    }
    if (!inStep) continue;
    // The range runs from the last sync point through the byte with the element's last bit. The
    // parser reads the raw bytes, so one 0x03 in that range shifts its reading by eight bits
    // against the trace. The test for a nonzero length keeps `e.length - 1` from wrapping around.
    if (e.length > 0 && map.epbBetween(syncRawByte, map.rawBit(e.bit + e.length - 1) / 8)) {
      r.stoppedAt = "emulation prevention before " + e.name;
      return r;
    }
    // A mismatch is recorded and the walk goes on, so one run lists all differing fields up to the
    // stopping point. When the parser loses step, the first entry in the list is therefore the
    // useful one.
    if (const auto v = field(e.name, index)) {
      ++r.compared;
      if (*v != e.value) {
        r.mismatches.push_back(e.name + "[" + std::to_string(index) + "]: parsed " +
                               std::to_string(*v) + ", stream " + std::to_string(e.value));
      }
      continue;
    }
    if (discarded.count(e.name)) continue;
    // Neither kept nor known to be read and dropped, so nothing shows that the parser is still at
    // the same bit. Comparing further could report differences that aren't parser errors.
    r.stoppedAt = e.name;
    return r;
  }
  return r;
}

// Maps a syntax element name, as the trace prints it without an index, to the int32_t member that
// the parser stores it in. A misspelled name isn't caught here: its element ends the walk early,
// which shows up as a low `compared` count.
template <class T>
using FieldTable = std::map<std::string, int32_t T::*>;

// The elements of profile_tier_level(), which the VPS and SPS walks treat as jumped over. Both the
// general and the sub-layer names are listed, along with the names that depend on the profile.
const std::set<std::string> kPtl = {
    "general_profile_space", "general_tier_flag", "general_profile_idc",
    "general_profile_compatibility_flag", "general_progressive_source_flag",
    "general_interlaced_source_flag", "general_non_packed_constraint_flag",
    "general_frame_only_constraint_flag", "general_reserved_zero_7bits",
    "general_one_picture_only_constraint_flag", "general_reserved_zero_35bits",
    "general_reserved_zero_43bits", "general_inbld_flag", "general_reserved_zero_bit",
    "general_level_idc", "sub_layer_profile_present_flag", "sub_layer_level_present_flag",
    "reserved_zero_2bits", "sub_layer_profile_space", "sub_layer_tier_flag",
    "sub_layer_profile_idc", "sub_layer_profile_compatibility_flag",
    "sub_layer_progressive_source_flag", "sub_layer_interlaced_source_flag",
    "sub_layer_non_packed_constraint_flag", "sub_layer_frame_only_constraint_flag",
    "sub_layer_reserved_zero_43bits", "sub_layer_reserved_zero_bit", "sub_layer_level_idc",
    "general_max_12bit_constraint_flag", "general_max_10bit_constraint_flag",
    "general_max_8bit_constraint_flag", "general_max_422chroma_constraint_flag",
    "general_max_420chroma_constraint_flag", "general_max_monochrome_constraint_flag",
    "general_intra_constraint_flag", "general_lower_bit_rate_constraint_flag",
    "general_max_14bit_constraint_flag", "general_reserved_zero_33bits",
    "general_reserved_zero_34bits"};

// Single-value fields only. The three per-sub-layer arrays are answered by the lambda in
// checkStream, which needs the index. An element past these, such as the timing information, ends
// the walk.
const FieldTable<VPS_265> kVpsFields = {
    {"vps_video_parameter_set_id", &VPS_265::video_parameter_set_id},
    {"vps_base_layer_internal_flag", &VPS_265::base_layer_internal_flag},
    {"vps_base_layer_available_flag", &VPS_265::base_layer_available_flag},
    {"vps_max_layers_minus1", &VPS_265::max_layers_minus1},
    {"vps_max_sub_layers_minus1", &VPS_265::max_sub_layers_minus1},
    {"vps_temporal_id_nesting_flag", &VPS_265::temporal_id_nesting_flag},
    {"vps_reserved_0xffff_16bits", &VPS_265::reserved_0xffff_16bits},
    {"vps_sub_layer_ordering_info_present_flag", &VPS_265::sub_layer_ordering_info_present_flag},
    {"vps_max_layer_id", &VPS_265::max_layer_id},
    {"vps_num_layer_sets_minus1", &VPS_265::num_layer_sets_minus1},
};

// Three of these elements come before profile_tier_level() and the rest after it. The syntax of
// the short-term reference picture sets is neither here nor in the discarded list, so a stream
// that carries such sets in its SPS is compared up to num_short_term_ref_pic_sets.
const FieldTable<SPS_265> kSpsFields = {
    {"sps_video_parameter_set_id", &SPS_265::video_parameter_set_id},
    {"sps_max_sub_layers_minus1", &SPS_265::max_sub_Layers_minus1},
    {"sps_temporal_id_nesting_flag", &SPS_265::temporal_id_nesting_flag},
    {"sps_seq_parameter_set_id", &SPS_265::seq_parameter_set_id},
    {"chroma_format_idc", &SPS_265::chroma_format_idc},
    {"separate_colour_plane_flag", &SPS_265::seperate_color_plane_flag},
    {"pic_width_in_luma_samples", &SPS_265::pic_width_in_luma_samples},
    {"pic_height_in_luma_samples", &SPS_265::pic_height_luma_samples},
    {"conformance_window_flag", &SPS_265::conformance_window_flag},
    {"conf_win_left_offset", &SPS_265::conf_win_left_offset},
    {"conf_win_right_offset", &SPS_265::conf_win_right_offset},
    {"conf_win_top_offset", &SPS_265::conf_win_top_offset},
    {"conf_win_bottom_offset", &SPS_265::conf_win_bottom_offset},
    {"bit_depth_luma_minus8", &SPS_265::bit_depth_luma_minus8},
    {"bit_depth_chroma_minus8", &SPS_265::bit_depth_chroma_minus8},
    {"log2_max_pic_order_cnt_lsb_minus4", &SPS_265::log2_max_pic_order_cnt_lsb_minus4},
    {"sps_sub_layer_ordering_info_present_flag", &SPS_265::sub_layer_ordering_info_present_flag},
    {"log2_min_luma_coding_block_size_minus3", &SPS_265::log2_min_luma_coding_block_size_minus3},
    {"log2_diff_max_min_luma_coding_block_size",
     &SPS_265::log2_diff_max_min_luma_coding_block_size},
    {"log2_min_luma_transform_block_size_minus2",
     &SPS_265::log2_min_luma_transform_block_size_minus2},
    {"log2_diff_max_min_luma_transform_block_size",
     &SPS_265::log2_diff_max_min_luma_transform_block_size},
    {"max_transform_hierarchy_depth_inter", &SPS_265::max_transform_hierarchy_depth_inter},
    {"max_transform_hierarchy_depth_intra", &SPS_265::max_transform_hierarchy_depth_intra},
    {"scaling_list_enabled_flag", &SPS_265::scaling_list_enabled_flag},
    {"sps_scaling_list_data_present_flag", &SPS_265::sps_scaling_list_data_present_flag},
    {"amp_enabled_flag", &SPS_265::amp_enabled_flag},
    {"sample_adaptive_offset_enabled_flag", &SPS_265::sample_adaptive_offset_enabled_flag},
    {"pcm_enabled_flag", &SPS_265::pcm_enabled_flag},
    {"pcm_sample_bit_depth_luma_minus1", &SPS_265::pcm_sample_bit_depth_luma_minus1},
    {"pcm_sample_bit_depth_chroma_minus1", &SPS_265::pcm_sample_bit_depth_chroma_minus1},
    {"log2_min_pcm_luma_coding_block_size_minus3",
     &SPS_265::log2_min_pcm_luma_coding_block_size_minus3},
    {"log2_diff_max_min_pcm_luma_coding_block_size",
     &SPS_265::log2_diff_max_min_pcm_luma_coding_block_size},
    {"pcm_loop_filter_disabled_flag", &SPS_265::pcm_loop_filter_disabled_flag},
    {"num_short_term_ref_pic_sets", &SPS_265::num_short_term_ref_pic_sets},
    {"long_term_ref_pics_present_flag", &SPS_265::long_term_ref_pics_present_flag},
    {"num_long_term_ref_pics_sps", &SPS_265::num_long_term_ref_pics_sps},
    {"sps_temporal_mvp_enabled_flag", &SPS_265::sps_temporal_mvp_enabled_flag},
    {"strong_intra_smoothing_enabled_flag", &SPS_265::strong_intra_smoothing_enabled_flag},
    {"vui_parameters_present_flag", &SPS_265::vui_parameters_present_flag},
    {"sps_extension_present_flag", &SPS_265::sps_extension_present_flag},
    {"sps_range_extension_flag", &SPS_265::sps_range_extension_flag},
    {"sps_multilayer_extension_flag", &SPS_265::sps_multilayer_extension_flag},
    {"sps_3d_extension_flag", &SPS_265::sps_3d_extension_flag},
    {"sps_scc_extension_flag", &SPS_265::sps_scc_extension_flag},
    {"sps_extension_4bits", &SPS_265::sps_extension_4bits},
    {"motion_vector_resolution_control_idc", &SPS_265::motion_vector_resolution_control_idc},
};

// Conditional elements such as num_tile_columns_minus1 can be listed without harm: walk() goes by
// the trace, so an entry whose element the stream doesn't carry is never looked up.
const FieldTable<PPS_265> kPpsFields = {
    {"pps_pic_parameter_set_id", &PPS_265::pic_parameter_set_id},
    {"pps_seq_parameter_set_id", &PPS_265::seq_parameter_set_id},
    {"dependent_slice_segments_enabled_flag", &PPS_265::dependent_slice_segments_enabled_flag},
    {"output_flag_present_flag", &PPS_265::output_flag_present_flag},
    {"num_extra_slice_header_bits", &PPS_265::num_extra_slice_header_bits},
    {"sign_data_hiding_enabled_flag", &PPS_265::sign_data_hiding_enabled_flag},
    {"cabac_init_present_flag", &PPS_265::cabac_init_present_flag},
    {"num_ref_idx_l0_default_active_minus1", &PPS_265::num_ref_idx_l0_default_active_minus1},
    {"num_ref_idx_l1_default_active_minus1", &PPS_265::num_ref_idx_l1_default_active_minus1},
    {"init_qp_minus26", &PPS_265::init_qp_minus26},
    {"constrained_intra_pred_flag", &PPS_265::constrained_intra_pred_flag},
    {"transform_skip_enabled_flag", &PPS_265::transform_skip_enabled_flag},
    {"cu_qp_delta_enabled_flag", &PPS_265::cu_qp_delta_enabled_flag},
    {"diff_cu_qp_delta_depth", &PPS_265::diff_cu_qp_delta_depth},
    {"pps_cb_qp_offset", &PPS_265::cb_qp_offset},
    {"pps_cr_qp_offset", &PPS_265::cr_qp_offset},
    {"pps_slice_chroma_qp_offsets_present_flag", &PPS_265::slice_chroma_qp_offsets_present_flag},
    {"weighted_pred_flag", &PPS_265::weighted_pred_flag},
    {"weighted_bipred_flag", &PPS_265::weighted_bipred_flag},
    {"transquant_bypass_enabled_flag", &PPS_265::transquant_bypass_enabled_flag},
    {"tiles_enabled_flag", &PPS_265::tiles_enabled_flag},
    {"entropy_coding_sync_enabled_flag", &PPS_265::entropy_coding_sync_enabled_flag},
    {"num_tile_columns_minus1", &PPS_265::num_tile_columns_minus1},
    {"num_tile_rows_minus1", &PPS_265::num_tile_rows_minus1},
    {"uniform_spacing_flag", &PPS_265::uniform_spacing_flag},
    {"loop_filter_across_tiles_enabled_flag", &PPS_265::loop_filter_across_tiles_enabled_flag},
    {"pps_loop_filter_across_slices_enabled_flag",
     &PPS_265::loop_filter_across_slices_enabled_flag},
    {"deblocking_filter_control_present_flag", &PPS_265::deblocking_filter_control_present_flag},
    {"deblocking_filter_override_enabled_flag", &PPS_265::deblocking_filter_override_enabled_flag},
    {"pps_deblocking_filter_disabled_flag", &PPS_265::deblocking_filter_disabled_flag},
    {"pps_beta_offset_div2", &PPS_265::beta_offset_div2},
    {"pps_tc_offset_div2", &PPS_265::tc_offset_div2},
    {"pps_scaling_list_data_present_flag", &PPS_265::scaling_list_data_present_flag},
    {"lists_modification_present_flag", &PPS_265::lists_modification_present_flag},
    {"log2_parallel_merge_level_minus2", &PPS_265::log2_parallel_merge_level_minus2},
    {"slice_segment_header_extension_present_flag",
     &PPS_265::slice_segment_header_extension_present_flag},
    {"pps_extension_present_flag", &PPS_265::extension_present_flag},
    {"pps_range_extension_flag", &PPS_265::range_extension_flag},
    {"pps_multilayer_extension_flag", &PPS_265::multilayer_extension_flag},
    {"pps_3d_extension_flag", &PPS_265::p3d_extension_flag},
    {"pps_scc_extension_flag", &PPS_265::scc_extension_flag},
    {"pps_extension_4bits", &PPS_265::extension_4bits},
    {"chroma_qp_offset_list_enabled_flag", &PPS_265::chroma_qp_offset_list_enabled_flag},
};

// A reference picture set or a weight table coded in the slice header itself has no entries here,
// so the walk stops at its first element. The fields after it are compared only for slices without
// such a structure.
const FieldTable<SliceHeader_265> kSliceFields = {
    {"first_slice_segment_in_pic_flag", &SliceHeader_265::first_slice_segment_in_pic_flag},
    {"no_output_of_prior_pics_flag", &SliceHeader_265::no_output_of_prior_pics_flag},
    {"slice_pic_parameter_set_id", &SliceHeader_265::pic_parameter_set_id},
    {"dependent_slice_segment_flag", &SliceHeader_265::dependent_slice_segment_flag},
    {"slice_segment_address", &SliceHeader_265::slice_segment_address},
    {"slice_type", &SliceHeader_265::slice_type},
    {"pic_output_flag", &SliceHeader_265::pic_output_flag},
    {"colour_plane_id", &SliceHeader_265::colour_plane_id},
    {"slice_pic_order_cnt_lsb", &SliceHeader_265::pic_order_cnt_lsb},
    {"short_term_ref_pic_set_sps_flag", &SliceHeader_265::short_term_ref_pic_set_sps_flag},
    {"short_term_ref_pic_set_idx", &SliceHeader_265::short_term_ref_pic_set_idx},
    {"num_long_term_sps", &SliceHeader_265::num_long_term_sps},
    {"num_long_term_pics", &SliceHeader_265::num_long_term_pics},
    {"slice_temporal_mvp_enabled_flag", &SliceHeader_265::temporal_mvp_enabled_flag},
    {"slice_sao_luma_flag", &SliceHeader_265::sao_luma_flag},
    {"slice_sao_chroma_flag", &SliceHeader_265::sao_chroma_flag},
    {"num_ref_idx_active_override_flag", &SliceHeader_265::num_ref_idx_active_override_flag},
    {"num_ref_idx_l0_active_minus1", &SliceHeader_265::num_ref_idx_l0_active_minus1},
    {"num_ref_idx_l1_active_minus1", &SliceHeader_265::num_ref_idx_l1_active_minus1},
    {"mvd_l1_zero_flag", &SliceHeader_265::mvd_l1_zero_flag},
    {"cabac_init_flag", &SliceHeader_265::cabac_init_flag},
    {"collocated_from_l0_flag", &SliceHeader_265::collocated_from_l0_flag},
    {"collocated_ref_idx", &SliceHeader_265::collocated_ref_idx},
    {"five_minus_max_num_merge_cand", &SliceHeader_265::five_minus_max_num_merge_cand},
    {"use_integer_mv_flag", &SliceHeader_265::use_integer_mv_flag},
    {"slice_qp_delta", &SliceHeader_265::qp_delta},
    {"slice_cb_qp_offset", &SliceHeader_265::cb_qp_offset},
    {"slice_cr_qp_offset", &SliceHeader_265::cr_qp_offset},
    {"cu_chroma_qp_offset_enabled_flag", &SliceHeader_265::cu_chroma_qp_offset_enabled_flag},
    {"deblocking_filter_override_flag", &SliceHeader_265::deblocking_filter_override_flag},
    {"slice_deblocking_filter_disabled_flag", &SliceHeader_265::deblocking_filter_disabled_flag},
    {"slice_beta_offset_div2", &SliceHeader_265::beta_offset_div2},
    {"slice_tc_offset_div2", &SliceHeader_265::tc_offset_div2},
    {"slice_loop_filter_across_slices_enabled_flag",
     &SliceHeader_265::loop_filter_across_slices_enabled_flag},
    {"num_entry_point_offsets", &SliceHeader_265::num_entry_point_offsets},
    {"offset_len_minus1", &SliceHeader_265::offset_len_minus1},
    {"slice_segment_header_extension_length",
     &SliceHeader_265::slice_segment_header_extension_length},
};

// The returned function holds references to `object` and `table`, so both must outlive it. The
// callers use it within the same expression or while the shared pointer to the parsed set is
// alive. `index` is ignored because each table entry is a single value.
template <class T>
FieldOf fieldsOf(const T& object, const FieldTable<T>& table) {
  return [&object, &table](const std::string& name, uint64_t) -> std::optional<int64_t> {
    const auto it = table.find(name);
    if (it == table.end()) return std::nullopt;
    return object.*(it->second);
  };
}

// Types 0 to 9 are the ordinary slice segments and 16 to 21 those of random access pictures. The
// numbers between and just above are reserved. Other units, such as SEI messages, get no more than
// the size and type checks in checkStream.
bool isSlice(uint32_t type) { return type <= 9 || (type >= 16 && type <= 21); }

// `otherwise` decides what a missing element means for a comparison. Callers pass -1 where absence
// is allowed and the parser is expected to hold -1 too, and -2 where the element must be present,
// so that a missing one can't equal an unread -1 field.
int64_t traceValue(const TraceUnit& u, const std::string& name, int64_t otherwise) {
  const Element* e = find(u, name);
  return e ? e->value : otherwise;
}

// ---- one stream ----

struct StreamReport {
  // `vpsInStep` counts the VPS units whose fields after the jump could be compared.
  // `firstSegments` counts slices with first_slice_segment_in_pic_flag set, which is the number of
  // pictures.
  int vps = 0, vpsInStep = 0, sps = 0, pps = 0, slices = 0, firstSegments = 0;
  // Number of comparisons, not of distinct fields: a slice's opening fields are checked directly
  // and, when the slice is walked, once more there.
  int comparedFields = 0;
  std::shared_ptr<VPS_265> lastVps;
  std::shared_ptr<SPS_265> lastSps;
  std::shared_ptr<PPS_265> lastPps;
};

// Pairs each unit cut from the file with its trace and checks the parser's result against it. An
// ASSERT returns from this function but not from the test that called it, so after a failure the
// report is partly filled and callers must check its pointers before using them.
void checkStream(const std::string& path, StreamReport& report) {
  SCOPED_TRACE(path);
  const Bytes file = readFile(path);
  ASSERT_FALSE(file.empty());

  std::string dims;
  ASSERT_EQ(vr::test::runCommand("ffprobe -v error -select_streams v:0 -show_entries "
                                 "stream=width,height -of csv=p=0 '" + path + "'",
                                 &dims),
            0);
  uint32_t width = 0, height = 0;
  ASSERT_EQ(std::sscanf(dims.c_str(), "%u,%u", &width, &height), 2) << dims;

  std::vector<Bytes> units = hvcCUnits(file);
  const size_t configUnits = units.size();
  ASSERT_GE(configUnits, 3u);
  ASSERT_TRUE(sampleUnits(path, file, units));
  std::vector<TraceUnit> trace;
  ASSERT_TRUE(traceUnits(path, trace));
  // Unit k and trace k belong together by position alone. If either side had one unit more, the
  // later pairs would be shifted, so the counts must agree before the loop starts.
  ASSERT_EQ(trace.size(), units.size()) << "NAL units in the trace and in the file differ";

  // The most recently parsed sets, taken without regard to their identifiers. An in-band copy
  // replaces the earlier one, and the slices after it are parsed with the new objects.
  std::shared_ptr<SPS_265> sps;
  std::shared_ptr<PPS_265> pps;
  std::shared_ptr<VPS_265> vps;
  for (size_t k = 0; k < units.size(); ++k) {
    const Bytes& raw = units[k];
    const TraceUnit& t = trace[k];
    SCOPED_TRACE("unit " + std::to_string(k));
    ASSERT_GE(raw.size(), 3u);
    // The type is the six bits after the leading forbidden bit; the lowest bit already belongs to
    // the layer id. A first byte of 0x40 gives 32 (VPS), 0x42 gives 33 (SPS) and 0x44 gives 34
    // (PPS). The check against the trace also confirms the pairing for this unit.
    const uint32_t type = (raw[0] >> 1) & 63;
    ASSERT_EQ(int64_t(type), traceValue(t, "nal_unit_type", -1));
    const RawMap map(raw);
    const uint32_t size = uint32_t(raw.size());
    const uint32_t window = std::min(size, kWindow);

    if (type == 32) {
      ++report.vps;
      vps = VPS_265::initVPS265WithBytes(raw.data(), size);
      ASSERT_TRUE(vps);
      EXPECT_EQ(vps->NALType, 32u);
      EXPECT_EQ(int64_t(vps->NTempID), traceValue(t, "nuh_temporal_id_plus1", -1));
      // Where the jump resumes. In the usual Main-profile layout the last
      // emulation-prevention byte ends the general constraint flags and the
      // resume point is vps_sub_layer_ordering_info_present_flag; when zero
      // constraint bytes follow that byte (as in some range-extension
      // profiles) it lands earlier and the fields after it are not the
      // stream's: only those before profile_tier_level() are compared then.
      const Element* ordering = find(t, "vps_sub_layer_ordering_info_present_flag");
      ASSERT_TRUE(ordering);
      // Keeps the last 00 03 00 pattern from byte 6 on, which is where profile_tier_level()
      // starts: two header bytes and four bytes of VPS fields come before it. With the last such
      // 03 at byte 18, byte 19 is the final constraint byte, byte 20 the level, and reading
      // resumes at 21. Without a match, `resume` stays 0 and the VPS isn't in step.
      uint32_t resume = 0;
      for (uint32_t i = 6; i + 1 < size; ++i)
        if (raw[i] == 3 && raw[i - 1] == 0 && raw[i + 1] == 0) resume = i + 3;
      // Compared in bits, so the ordering flag must start exactly on the byte boundary where the
      // parser resumes, not merely somewhere in that byte.
      const bool inStep = uint64_t(resume) * 8 == map.rawBit(ordering->bit);
      if (inStep) ++report.vpsInStep;
      // The arrays are answered here by occurrence index, and other names fall through to the
      // table.
      auto field = [&](const std::string& name, uint64_t index) -> std::optional<int64_t> {
        if (name == "vps_max_dec_pic_buffering_minus1")
          return vps->max_dec_pic_buffering_minus1.at(index);
        if (name == "vps_max_num_reorder_pics") return vps->max_num_reorder_pics.at(index);
        if (name == "vps_max_latency_increase_plus1")
          return vps->max_latency_increase_plus1.at(index);
        return fieldsOf(*vps, kVpsFields)(name, index);
      };
      const std::set<std::string> resync = {"vps_sub_layer_ordering_info_present_flag"};
      // Without the resync name the walk falls out of step at the first profile element and stays
      // there, so the fields after the jump are left uncompared.
      const auto r = walk(t, 4, map, field, inStep ? resync : std::set<std::string>{}, kPtl, {});
      EXPECT_TRUE(r.mismatches.empty()) << ::testing::PrintToString(r.mismatches);
      // Seven fields come before profile_tier_level(), from the VPS id to the reserved 16 bits. In
      // step, at least six more follow: the ordering flag, one entry of each of the three arrays,
      // the maximum layer id and the layer set count, which makes 13.
      EXPECT_GE(r.compared, inStep ? 13 : 7) << r.stoppedAt;
      report.comparedFields += r.compared;
      // Only acceptance is checked here: the parser must also return a VPS when it gets no more
      // than the validator's window.
      EXPECT_TRUE(VPS_265::initVPS265WithBytes(raw.data(), window));
      report.lastVps = vps;
    } else if (type == 33) {
      ++report.sps;
      sps = SPS_265::initSPS265WithBytes(raw.data(), size, width, height);
      ASSERT_TRUE(sps);
      // The parser finds sps_seq_parameter_set_id after the profile data by itself, so comparison
      // starts afresh there. The sub-layer ordering values and the long-term picture entries are
      // read without being kept and so must not end the walk.
      const auto r = walk(t, 4, map, fieldsOf(*sps, kSpsFields), {"sps_seq_parameter_set_id"}, kPtl,
                          {"sps_max_dec_pic_buffering_minus1", "sps_max_num_reorder_pics",
                           "sps_max_latency_increase_plus1", "lt_ref_pic_poc_lsb_sps",
                           "used_by_curr_pic_lt_sps_flag"});
      EXPECT_TRUE(r.mismatches.empty()) << ::testing::PrintToString(r.mismatches);
      EXPECT_GE(r.compared, 20) << r.stoppedAt;
      report.comparedFields += r.compared;
      // The derived sizes from the stream's own values.
      const int64_t ctb = int64_t(1) << (traceValue(t, "log2_min_luma_coding_block_size_minus3", 0) +
                                         3 +
                                         traceValue(t, "log2_diff_max_min_luma_coding_block_size", 0));
      const int64_t w = traceValue(t, "pic_width_in_luma_samples", 0);
      const int64_t h = traceValue(t, "pic_height_in_luma_samples", 0);
      // Rounded up, because a partly covered block at the right or bottom edge still counts. For
      // 1920x1080 with 64-sample blocks this gives 30 by 17, 510 in all; plain division would give
      // 16 rows.
      EXPECT_EQ(sps->PicWidthInCtbsY, (w + ctb - 1) / ctb);
      EXPECT_EQ(sps->PicHeightInCtbsY, (h + ctb - 1) / ctb);
      EXPECT_EQ(sps->picSizeInCtbsY, ((w + ctb - 1) / ctb) * ((h + ctb - 1) / ctb));
      // What the validator sees of an in-band copy: the same identifier.
      auto candidate = SPS_265::initSPS265WithBytes(raw.data(), window, uint32_t(w), uint32_t(h));
      ASSERT_TRUE(candidate);
      // The truncated parse is held to the identifier alone, since fields further on may lie past
      // the window.
      EXPECT_EQ(candidate->seq_parameter_set_id, sps->seq_parameter_set_id);
      report.lastSps = sps;
    } else if (type == 34) {
      ++report.pps;
      // The PPS parser is given the current SPS, so the SPS has to come earlier in the unit order.
      pps = PPS_265::initPPS265WithBytes(raw.data(), size, sps.get());
      ASSERT_TRUE(pps);
      // Nothing is jumped over in a PPS, so there is no point to get back in step: the first
      // emulation-prevention byte after the header ends the comparison. Listing the stop and
      // alignment bits as discarded lets a fully read PPS reach the end of the trace.
      const auto r = walk(t, 4, map, fieldsOf(*pps, kPpsFields), {}, {},
                          {"column_width_minus1", "row_height_minus1",
                           "log2_max_transform_skip_block_size_minus2",
                           "cross_component_prediction_enabled_flag",
                           "diff_cu_chroma_qp_offset_depth", "chroma_qp_offset_list_len_minus1",
                           "cb_qp_offset_list", "cr_qp_offset_list", "log2_sao_offset_scale_luma",
                           "log2_sao_offset_scale_chroma", "rbsp_stop_one_bit",
                           "rbsp_alignment_zero_bit"});
      EXPECT_TRUE(r.mismatches.empty()) << ::testing::PrintToString(r.mismatches);
      EXPECT_GE(r.compared, 25) << r.stoppedAt;
      report.comparedFields += r.compared;
      EXPECT_TRUE(PPS_265::initPPS265WithBytes(raw.data(), window, sps.get()));
      report.lastPps = pps;
    } else if (isSlice(type)) {
      ++report.slices;
      ASSERT_TRUE(sps && pps);
      NALU nalu;
      nalu.NALType = type;
      // The slice parser starts after the two-byte NAL unit header, so the unit type has to reach
      // it through `nalu`. The earlier check for three bytes keeps `size - 2` at 1 or more.
      auto slice = SliceHeader_265::initSLiceHeader265WithBytes(raw.data() + 2, size - 2, &nalu,
                                                               sps.get(), pps.get(), vps.get());
      // Every real slice segment is accepted, also from the validator's window.
      ASSERT_TRUE(slice);
      // Uses `size - 2` and kWindow instead of `window`, because for slices the 44 bytes are
      // counted from after the header.
      auto windowed = SliceHeader_265::initSLiceHeader265WithBytes(
          raw.data() + 2, std::min(size - 2, kWindow), &nalu, sps.get(), pps.get(), vps.get());
      ASSERT_TRUE(windowed);
      EXPECT_EQ(windowed->first_slice_segment_in_pic_flag, slice->first_slice_segment_in_pic_flag);

      // Steps 1 to 4 are the standard's own reads.
      const int64_t first = traceValue(t, "first_slice_segment_in_pic_flag", -2);
      // The fallbacks differ on purpose. This flag and the PPS id are in every slice header, so
      // they fall back to -2 and fail when the trace lacks them. The other three are conditional,
      // and -1 is what the parser holds for an element it didn't read.
      EXPECT_EQ(slice->first_slice_segment_in_pic_flag, first);
      if (first == 1) ++report.firstSegments;
      EXPECT_EQ(slice->no_output_of_prior_pics_flag,
                traceValue(t, "no_output_of_prior_pics_flag", -1));
      EXPECT_EQ(slice->pic_parameter_set_id, traceValue(t, "slice_pic_parameter_set_id", -2));
      EXPECT_EQ(slice->dependent_slice_segment_flag,
                traceValue(t, "dependent_slice_segment_flag", -1));
      EXPECT_EQ(slice->slice_segment_address, traceValue(t, "slice_segment_address", -1));
      report.comparedFields += 5;
      // Only a flag that was read as 0 leads into the walk. The field is -1 when the stream
      // carries no such flag, as in the first segment of a picture, and those slices take the
      // other branch together with the dependent ones.
      if (slice->dependent_slice_segment_flag == 0) {
        // In step with the standard from here on, given the stream's SPS values.
        const auto r = walk(t, 4, map, fieldsOf(*slice, kSliceFields), {}, {},
                            {"slice_reserved_flag", "lt_idx_sps", "poc_lsb_lt",
                             "used_by_curr_pic_lt_flag", "delta_poc_msb_present_flag",
                             "delta_poc_msb_cycle_lt"});
        EXPECT_TRUE(r.mismatches.empty()) << ::testing::PrintToString(r.mismatches);
        report.comparedFields += r.compared;
      } else {
        // Without a dependent_slice_segment_flag of 0 the parser goes from the
        // last of those reads straight to the entry points.
        EXPECT_EQ(slice->slice_type, -1);
        EXPECT_EQ(slice->qp_delta, -1);
        // Looks for the last element read so far, from the latest in syntax order to the earliest.
        // A first segment has neither an address nor a dependent flag, so it ends up at
        // slice_pic_parameter_set_id.
        const Element* last = find(t, "slice_segment_address");
        if (!last) last = find(t, "dependent_slice_segment_flag");
        if (!last) last = find(t, "slice_pic_parameter_set_id");
        ASSERT_TRUE(last);
        // The raw bit right after that element. For a first segment of a non-random-access picture
        // with PPS id 0, the flag is bit 16 and the id bit 17, so `next` is 18, which is byte 2,
        // bit 2.
        const uint64_t next = map.rawBit(last->bit + last->length);
        vr::BitPosition p(size, uint32_t(next / 8), uint32_t(next % 8));
        if (pps->tiles_enabled_flag == 1 || pps->entropy_coding_sync_enabled_flag == 1) {
          // The expected value is decoded from the raw bits at this position instead of being
          // taken from the trace, because in the standard's syntax these bits may belong to
          // another element. What is checked is that the parser reads from exactly here.
          const int32_t entries = int32_t(UeSeNumCode::getUEVCodeNumFromBytes(raw.data(), p));
          EXPECT_EQ(slice->num_entry_point_offsets, entries);
          if (entries > 0) {
            EXPECT_EQ(slice->offset_len_minus1,
                      int32_t(UeSeNumCode::getUEVCodeNumFromBytes(raw.data(), p)));
          }
        } else {
          EXPECT_EQ(slice->num_entry_point_offsets, -1);
        }
      }
    }
  }
}

// One encoder setup. The strings do double duty: they build the ffmpeg command, and the test reads
// them again to know what the parsed sets must say.
struct Variant {
  // Also the test's name suffix and the name of its scratch directory, so it must be unique and
  // made of letters, digits and underscores.
  const char* name;
  const char* size;
  // Options joined by colons. The test looks for substrings such as "ctu=32", "wpp=0" and
  // "slices=", so a changed spelling can switch a check off or reverse what it expects.
  const char* x265;
};

// GoogleTest finds this overload by argument type and uses it to print the parameter as text.
void PrintTo(const Variant& v, std::ostream* os) { *os << v.name << " " << v.size << " " << v.x265; }

class H265StreamsMedia : public ::testing::TestWithParam<Variant> {};

TEST_P(H265StreamsMedia, ParsedFieldsMatchTheStream) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  const Variant v = GetParam();
  // A directory per variant keeps the recordings apart when several variants run at the same time.
  const std::string dir = vr::test::scratchDir(std::string("H265StreamsMedia_") + v.name);
  const std::string out = dir + "/" + v.name + ".mp4";
  std::string log;
  // 0.4 seconds at 25 frames per second make 10 pictures, the number that the slice checks below
  // rely on. A change to the rate or duration has to be carried over to them.
  ASSERT_EQ(vr::test::runCommand(
                std::string("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                            "testsrc2=size=") +
                    v.size + ":rate=25:duration=0.4 -c:v libx265 -preset veryfast "
                             "-pix_fmt yuv420p -tag:v hvc1 -x265-params log-level=error:" +
                    v.x265 + " -an '" + out + "'",
                &log),
            0)
      << log;
  StreamReport report;
  checkStream(out, report);
  RecordProperty("comparedFields", report.comparedFields);
  RecordProperty("slices", report.slices);
  // The hvcC copies, and with keyint=1 an in-band copy before every IDR picture.
  EXPECT_GE(report.vps, 1);
  // The three kinds of parameter set come together, in the hvcC box and in band alike, so their
  // counts must be equal.
  EXPECT_EQ(report.sps, report.vps);
  EXPECT_EQ(report.pps, report.vps);
  EXPECT_EQ(report.firstSegments, 10);
  EXPECT_GE(report.slices, 10);
  // Stops before the two dereferences below if checkStream ended early and left no parsed sets.
  ASSERT_TRUE(report.lastSps && report.lastPps);

  // What the variant promises, as the parsed sets say it.
  const std::string params = v.x265;
  const SPS_265& sps = *report.lastSps;
  const PPS_265& pps = *report.lastPps;
  uint32_t w = 0, h = 0;
  ASSERT_EQ(std::sscanf(v.size, "%ux%u", &w, &h), 2);
  EXPECT_EQ(sps.pic_width_in_luma_samples, int32_t(w));
  // The coded log2 of the smallest block is offset by 3, and the second value adds the difference
  // to the largest. Values 0 and 3 give 1 << 6 = 64; with 16-sample smallest blocks, values 1 and
  // 1 give 1 << 5 = 32.
  const int32_t ctu = 1 << (sps.log2_min_luma_coding_block_size_minus3 + 3 +
                            sps.log2_diff_max_min_luma_coding_block_size);
  for (int size : {16, 32, 64}) {
    if (params.find("ctu=" + std::to_string(size)) != std::string::npos) {
      EXPECT_EQ(ctu, size);
    }
  }
  if (h == 1080 && params.find("min-cu-size=16") != std::string::npos) {
    // Coded in whole 16-sample coding blocks, cropped by the conformance window;
    // the sample description still says 1080.
    EXPECT_EQ(sps.pic_height_luma_samples, 1088);
    EXPECT_EQ(sps.conformance_window_flag, 1);
    EXPECT_EQ(sps.conf_win_bottom_offset, 4);
  } else {
    EXPECT_EQ(sps.pic_height_luma_samples, int32_t(h));
  }
  // The parameter string must name wpp=0 for the flag to be expected as 0; a string that doesn't
  // mention wpp is expected to give 1.
  EXPECT_EQ(pps.entropy_coding_sync_enabled_flag,
            params.find("wpp=0") != std::string::npos ? 0 : 1);
  if (params.find("slices=") != std::string::npos) {
    // More slices than pictures shows that at least one picture was really split, so the non-first
    // segments were exercised too.
    EXPECT_GT(report.slices, report.firstSegments);
  }
  // The colon keeps longer values such as keyint=10 from matching. It also means that keyint=1
  // must not be the last option in the string. The variants with it ask for no extra slices, hence
  // one slice for each of the 10 pictures.
  if (params.find("keyint=1:") != std::string::npos) {
    EXPECT_EQ(report.slices, 10);
  }
}

// The variants cross block size, wavefront processing, slices per picture, intra-only coding and
// B-frames, with one case whose height isn't a multiple of its smallest block. The lambda at the
// end uses the variant's name as the test name suffix.
INSTANTIATE_TEST_SUITE_P(
    Encodings, H265StreamsMedia,
    // libx265 makes several slices per picture only with wavefront parallel
    // processing on.
    ::testing::Values(
        Variant{"qvga_ctu16_wpp_intra", "320x240", "ctu=16:wpp=1:keyint=1:min-keyint=1"},
        Variant{"hd_ctu32_wpp_slices", "1280x720", "ctu=32:wpp=1:slices=3"},
        Variant{"hd_ctu64_nowpp", "1280x720", "ctu=64:wpp=0:bframes=3"},
        Variant{"fhd_ctu64_wpp_slices", "1920x1080", "ctu=64:wpp=1:slices=2"},
        Variant{"fhd_ctu16_nowpp_intra", "1920x1080", "ctu=16:wpp=0:keyint=1:min-keyint=1"},
        Variant{"fhd_ctu32_nowpp_1088", "1920x1080", "ctu=32:min-cu-size=16:wpp=0:bframes=2"}),
    [](const ::testing::TestParamInfo<Variant>& info) { return std::string(info.param.name); });

// The generated fixtures of the suite: the parameter sets of the reference's
// hvcC box and every slice of the longer recording.
TEST(H265FixturesMedia, ReferenceHvcCParameterSets) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  const Bytes file = readFile(vr::test::fixture("h265_aac_ref.mp4"));
  const auto units = hvcCUnits(file);
  ASSERT_GE(units.size(), 3u);
  std::shared_ptr<VPS_265> vps;
  std::shared_ptr<SPS_265> sps;
  std::shared_ptr<PPS_265> pps;
  for (const auto& u : units) {
    const uint32_t type = (u[0] >> 1) & 63;
    if (type == 32) vps = VPS_265::initVPS265WithBytes(u.data(), uint32_t(u.size()));
    if (type == 33) sps = SPS_265::initSPS265WithBytes(u.data(), uint32_t(u.size()), 320, 240);
    // Relies on the SPS array coming before the PPS array in the box, as `sps` would still be null
    // otherwise.
    if (type == 34) pps = PPS_265::initPPS265WithBytes(u.data(), uint32_t(u.size()), sps.get());
  }
  ASSERT_TRUE(vps && sps && pps);
  EXPECT_EQ(vps->max_sub_layers_minus1, 0);
  EXPECT_EQ(vps->reserved_0xffff_16bits, 0xFFFF);
  EXPECT_EQ(vps->num_layer_sets_minus1, 0);
  EXPECT_EQ(sps->seq_parameter_set_id, 0);
  EXPECT_EQ(sps->chroma_format_idc, 1);
  EXPECT_EQ(sps->pic_width_in_luma_samples, 320);
  EXPECT_EQ(sps->pic_height_luma_samples, 240);
  // 320 by 240 in 64-sample blocks: 5 columns exactly and 3.75 rows rounded up to 4, which makes
  // 20 blocks.
  EXPECT_EQ(sps->PicWidthInCtbsY, 5);
  EXPECT_EQ(sps->PicHeightInCtbsY, 4);
  EXPECT_EQ(sps->picSizeInCtbsY, 20);
  EXPECT_EQ(pps->seq_parameter_set_id, 0);
  EXPECT_EQ(pps->tiles_enabled_flag, 0);
  EXPECT_EQ(pps->entropy_coding_sync_enabled_flag, 1);

  StreamReport report;
  checkStream(vr::test::fixture("h265_aac_ref.mp4"), report);
  EXPECT_EQ(report.slices, 50);
  // For this recording the jump must land on the ordering flag in each VPS, so the comparison
  // can't quietly shrink to the seven fields before the profile data.
  EXPECT_EQ(report.vpsInStep, report.vps);
}

TEST(H265FixturesMedia, LongRecordingSlices) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  StreamReport report;
  checkStream(vr::test::fixture("h265_aac_long.mp4"), report);
  EXPECT_EQ(report.slices, 150);
  // As many first segments as slices means one slice per picture throughout.
  EXPECT_EQ(report.firstSegments, 150);
  // The five direct checks per slice alone give 750, so more than that shows that the parameter
  // set or slice walks contributed as well.
  EXPECT_GT(report.comparedFields, 150 * 5);
}

}  // namespace

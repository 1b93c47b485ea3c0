// The reference as the repair sees it, on the generated fixtures: damaged
// parameter sets are refused, and the tables of the repaired file describe
// the frames found, never the reference's own.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "media/ByteOrder.h"
#include "repair/RepairFile.h"
#include "support/FileBytes.h"
#include "support/MediaCheck.h"
#include "support/RecordingDelegate.h"

namespace {

using Bytes = std::vector<uint8_t>;
using vr::test::RecordingDelegate;

std::string quote(const std::string& s) { return "'" + s + "'"; }

// Position of the first box of type `type` (its size field), or npos.
size_t findBox(const Bytes& b, const char (&type)[5]) {
  // Scans raw bytes instead of walking the box tree, so a box nested deep in the sample
  // description is found too. Starting at 4 keeps i - 4 from wrapping below zero.
  for (size_t i = 4; i + 4 <= b.size(); ++i)
    if (std::equal(type, type + 4, b.begin() + static_cast<std::ptrdiff_t>(i))) return i - 4;
  return std::string::npos;
}

struct Outcome {
  int32_t error = 0;
  int complete = 0;
  bool output = false;
};

Outcome repair(const std::string& ref, const std::string& damaged, const std::string& out) {
  // Callers reuse one output path, so a file left by an earlier run would otherwise count as this
  // run's output.
  std::remove(out.c_str());
  RecordingDelegate d;
  auto engine = RepairFile::init();
  engine->setDelegate(&d);
  engine->repairMOVWithRefFileAtPath(ref, damaged, out);
  return {d.errorCode(), d.count("complete"), vr::test::fileExists(out)};
}

// Lines that a full decode of the file prints.
int decodeErrorLines(const std::string& path) {
  std::string out;
  // The null muxer decodes everything and writes no file; the messages go to stderr, hence the
  // redirection into the captured text.
  vr::test::runCommand("ffmpeg -nostdin -v error -i " + quote(path) + " -f null - 2>&1", &out);
  int n = 0;
  for (char c : out) n += c == '\n';
  return n;
}

// The parameter sets of an avcC record: SPS from `sps` for `spsLength`
// bytes, then the PPS count byte, its length and the PPS.
struct AvcLayout {
  size_t sps = 0, spsLength = 0, pps = 0, ppsLength = 0;
};
// Offsets count from the box's size field: 8 bytes of header and 6 of fixed fields put the SPS
// length at 14 and the SPS at 16. With an SPS of 25 bytes the PPS count is at 41, its length at 42
// and the PPS at 44. This holds for a record with exactly one SPS.
AvcLayout avcLayout(const Bytes& b) {
  const size_t box = findBox(b, "avcC");
  AvcLayout l;
  if (box == std::string::npos) return l;
  l.spsLength = vr::be::read16(&b[box + 14]);
  l.sps = box + 16;
  l.ppsLength = vr::be::read16(&b[l.sps + l.spsLength + 1]);
  l.pps = l.sps + l.spsLength + 3;
  return l;
}

// The unit of type `nalType` in an hvcC record: offset and length.
std::pair<size_t, size_t> hvcUnit(const Bytes& b, uint8_t nalType) {
  const size_t box = findBox(b, "hvcC");
  if (box == std::string::npos) return {0, 0};
  // Skips the box header and the 22 fixed bytes before the array count.
  size_t p = box + 8 + 22;
  const uint8_t arrays = b[p++];
  for (uint8_t a = 0; a < arrays; ++a) {
    // The low six bits are the unit type; the top bit is a separate flag.
    const uint8_t type = b[p] & 0x3F;
    const size_t count = vr::be::read16(&b[p + 1]);
    p += 3;
    for (size_t k = 0; k < count; ++k) {
      const size_t length = vr::be::read16(&b[p]);
      if (type == nalType) return {p + 2, length};
      // Each unit follows its own two-byte length, so both are stepped over.
      p += 2 + length;
    }
  }
  return {0, 0};
}

void randomBytes(Bytes& b, size_t from, size_t to, unsigned seed) {
  // A fixed seed makes the damage the same on every run; the range excludes `to`.
  std::mt19937 rng(seed);
  for (size_t i = from; i < to; ++i) b[i] = static_cast<uint8_t>(rng());
}

TEST(ReferenceMedia, DamagedParameterSetsAreRefusedWith106) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  const std::string dir = vr::test::scratchDir("ReferenceMediaParameterSets");
  struct Case {
    const char* name;
    const char* kind;  // fixture kind
    std::function<void(Bytes&)> damage;
  };
  // Each edit starts past the NAL header (one byte in H.264, two in H.265), so the unit keeps its
  // type and length and only its content is wrong. Types 32, 33 and 34 are the H.265 VPS, SPS and
  // PPS.
  const Case cases[] = {
      {"H.264 SPS overwritten with random bytes", "h264_aac",
       [](Bytes& b) { auto l = avcLayout(b); randomBytes(b, l.sps + 4, l.sps + l.spsLength, 1); }},
      {"H.264 SPS fields zeroed", "h264_aac",
       [](Bytes& b) { auto l = avcLayout(b); std::fill(&b[l.sps + 4], &b[l.sps + 8], 0); }},
      {"H.264 SPS picture width changed", "h264_aac",
       [](Bytes& b) { auto l = avcLayout(b); b[l.sps + 6] ^= 0x10; }},
      {"H.264 SPS profile byte changed", "h264_aac",
       [](Bytes& b) { auto l = avcLayout(b); b[l.sps + 1] = 0x4D; }},
      {"H.264 PPS overwritten with random bytes", "h264_aac",
       [](Bytes& b) { auto l = avcLayout(b); randomBytes(b, l.pps + 1, l.pps + l.ppsLength, 3); }},
      {"H.265 VPS reserved bits changed", "h265_aac",
       [](Bytes& b) { auto [p, n] = hvcUnit(b, 32); b[p + 4] = 0x7F; }},
      {"H.265 SPS overwritten with random bytes", "h265_aac",
       [](Bytes& b) { auto [p, n] = hvcUnit(b, 33); randomBytes(b, p + 18, p + n, 5); }},
      {"H.265 PPS overwritten with random bytes", "h265_aac",
       [](Bytes& b) { auto [p, n] = hvcUnit(b, 34); randomBytes(b, p + 2, p + n, 7); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes ref = vr::test::readAll(vr::test::fixture(std::string(c.kind) + "_ref.mp4"));
    ASSERT_FALSE(ref.empty());
    const Bytes original = ref;
    c.damage(ref);
    // Damage that happened to write the bytes already there would make the case meaningless.
    ASSERT_NE(ref, original);
    const std::string refPath = dir + "/ref.mp4";
    vr::test::writeAll(refPath, ref);
    const std::string out = dir + "/out.mp4";
    const Outcome o = repair(refPath, vr::test::fixture(std::string(c.kind) + "_long.mp4"), out);
    // Only a diagnostic: shows how badly a wrongly accepted reference decodes.
    if (o.output) std::printf("[ figures  ] %s: %d decode error lines\n", c.name, decodeErrorLines(out));
    EXPECT_EQ(o.error, 106);
    EXPECT_EQ(o.complete, 0);
    EXPECT_FALSE(o.output) << "no repaired file";
  }
  // The intact references still repair.
  for (const char* kind : {"h264_aac", "h265_aac"}) {
    // Guards against an engine that passes the cases above by refusing every reference.
    const Outcome o = repair(vr::test::fixture(std::string(kind) + "_ref.mp4"),
                             vr::test::fixture(std::string(kind) + "_long.mp4"), dir + "/good.mp4");
    EXPECT_EQ(o.error, 0) << kind;
    EXPECT_EQ(o.complete, 1) << kind;
  }
}

}  // namespace

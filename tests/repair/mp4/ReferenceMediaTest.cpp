// The reference as the repair sees it, on the generated fixtures: damaged
// parameter sets are refused, and the tables of the repaired file describe
// the frames found, never the reference's own.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "media/ByteOrder.h"
#include "repair/mp4/RepairFile.h"
#include "support/FileBytes.h"
#include "support/MediaCheck.h"
#include "support/RecordingDelegate.h"

namespace {

using Bytes = std::vector<uint8_t>;
using vr::test::decodeErrorLines;
using vr::test::RecordingDelegate;

std::string quote(const std::string& s) { return "'" + s + "'"; }

// Position of the first box of type `type` (its size field), or npos.
size_t findBox(const Bytes& b, const char (&type)[5]) {
  for (size_t i = 4; i + 4 <= b.size(); ++i)
    if (std::equal(type, type + 4, b.begin() + static_cast<std::ptrdiff_t>(i))) return i - 4;
  return std::string::npos;
}

struct Outcome {
  int32_t error = 0;
  int complete = 0;
  bool output = false;
  std::shared_ptr<RepairFile> engine;
};

// One job; `d` records its messages when given.
Outcome repair(const std::string& ref, const std::string& damaged, const std::string& out,
               RecordingDelegate* d = nullptr) {
  std::remove(out.c_str());
  RecordingDelegate own;
  if (!d) d = &own;
  auto engine = RepairFile::init();
  engine->setDelegate(d);
  engine->repairMOVWithRefFileAtPath(ref, damaged, out);
  return {d->errorCode(), d->count("complete"), vr::test::fileExists(out), engine};
}

// The parameter sets of an avcC record: SPS from `sps` for `spsLength`
// bytes, then the PPS count byte, its length and the PPS.
struct AvcLayout {
  size_t sps = 0, spsLength = 0, pps = 0, ppsLength = 0;
};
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
  size_t p = box + 8 + 22;
  const uint8_t arrays = b[p++];
  for (uint8_t a = 0; a < arrays; ++a) {
    const uint8_t type = b[p] & 0x3F;
    const size_t count = vr::be::read16(&b[p + 1]);
    p += 3;
    for (size_t k = 0; k < count; ++k) {
      const size_t length = vr::be::read16(&b[p]);
      if (type == nalType) return {p + 2, length};
      p += 2 + length;
    }
  }
  return {0, 0};
}

void randomBytes(Bytes& b, size_t from, size_t to, unsigned seed) {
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
  const Case cases[] = {
      {"H.264 SPS overwritten with random bytes", "h264_aac",
       [](Bytes& b) { auto l = avcLayout(b); randomBytes(b, l.sps + 4, l.sps + l.spsLength, 1); }},
      {"H.264 SPS fields zeroed", "h264_aac",
       [](Bytes& b) { auto l = avcLayout(b); std::fill(&b[l.sps + 4], &b[l.sps + 8], 0); }},
      {"H.264 SPS picture width changed", "h264_aac",
       [](Bytes& b) { auto l = avcLayout(b); b[l.sps + 6] ^= 0x10; }},
      {"H.264 SPS one bit of its VUI flipped (aspect ratio)", "h264_aac",
       [](Bytes& b) { auto l = avcLayout(b); b[l.sps + 9] ^= 0x40; }},
      {"H.264 SPS last byte lost", "h264_aac",
       [](Bytes& b) { auto l = avcLayout(b); b[l.sps + l.spsLength - 1] = 0; }},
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
    ASSERT_NE(ref, original);
    const std::string refPath = dir + "/ref.mp4";
    vr::test::writeAll(refPath, ref);
    const std::string out = dir + "/out.mp4";
    const Outcome o = repair(refPath, vr::test::fixture(std::string(c.kind) + "_long.mp4"), out);
    if (o.output) std::printf("[ figures  ] %s: %d decode error lines\n", c.name, decodeErrorLines(out));
    EXPECT_EQ(o.error, 106);
    EXPECT_EQ(o.complete, 0);
    EXPECT_FALSE(o.output) << "no repaired file";
  }
  // The intact references still repair.
  for (const char* kind : {"h264_aac", "h265_aac"}) {
    const Outcome o = repair(vr::test::fixture(std::string(kind) + "_ref.mp4"),
                             vr::test::fixture(std::string(kind) + "_long.mp4"), dir + "/good.mp4");
    EXPECT_EQ(o.error, 0) << kind;
    EXPECT_EQ(o.complete, 1) << kind;
  }
}

// Every position of a four-character code in the bytes.
std::vector<size_t> allCodes(const Bytes& b, const char (&type)[5]) {
  std::vector<size_t> at;
  for (size_t i = 0; i + 4 <= b.size(); ++i)
    if (std::equal(type, type + 4, b.begin() + static_cast<std::ptrdiff_t>(i))) at.push_back(i);
  return at;
}

int64_t countOf(const std::string& path, const char* entries) {
  std::string out;
  vr::test::runCommand("ffprobe -v quiet -select_streams v:0 " + std::string(entries) + " -of csv=p=0 " + quote(path),
                       &out);
  return std::atoll(out.c_str());
}

// A fragmented recording (an empty movie atom with 'mvex', the samples in
// 'moof'/'mdat' fragments) as its own reference: the sample durations come
// from the fragments, or from the movie's 'trex' defaults; without either
// the movie atom is unusable and the job asks for a reference.
TEST(ReferenceMedia, FragmentedRecordingAsItsOwnReference) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  const std::string dir = vr::test::scratchDir("ReferenceMediaFragmented");
  const std::string frag = dir + "/fragmented.mp4";
  ASSERT_EQ(vr::test::runCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=4 "
                                 "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=4 -c:v libx264 -preset "
                                 "veryfast -pix_fmt yuv420p -g 25 -bf 2 -c:a aac -b:a 96k -ac 2 -shortest "
                                 "-movflags frag_keyframe+empty_moov " + quote(frag)),
            0);
  const Bytes original = vr::test::readAll(frag);
  ASSERT_FALSE(allCodes(original, "mvex").empty());
  ASSERT_FALSE(allCodes(original, "moof").empty());
  const int64_t frames = countOf(frag, "-count_packets -show_entries stream=nb_read_packets");
  ASSERT_EQ(frames, 100);

  // Without the fragments' headers, and with the movie's 'trex' defaults.
  Bytes noFragments = original;
  for (size_t at : allCodes(noFragments, "moof")) std::copy_n("free", 4, noFragments.begin() + at);
  Bytes trexOnly = noFragments;
  const size_t trex = findBox(trexOnly, "trex");
  ASSERT_NE(trex, std::string::npos);
  ASSERT_EQ(vr::be::read32(&trexOnly[trex + 12]), 1u);  // the video track
  vr::be::write32(&trexOnly[trex + 20], 512);           // 25 per second at 12,800

  struct Case {
    const char* name;
    Bytes file;
    bool usable;
  };
  const Case cases[] = {
      {"durations of the first fragment", original, true},
      {"durations of the movie's trex", trexOnly, true},
      {"no durations anywhere", noFragments, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string damaged = dir + "/damaged.mp4";
    const std::string out = dir + "/out.mp4";
    vr::test::writeAll(damaged, c.file);
    RecordingDelegate d;
    repair(damaged, damaged, out, &d);
    if (!c.usable) {
      EXPECT_EQ(d.kinds(), (std::vector<std::string>{"task", "reference"})) << "asks for a reference";
      EXPECT_FALSE(vr::test::fileExists(out));
      // With another file's path as the reference, the same movie is 102.
      const std::string other = dir + "/reference.mp4";
      vr::test::writeAll(other, c.file);
      EXPECT_EQ(repair(other, damaged, out).error, 102);
      continue;
    }
    ASSERT_EQ(d.count("complete"), 1) << "error " << d.errorCode();
    EXPECT_EQ(d.attribute("fps"), "25.00");
    const auto info = vr::test::probeMedia(out);
    ASSERT_TRUE(info.opened);
    EXPECT_EQ(info.videoFrames, frames);
    EXPECT_NEAR(info.duration, 4.0, 0.05);
    EXPECT_EQ(decodeErrorLines(out), 0);
    std::printf("[ figures  ] %s: fps %s, %lld frames, %.2f s\n", c.name, d.attribute("fps").c_str(),
                static_cast<long long>(info.videoFrames), info.duration);
  }
}

// Adds `delta` to the 32-bit size of the box at `at`.
void grow(Bytes& b, size_t at, uint32_t delta) { vr::be::write32(&b[at], vr::be::read32(&b[at]) + delta); }

// The video track's sample description holds a second 'avc1' entry behind
// the first (another encoder's: a 2-byte length field). The rebuilt tables
// name description 1, so the scan must read the damaged file with the first.
TEST(ReferenceMedia, TwoEntriesOfOneKindAnswerFromTheFirst) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  const std::string dir = vr::test::scratchDir("ReferenceMediaTwoEntries");
  Bytes ref = vr::test::readAll(vr::test::fixture("h264_aac_ref.mp4"));
  const size_t moov = findBox(ref, "moov");
  const size_t stsd = findBox(ref, "stsd");
  ASSERT_NE(moov, std::string::npos);
  ASSERT_NE(stsd, std::string::npos);
  ASSERT_LT(moov, stsd);
  ASSERT_GT(moov, findBox(ref, "mdat")) << "the movie atom follows the media data: offsets stay";
  const size_t entry = stsd + 16;
  ASSERT_EQ(std::string(ref.begin() + static_cast<std::ptrdiff_t>(entry + 4),
                        ref.begin() + static_cast<std::ptrdiff_t>(entry + 8)),
            "avc1");
  const uint32_t entrySize = vr::be::read32(&ref[entry]);
  Bytes second(ref.begin() + static_cast<std::ptrdiff_t>(entry),
               ref.begin() + static_cast<std::ptrdiff_t>(entry + entrySize));
  const size_t avcc = findBox(second, "avcC");
  ASSERT_NE(avcc, std::string::npos);
  second[avcc + 12] = 0xFD;  // lengthSizeMinusOne 1
  // Every box that holds the entry grows by its size: the containers on the
  // path from 'moov' to 'stsd', and the entry count goes to 2.
  for (const char* type : {"moov", "trak", "mdia", "minf", "stbl", "stsd"}) {
    size_t at = std::string::npos;
    for (size_t i = moov; i + 8 <= stsd + 8; ++i)
      if (std::equal(type, type + 4, ref.begin() + static_cast<std::ptrdiff_t>(i + 4)) &&
          vr::be::read32(&ref[i]) > stsd - i) at = i;
    ASSERT_NE(at, std::string::npos) << type;
    grow(ref, at, entrySize);
  }
  vr::be::write32(&ref[stsd + 12], 2);
  ref.insert(ref.begin() + static_cast<std::ptrdiff_t>(entry + entrySize), second.begin(), second.end());
  const std::string refPath = dir + "/two-entries.mp4";
  vr::test::writeAll(refPath, ref);

  const std::string out = dir + "/out.mp4";
  const Outcome o = repair(refPath, vr::test::fixture("h264_aac_long.mp4"), out);
  ASSERT_EQ(o.complete, 1) << "error " << o.error;
  ASSERT_TRUE(o.engine->healthyFile && o.engine->healthyFile->moov());
  EXPECT_EQ(o.engine->healthyFile->AVCOneNaluSizeLength(), 4);
  const auto info = vr::test::probeMedia(out);
  ASSERT_TRUE(info.opened);
  EXPECT_EQ(info.videoFrames, countOf(vr::test::fixture("h264_aac_long.mp4"),
                                      "-count_packets -show_entries stream=nb_read_packets"));
  EXPECT_EQ(decodeErrorLines(out), 0);
  std::printf("[ figures  ] two avc1 entries: %lld frames, %d decode error lines\n",
              static_cast<long long>(info.videoFrames), decodeErrorLines(out));
}

}  // namespace

// Presentation order of repaired recordings whose pictures are coded out of
// order: the composition offsets come from each picture's own order count,
// read with the parameter sets in force for it. Checked as a player shows
// the pictures: the decoder's pictures sorted by their presentation times,
// against the original recording's.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "media/ByteOrder.h"
#include "repair/mp4/RepairFile.h"
#include "support/FileBytes.h"
#include "support/MediaCheck.h"
#include "support/RecordingDelegate.h"

namespace {

std::string quote(const std::string& s) { return "'" + s + "'"; }

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

// The video pictures as shown: each decoded picture's hash, in the order of
// its presentation time; and how often that time steps back from one
// decoded picture to the next (the decoder gives its pictures out in their
// coded order, so any step back is a picture shown at the wrong time).
struct Shown {
  std::vector<std::string> hashes;
  int stepsBack = 0;
};

Shown shownPictures(const std::string& path) {
  std::string hashText, ptsText;
  vr::test::runCommand("ffmpeg -nostdin -v quiet -i " + quote(path) +
                           " -map 0:v:0 -fps_mode passthrough -f framemd5 - | grep -v '^#' | awk -F, '{print $6}'",
                       &hashText);
  vr::test::runCommand("ffprobe -v quiet -select_streams v:0 -show_frames -show_entries frame=pts -of csv=p=0 " +
                           quote(path) + " | awk -F, '$1 ~ /^-?[0-9]+$/ {print $1}'",
                       &ptsText);
  const auto hashes = lines(hashText);
  std::vector<int64_t> pts;
  for (const auto& l : lines(ptsText)) pts.push_back(std::atoll(l.c_str()));
  Shown s;
  EXPECT_EQ(hashes.size(), pts.size()) << path;
  for (size_t i = 1; i < pts.size(); ++i)
    if (pts[i] < pts[i - 1]) ++s.stepsBack;
  std::vector<size_t> order(std::min(hashes.size(), pts.size()));
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return pts[a] < pts[b]; });
  for (size_t i : order) s.hashes.push_back(hashes[i]);
  return s;
}

// Pictures shown at the original's place with the original's content.
size_t inPlace(const Shown& original, const Shown& repaired) {
  size_t n = 0;
  for (size_t i = 0; i < std::min(original.hashes.size(), repaired.hashes.size()); ++i)
    if (original.hashes[i] == repaired.hashes[i]) ++n;
  return n;
}

// Writes `damaged` to `in` and repairs it into `out` with `reference`: how
// often the job said it completed.
int repairedWith(const std::string& reference, const std::vector<uint8_t>& damaged, const std::string& in,
                 const std::string& out) {
  vr::test::writeAll(in, damaged);
  vr::test::RecordingDelegate delegate;
  auto engine = RepairFile::init();
  engine->setDelegate(&delegate);
  engine->repairMOVWithRefFileAtPath(reference, in, out);
  return delegate.count("complete");
}

// The recording without its movie atom: every sample intact.
std::vector<uint8_t> withoutMovieAtom(const std::vector<uint8_t>& file) {
  std::vector<uint8_t> out;
  uint64_t at = 0;
  while (at + 8 <= file.size()) {
    uint64_t size = vr::be::read32(&file[at]);
    const uint32_t type = vr::be::read32(&file[at + 4]);
    if (size == 1 && at + 16 <= file.size()) size = vr::be::read64(&file[at + 8]);
    if (size == 0 || size > file.size() - at) size = file.size() - at;
    if (size < 8) break;
    if (type != vr::be::fourcc("moov")) out.insert(out.end(), file.begin() + at, file.begin() + at + size);
    at += size;
  }
  return out;
}

struct Recording {
  const char* name;
  const char* ext;
  // Shell commands that make `$OUT` (the recording) and `$REF` (another
  // recording of the same settings, another scene), in `$DIR`.
  const char* make;
};

#define X265_MAIN10                                                                          \
  "-c:v libx265 -preset veryfast -pix_fmt yuv420p10le -tag:v hvc1 -x265-params "            \
  "log-level=error:bframes=4:open-gop=1:keyint=48:min-keyint=48:scenecut=0"
// A phone's shape: H.265 in a MOV with AAC, two temporal layers (the
// non-reference B pictures in the upper one), open GOPs.
#define X265_PHONE                                                                           \
  "-c:v libx265 -preset veryfast -pix_fmt yuv420p -tag:v hvc1 -x265-params "                \
  "log-level=error:bframes=3:keyint=30:min-keyint=30:scenecut=0:temporal-layers=1"
#define X265_JOIN_A                                                                          \
  "-c:v libx265 -preset veryfast -pix_fmt yuv420p -tag:v hvc1 -x265-params "                \
  "log-level=error:bframes=0:keyint=50:log2-max-poc-lsb=5:repeat-headers=1"
#define X265_JOIN_B                                                                          \
  "-c:v libx265 -preset veryfast -pix_fmt yuv420p -tag:v hvc1 -x265-params "                \
  "log-level=error:bframes=4:keyint=250:open-gop=1:repeat-headers=1"
#define FF "ffmpeg -nostdin -v error -y "

// Each H.265 recording holds more pictures than its 8-bit
// slice_pic_order_cnt_lsb counts, so the count's high part is carried over
// its wraps.
const Recording kRecordings[] = {
    {"x265_main10_open_gop", "mp4",
     FF "-f lavfi -i testsrc2=size=320x240:rate=24:duration=12 " X265_MAIN10 " -an \"$OUT\" && " FF
        "-f lavfi -i mandelbrot=size=320x240:rate=24 -t 4 " X265_MAIN10 " -an \"$REF\""},
    {"phone_h265_aac", "mov",
     FF "-f lavfi -i testsrc2=size=640x360:rate=30:duration=10 -f lavfi -i sine=frequency=440:sample_rate=48000 "
        X265_PHONE " -c:a aac -b:a 128k -ac 2 -shortest \"$OUT\" && " FF
        "-f lavfi -i mandelbrot=size=640x360:rate=30 -f lavfi -i anoisesrc=sample_rate=48000:a=0.1 -t 5 "
        X265_PHONE " -c:a aac -b:a 128k -ac 2 \"$REF\""},
    // Two encodes of one size joined into one recording: the first without
    // B-frames (order type 2), the second with 3 B-frames (order type 0 and
    // its own count width); each carries its SPS and PPS in-band, the
    // sample description only the first one's. The reference is a
    // recording of the first encode's settings.
    {"h264_joined_encodes", "mp4",
     FF "-f lavfi -i testsrc2=size=320x240:rate=25:duration=8 -c:v libx264 -preset veryfast -pix_fmt yuv420p "
        "-g 50 -bf 0 -x264-params repeat-headers=1 \"$DIR/a.mp4\" && " FF
        "-f lavfi -i testsrc2=size=320x240:rate=25:duration=8 -vf negate -c:v libx264 -preset veryfast "
        "-pix_fmt yuv420p -g 250 -bf 3 -x264-params repeat-headers=1 \"$DIR/b.mp4\" && "
        "printf \"file a.mp4\\nfile b.mp4\\n\" > \"$DIR/list.txt\" && " FF
        "-f concat -i \"$DIR/list.txt\" -c copy \"$OUT\" && " FF
        "-f lavfi -i mandelbrot=size=320x240:rate=25 -t 5 -c:v libx264 -preset veryfast -pix_fmt yuv420p "
        "-g 50 -bf 0 -x264-params repeat-headers=1 \"$REF\""},
    // The same with H.265: the second encode with 4 B-frames, open GOPs and
    // an 8-bit count (the first's is 6 bits); each key picture carries its
    // VPS, SPS and PPS in-band, with the encoder's settings SEI (over 2 KB)
    // behind them, all in the picture's sample.
    {"h265_joined_encodes", "mp4",
     FF "-f lavfi -i testsrc2=size=320x240:rate=25:duration=8 " X265_JOIN_A " \"$DIR/a.mp4\" && " FF
        "-f lavfi -i testsrc2=size=320x240:rate=25:duration=8 -vf negate " X265_JOIN_B " \"$DIR/b.mp4\" && "
        "printf \"file a.mp4\\nfile b.mp4\\n\" > \"$DIR/list.txt\" && " FF
        "-f concat -i \"$DIR/list.txt\" -c copy \"$OUT\" && " FF
        "-f lavfi -i mandelbrot=size=320x240:rate=25 -t 5 " X265_JOIN_A " \"$REF\""},
};

void PrintTo(const Recording& r, std::ostream* os) { *os << r.name; }

class PictureOrderMedia : public ::testing::TestWithParam<Recording> {};

TEST_P(PictureOrderMedia, PicturesAreShownInTheirOwnOrder) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  const Recording& r = GetParam();
  const std::string dir = vr::test::scratchDir(std::string("PictureOrderMedia_") + r.name);
  const std::string original = dir + "/original." + r.ext;
  const std::string reference = dir + "/reference." + r.ext;
  ASSERT_EQ(vr::test::runCommand("DIR=" + quote(dir) + " OUT=" + quote(original) + " REF=" + quote(reference) +
                                 "; " + r.make),
            0);
  const Shown shownOriginal = shownPictures(original);
  ASSERT_GT(shownOriginal.hashes.size(), 150u);
  ASSERT_EQ(shownOriginal.stepsBack, 0);

  const std::vector<uint8_t> bytes = vr::test::readAll(original);
  struct Damage {
    const char* name;
    std::vector<uint8_t> bytes;
  } damages[] = {
      {"movie atom lost", withoutMovieAtom(bytes)},
      {"cut at 80 %", std::vector<uint8_t>(bytes.begin(), bytes.begin() + bytes.size() * 4 / 5)},
  };
  for (const auto& d : damages) {
    SCOPED_TRACE(d.name);
    const std::string damaged = dir + "/damaged." + r.ext;
    const std::string out = dir + "/repaired." + r.ext;
    ASSERT_EQ(repairedWith(reference, d.bytes, damaged, out), 1);
    const Shown shown = shownPictures(out);
    EXPECT_EQ(shown.stepsBack, 0);
    if (d.bytes.size() < bytes.size() * 9 / 10) {
      // The pictures in front of the cut come back; a last B picture or two
      // whose references lay behind it may not.
      EXPECT_GT(shown.hashes.size(), shownOriginal.hashes.size() / 2);
      EXPECT_GE(inPlace(shownOriginal, shown) + 3, shown.hashes.size());
    } else {
      EXPECT_EQ(shown.hashes.size(), shownOriginal.hashes.size());
      EXPECT_EQ(inPlace(shownOriginal, shown), shownOriginal.hashes.size()) << "every picture at its place";
    }
  }
}

// H.264 with B-frames in a pyramid, damaged inside: behind the damaged
// region the pictures of a group whose IDR picture it took count on from the
// pictures in front of it, and a decoder gives them out by those counts. The
// repaired track presents them as it does: no presentation time steps back.
TEST(PictureOrderMediaHoles, H264PicturesAtTheEdgeOfADamagedRegion) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  const std::string dir = vr::test::scratchDir("PictureOrderMediaHoles");
  const std::string original = dir + "/original.mov";
  const std::string reference = dir + "/reference.mov";
  const std::string x264 = " -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 30 -bf 2 -c:a aac -b:a 128k ";
  ASSERT_EQ(vr::test::runCommand(FF "-f lavfi -i testsrc2=size=640x360:rate=30:duration=6 -f lavfi -i "
                                    "anoisesrc=sample_rate=48000:a=0.1:duration=6" +
                                 x264 + quote(original) + " && " FF
                                 "-f lavfi -i mandelbrot=size=640x360:rate=30 -f lavfi -i "
                                 "anoisesrc=sample_rate=48000:a=0.1 -t 3" +
                                 x264 + quote(reference)),
            0);
  const std::vector<uint8_t> bytes = vr::test::readAll(original);
  ASSERT_EQ(shownPictures(original).stepsBack, 0);
  // A region of zeros and one of random bytes, each an eighth of the file,
  // at several places (each takes the pictures of a group or two, its IDR
  // picture among them, or not).
  uint32_t seed = 1;
  for (const bool random : {false, true}) {
    for (const size_t at : {35u, 40u, 45u, 50u, 55u}) {
      SCOPED_TRACE(std::string(random ? "random bytes" : "zeros") + " at " + std::to_string(at) + " %");
      std::vector<uint8_t> damaged = bytes;
      const size_t from = bytes.size() * at / 100, n = bytes.size() / 8;
      for (size_t i = from; i < from + n; ++i) {
        seed = seed * 1103515245u + 12345u;
        damaged[i] = random ? uint8_t(seed >> 16) : 0;
      }
      const std::string in = dir + "/damaged.mov";
      const std::string out = dir + "/repaired.mov";
      ASSERT_EQ(repairedWith(reference, damaged, in, out), 1);
      const Shown shown = shownPictures(out);
      EXPECT_GT(shown.hashes.size(), 100u);
      EXPECT_EQ(shown.stepsBack, 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Recordings, PictureOrderMedia, ::testing::ValuesIn(kRecordings),
                         [](const ::testing::TestParamInfo<Recording>& info) { return std::string(info.param.name); });

}  // namespace

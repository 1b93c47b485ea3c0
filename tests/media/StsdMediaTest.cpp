// The sample descriptions of the real fixtures: codec format code, NAL
// length size and decoder-specific information agree with what ffprobe
// reports (codec name and extradata) for every video and audio track.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "support/MediaCheck.h"
#include "media/ByteOrder.h"
#include "media/atoms/Stsd.h"
#include "media/codec/AVCDecoderConfigurationRecord.h"
#include "media/codec/HVCDecoderConfigurationRecord.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Checks the sample description parser against ffprobe on real media files. For each fixture the
// test reads the whole file, collects its 'stsd' boxes by scanning the bytes, and runs ffprobe on
// the same path for codec names and extradata. The two lists are then paired by index, so the
// order of the boxes in the file has to match ffprobe's stream order. Video tracks are compared
// through their avcC or hvcC record, audio tracks through their decoder-specific bytes.
struct ProbedStream {
  std::string codecType, codecName;
  Bytes extradata;
};

// ffprobe's -show_data hex dump: "00000000: 0164 000d ...  ascii".
std::vector<ProbedStream> probeStreams(const std::string& path) {
  std::string out;
  vr::test::runCommand("ffprobe -v error -show_streams -show_data '" + path + "'", &out);
  std::vector<ProbedStream> streams;
  std::istringstream in(out);
  std::string line;
  bool inExtradata = false;
  while (std::getline(in, line)) {
    if (line == "[STREAM]") {
      streams.emplace_back();
      inExtradata = false;
      continue;
    }
    // Skips output before the first [STREAM], when back() would have no element to return.
    if (streams.empty()) continue;
    auto& s = streams.back();
    if (line.rfind("codec_type=", 0) == 0) s.codecType = line.substr(11);
    if (line.rfind("codec_name=", 0) == 0) s.codecName = line.substr(11);
    if (line == "extradata=") {
      inExtradata = true;
      continue;
    }
    if (inExtradata) {
      // The dump ends at the first line without a colon after its eight-digit offset. The length
      // test comes first because it also keeps line[8] and substr(10) in range.
      if (line.size() < 10 || line[8] != ':') {
        inExtradata = false;
        continue;
      }
      // Sixteen bytes print as eight groups of four digits, each followed by a space, which is 40
      // columns. Stopping there keeps letters of the ASCII column from being taken as hex digits.
      const std::string hex = line.substr(10, 40);
      std::string digits;
      for (char c : hex) {
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
      }
      // Two digits make one byte: "0164 000d" becomes 01 64 00 0D.
      for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        s.extradata.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
      }
    }
  }
  return streams;
}

// The body of the first box of the given type inside `bytes`, after its header.
Bytes bodyOf(const Bytes& bytes, const char (&type)[5]) {
  for (size_t i = 4; i + 4 <= bytes.size(); ++i) {
    if (std::equal(type, type + 4, bytes.begin() + i)) {
      // `i` stands on the type, so the size word is the four bytes before it. The 64-bit type
      // keeps the bounds sum from wrapping on a huge size, and a match that doesn't fit is passed
      // over while the search goes on.
      const uint64_t size = vr::be::read32(bytes.data() + i - 4);
      if (size >= 8 && i - 4 + size <= bytes.size()) return Bytes(bytes.begin() + i + 4, bytes.begin() + i - 4 + size);
    }
  }
  return {};
}

// Every 'stsd' box of the file, found by its type and size word.
std::vector<std::shared_ptr<Stsd>> stsdBoxes(const Bytes& file) {
  std::vector<std::shared_ptr<Stsd>> found;
  for (size_t i = 4; i + 12 <= file.size(); ++i) {
    if (file[i] != 's' || file[i + 1] != 't' || file[i + 2] != 's' || file[i + 3] != 'd') continue;
    const uint64_t size = vr::be::read32(file.data() + i - 4);
    // A size below 16 can't hold the header, version/flags and entry count, and one running past
    // the file is no box. Both drop chance matches of the four letters.
    if (size < 16 || i - 4 + size > file.size()) continue;
    found.push_back(Stsd::initSTSDWithBytes(file.data() + i - 4, size));
  }
  return found;
}

// Any other name gives 0.
uint64_t expectedCode(const std::string& codecName) {
  if (codecName == "h264") return 1001;
  if (codecName == "aac") return 1002;
  if (codecName == "pcm_s16le") return 1003;
  if (codecName == "pcm_s16be") return 1004;
  if (codecName == "hevc") return 1005;
  return 0;
}

class StsdMedia : public ::testing::TestWithParam<const char*> {};

TEST_P(StsdMedia, AgreesWithFfprobe) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  const std::string path = vr::test::fixture(GetParam());
  std::ifstream f(path, std::ios::binary);
  ASSERT_TRUE(f) << path;
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const Bytes file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const auto streams = probeStreams(path);
  const auto boxes = stsdBoxes(file);
  // Fatal, because the loop indexes `boxes` with the stream's index.
  ASSERT_EQ(boxes.size(), streams.size()) << path;
  for (size_t i = 0; i < streams.size(); ++i) {
    const auto& s = streams[i];
    const auto& stsd = *boxes[i];
    SCOPED_TRACE(path + " stream " + std::to_string(i) + " " + s.codecName);
    ASSERT_EQ(stsd.codecFormat, expectedCode(s.codecName));
    EXPECT_EQ(stsd.stsdData.size(), stsd.size);
    ASSERT_EQ(stsd.sampleDescriptionTable.size(), 1u);
    if (s.codecType == "video") {
      auto v = std::get<std::shared_ptr<VideoSampleDescriptionEntery>>(stsd.getDecoder());
      const bool avc = s.codecName == "h264";
      // ffmpeg's extradata is the record's body, after the box header.
      EXPECT_EQ(bodyOf(stsd.stsdData, avc ? "avcC" : "hvcC"), s.extradata);
      // The low two bits of this byte hold the NAL length size minus one, so 0xFF gives (0xFF & 3)
      // + 1 = 4.
      const int lengthField = avc ? 4 : 21;
      ASSERT_GT(s.extradata.size(), size_t(lengthField));
      EXPECT_EQ(stsd.avc1NaluSizeLength(), (s.extradata[lengthField] & 3) + 1);
      EXPECT_FALSE(std::holds_alternative<std::monostate>(stsd.SPS()));
      EXPECT_FALSE(std::holds_alternative<std::monostate>(stsd.PPS()));
      EXPECT_FALSE(stsd.decoderSpecificInfo());
      if (avc) {
        auto record = std::get<std::shared_ptr<AVCDecoderConfigurationRecord>>(v->decoder);
        // The record's sequence parameter set is the first one of the extradata.
        const size_t spsLength = (size_t(s.extradata[6]) << 8) | s.extradata[7];
        // Eight bytes precede the set, so a length of 12 needs at least 20 bytes before the
        // iterators below are valid.
        ASSERT_GE(s.extradata.size(), 8 + spsLength);
        EXPECT_EQ(record->sequenceParameterSetNALUnit,
                  Bytes(s.extradata.begin() + 8, s.extradata.begin() + 8 + spsLength));
        EXPECT_FALSE(stsd.VPS());
      } else {
        auto record = std::get<std::shared_ptr<HVCDecoderConfigurationRecord>>(v->decoder);
        EXPECT_EQ(record->width, 320u);
        EXPECT_EQ(record->height, 240u);
        EXPECT_TRUE(stsd.VPS());
      }
    } else {
      ASSERT_EQ(s.codecType, "audio");
      EXPECT_EQ(stsd.avc1NaluSizeLength(), 0);
      auto a = std::get<std::shared_ptr<AudioSampleDescriptionEntery>>(stsd.getDecoder());
      EXPECT_EQ(a->numberOfChannels, 2);
      const auto w = stsd.decoderSpecificInfo();
      if (s.codecName == "aac") {
        ASSERT_TRUE(w);
        EXPECT_EQ(Bytes(w->decoderSpecificInfo.begin(), w->decoderSpecificInfo.end()), s.extradata);
      } else {
        // PCM tracks have no decoder-specific information, so no wrapper is returned.
        EXPECT_FALSE(w);
      }
    }
  }
}

// Each file name becomes a separate test, so a fatal failure in one doesn't stop the others.
INSTANTIATE_TEST_SUITE_P(Fixtures, StsdMedia,
                         ::testing::Values("h264_aac_ref.mp4", "h265_aac_ref.mp4", "h264_sowt_ref.mov",
                                           "h264_twos_ref.mov", "h264_only_ref.m4v"));

}  // namespace

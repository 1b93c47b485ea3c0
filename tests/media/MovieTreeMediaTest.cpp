// The movie atom tree on the real fixtures: what the parsed tree answers is
// what ffprobe reports; a malformed sample table rejects the whole movie; and
// a movie atom rebuilt from the reference's own tables behind a copy of its
// media data decodes like the original.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "media/atoms/AtomCreationRequest.h"
#include "media/atoms/Moov.h"
#include "media/atoms/MovieCodes.h"
#include "support/MediaCheck.h"
#include "tests/media/MovieTreeBoxes.h"

using movietree::Bytes;
using vr::be::fourcc;

namespace {

// One reference file with the answers expected for it. The codec strings are compared with
// ffprobe's output and the codes with the parsed Moov, so both must agree on the same file.
struct Fixture {
  const char* file;
  const char* videoCodec;  // ffprobe's codec name
  uint64_t videoCode;      // Moov::getVideoCodecFormat
  const char* audioCodec;  // "" without audio
  uint64_t audioCode;      // Moov::getAudioCodecFormat
};

// Each name must contain "_ref.", because the rebuild test derives the name of the longer
// recording by replacing that part.
const Fixture kFixtures[] = {
    {"h264_aac_ref.mp4", "h264", vr::kVideoCodecH264, "aac", vr::kCodecMP4A},
    {"h265_aac_ref.mp4", "hevc", vr::kVideoCodecH265, "aac", vr::kCodecMP4A},
    {"h264_sowt_ref.mov", "h264", vr::kVideoCodecH264, "pcm_s16le", vr::kCodecSOWT},
    {"h264_twos_ref.mov", "h264", vr::kVideoCodecH264, "pcm_s16be", vr::kCodecTWOS},
    {"h264_only_ref.m4v", "h264", vr::kVideoCodecH264, "", 0},
};

// A file that cannot be opened gives an empty vector rather than a failure here. parseMoov then
// finds no 'moov' and returns null, which the tests catch.
Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A box's place in the searched bytes. size includes the header, so the payload is [offset +
// header, offset + size). A default Box, with found false, means that there was no match.
struct Box {
  uint64_t offset = 0;
  uint64_t size = 0;
  uint64_t header = 0;  // 8, or 16 in the 64-bit size form
  bool found = false;
};

// The first box of `type` among the boxes that fill [from, to) of `b`.
Box findBox(const Bytes& b, uint32_t type, uint64_t from, uint64_t to) {
  uint64_t at = from;
  while (at + 8 <= to) {
    uint64_t size = vr::be::read32(&b[at]);
    uint64_t header = 8;
    // A size of 1 says that the real size is the 64-bit number after the type. If fewer than 16
    // bytes are left, size stays 1 and the check below ends the search.
    if (size == 1 && at + 16 <= to) {
      size = vr::be::read64(&b[at + 8]);
      header = 16;
    } else if (size == 0) {
      // A size of 0 means that the box runs to the end of the range.
      size = to - at;
    }
    // Comparing with to - at instead of adding size to at keeps a huge 64-bit size from wrapping
    // around. A size below the header would not move the walk past the box's own header, so it
    // ends the search too.
    if (size < header || size > to - at) break;
    if (vr::be::read32(&b[at + 4]) == type) return {at, size, header, true};
    at += size;
  }
  return {};
}

Box topLevel(const Bytes& file, const char (&type)[5]) { return findBox(file, fourcc(type), 0, file.size()); }

// The boxes from 'moov' down to the first track's 'stbl'.
std::vector<Box> pathToFirstStbl(const Bytes& file) {
  std::vector<Box> chain{topLevel(file, "moov")};
  for (const char* t : {"trak", "mdia", "minf", "stbl"}) {
    // parent refers into chain, and push_back may move the elements. That is sound here because
    // findBox has returned before push_back runs.
    const Box& parent = chain.back();
    if (!parent.found) return {};
    const uint32_t code = vr::be::read32(reinterpret_cast<const uint8_t*>(t));
    // Searching only the parent's payload keeps the path inside the first track, even when later
    // tracks hold boxes of the same types.
    chain.push_back(findBox(file, code, parent.offset + parent.header, parent.offset + parent.size));
  }
  return chain.back().found ? chain : std::vector<Box>{};
}

// Null means either that the file has no 'moov' or that the parser refused it. The bytes handed
// over start at the atom's header, not at its payload.
std::shared_ptr<Moov> parseMoov(const Bytes& file) {
  const Box moov = topLevel(file, "moov");
  if (!moov.found) return nullptr;
  std::span<const uint8_t> bytes(file.data() + moov.offset, moov.size);
  return Moov::initMOOVWithData(bytes, moov.size);
}

// ffprobe's stream and format entries, "codec_type/key" -> value.
std::map<std::string, std::string> probeEntries(const std::string& path) {
  std::string out;
  vr::test::runCommand("ffprobe -v error -show_entries "
                       "stream=codec_type,codec_name,time_base,avg_frame_rate:format=duration -of compact '" +
                           path + "'",
                       &out);
  std::map<std::string, std::string> entries;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    std::string part;
    while (std::getline(parts, part, '|')) fields.push_back(part);
    if (fields.empty()) continue;
    // The first field is the section name, "stream" or "format". A stream's codec_type replaces
    // it, so "stream|codec_name=h264|codec_type=video" is filed under "video/codec_name", and
    // "format|duration=2.0" under "format/duration".
    std::string kind = fields[0];
    for (const auto& f : fields) {
      if (f.rfind("codec_type=", 0) == 0) kind = f.substr(11);
    }
    // A second pass is needed because codec_type can come after fields that are to be filed under
    // it.
    for (const auto& f : fields) {
      const auto eq = f.find('=');
      // emplace keeps an existing key, so of several streams of one type the first one's values
      // stay.
      if (eq != std::string::npos) entries.emplace(kind + "/" + f.substr(0, eq), f.substr(eq + 1));
    }
  }
  return entries;
}

// Turns "30000/1001" into about 29.97 and reads a plain number as it is. std::stod throws on empty
// text, so a missing probe entry ends the test with an exception.
double ratio(const std::string& text) {
  const auto slash = text.find('/');
  if (slash == std::string::npos) return std::stod(text);
  return std::stod(text.substr(0, slash)) / std::stod(text.substr(slash + 1));
}

// ffprobe gives a track's time base as the reciprocal of its timescale: "1/12800" yields 12800.
uint32_t timeBaseDenominator(const std::string& text) {
  const auto slash = text.find('/');
  return slash == std::string::npos ? 0 : static_cast<uint32_t>(std::stoul(text.substr(slash + 1)));
}

// The first track's 'stbl' (and its ancestors) grown by `insert` at its end.
Bytes withBytesAtEndOfFirstStbl(const Bytes& file, const Bytes& insert) {
  const auto chain = pathToFirstStbl(file);
  if (chain.empty()) return {};
  Bytes out = file;
  const Box& stbl = chain.back();
  // Bytes behind this point move, but chunk offsets are not adjusted, so the result is fit for
  // parsing and not for decoding.
  out.insert(out.begin() + static_cast<std::ptrdiff_t>(stbl.offset + stbl.size), insert.begin(), insert.end());
  // The insertion lies inside every box of the chain, so each grows by the same amount. Their
  // headers come before it, so the offsets found earlier still hold. Leaving out one ancestor
  // would make the parent and child sizes disagree, and the movie could be rejected for that
  // instead.
  for (const Box& b : chain) {
    vr::be::write32(&out[b.offset], static_cast<uint32_t>(b.size + insert.size()));
  }
  return out;
}

}  // namespace

TEST(MovieTreeMedia, ParsedTreeAnswersAsFfprobe) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  for (const auto& f : kFixtures) {
    SCOPED_TRACE(f.file);
    const std::string path = vr::test::fixture(f.file);
    const Bytes file = readFile(path);
    auto moov = parseMoov(file);
    ASSERT_TRUE(moov);
    auto probe = probeEntries(path);
    // Also stops the test when ffprobe gave no output: the missing entry reads as an empty string.
    ASSERT_EQ(probe["video/codec_name"], f.videoCodec);

    ASSERT_FALSE(moov->tracks.empty());
    EXPECT_EQ(moov->tracks[0]->trackType, vr::kTrackTypeVideo);
    if (moov->tracks.size() > 1) {
      EXPECT_EQ(moov->tracks[1]->trackType, vr::kTrackTypeAudio);
    }
    EXPECT_EQ(moov->getVideoCodecFormat(), f.videoCode);
    EXPECT_EQ(moov->getAudioCodecFormat(), f.audioCode);
    EXPECT_EQ(moov->videoTrackTimeScale(), timeBaseDenominator(probe["video/time_base"]));
    EXPECT_NEAR(moov->videoTrackFPS(), ratio(probe["video/avg_frame_rate"]), 1e-9);
    ASSERT_TRUE(moov->mvhd);
    ASSERT_GT(moov->mvhd->timescale, 0u);
    // The movie duration counts in mvhd's timescale, so dividing gives seconds; the two may differ
    // by a millisecond.
    EXPECT_NEAR(static_cast<double>(moov->duration()) / moov->mvhd->timescale, std::stod(probe["format/duration"]),
                1e-3);
    EXPECT_EQ(moov->getAVCOneNALUSizeLength(), 4);
    EXPECT_FALSE(std::holds_alternative<std::monostate>(moov->SPS()));
    EXPECT_FALSE(std::holds_alternative<std::monostate>(moov->PPS()));
    EXPECT_EQ(moov->VPS() != nullptr, std::string(f.videoCodec) == "hevc");

    if (*f.audioCodec) {
      EXPECT_EQ(probe["audio/codec_name"], f.audioCodec);
      EXPECT_EQ(moov->audioTrackTimeScale(), timeBaseDenominator(probe["audio/time_base"]));
      EXPECT_GT(moov->audioTrackFPS(), 0.0);
      EXPECT_EQ(moov->tracks.size(), 2u);
    } else {
      EXPECT_EQ(moov->audioTrackTimeScale(), 0u);
      EXPECT_EQ(moov->tracks.size(), 1u);
    }
    const auto asc = moov->decodeSpecificInfo();
    if (f.audioCode == vr::kCodecMP4A) {
      // AAC LC (2), 44,100 Hz (index 4), two channels: 0x12 0x10.
      ASSERT_GE(asc.size(), 2u);
      // The two bytes are 00010010 00010000 in binary, read as 00010 (2), 0100 (4) and 0010 (2),
      // with three bits left over.
      EXPECT_EQ(asc[0], 0x12);
      EXPECT_EQ(asc[1], 0x10);
      // The sound track's rate in AAC frames per second: 44,100 ÷ 1,024 at
      // most, a little less for the priming samples.
      EXPECT_NEAR(moov->audioTrackFPS(), 44100.0 / 1024.0, 0.5);
    } else {
      EXPECT_TRUE(asc.empty());
    }
    if (f.audioCode == vr::kCodecSOWT) {
      // For this PCM track each audio frame counts as one sample, so the frame rate is exactly the
      // sampling rate.
      EXPECT_EQ(moov->audioTrackFPS(), 44100.0);
    }
    EXPECT_EQ(moov->getSampleSkip(), 0u);
  }
}

TEST(MovieTreeMedia, MalformedSampleTableRejectsTheMovie) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  for (const auto& f : kFixtures) {
    SCOPED_TRACE(f.file);
    const Bytes file = readFile(vr::test::fixture(f.file));
    // The control: a skipped child keeps the sizes adding up.
    const Bytes free = withBytesAtEndOfFirstStbl(file, movietree::box("free", {movietree::zeros(8)}));
    // Without this check, an empty result from the helper would also make the parser return null,
    // and the two rejections below would pass for the wrong reason.
    ASSERT_FALSE(free.empty());
    EXPECT_TRUE(parseMoov(free));
    // An unlisted child, and four stray bytes.
    const Bytes stps = withBytesAtEndOfFirstStbl(
        file, movietree::box("stps", {movietree::u32(0), movietree::u32(1), movietree::u32(1)}));
    EXPECT_FALSE(parseMoov(stps));
    // Four bytes cannot hold an 8-byte box header, yet all the enclosing sizes still agree.
    const Bytes stray = withBytesAtEndOfFirstStbl(file, movietree::zeros(4));
    EXPECT_FALSE(parseMoov(stray));
  }
}

namespace {

// A request from a reference track's own tables, its chunks moved by `shift`.
AtomCreationRequest requestFromTrack(const Moov& ref, uint64_t trackType, int64_t shift) {
  AtomCreationRequest q;
  auto t = ref.getTrakWithType(trackType);
  if (!t) return q;
  auto stbl = t->mdia->minf->stbl;
  q.requestType = trackType == vr::kTrackTypeVideo ? vr::kRequestTypeVideo : vr::kRequestTypeAudio;
  for (const auto& e : stbl->stsc->SampleToChunkTable) {
    q.stscEntries.push_back(SampleToChunkEntery::initWithFirstChunk(e.firstChunk, e.samplesPerChunk, 1));
  }
  for (uint64_t o : stbl->stco->chunkOffsetTable) q.stcoEntries.push_back(static_cast<uint64_t>(o + shift));
  const bool pcm = t->trackCodecFormat == vr::kCodecSOWT || t->trackCodecFormat == vr::kCodecTWOS;
  if (!pcm) q.stszEntries = stbl->stsz->SampleSizeTable;
  q.timeScale = t->trakMediaTimeScale;
  q.FPS = t->trakFPS;
  if (q.requestType == vr::kRequestTypeVideo) {
    // The samples' own order and sync pictures, as the writer reads them
    // from the slices: here the track's own tables.
    const uint32_t unit = t->oneSampleDuration ? t->oneSampleDuration : 1;
    if (stbl->ctts) {
      std::vector<uint32_t> offsets;
      for (const auto& e : stbl->ctts->compositionOffsetTable)
        offsets.insert(offsets.end(), e.sampleCount, e.compositionOffset / unit);
      q.compositionOffsetsInSamples = offsets;
    }
    if (stbl->stss) q.syncSamples = stbl->stss->syncSampleTable;
  }
  return q;
}

}  // namespace

TEST(MovieTreeMedia, RebuiltMovieAfterCopiedSamplesDecodesLikeTheOriginal) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  const std::string dir = vr::test::scratchDir("MovieTreeMedia");
  // Besides the fixtures (two B-frames, so composition offsets), a recording
  // without B-frames, whose track has no composition offsets.
  const std::string noB = dir + "/h264_nobframes_ref.mp4";
  ASSERT_EQ(vr::test::runCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x120:rate=25:duration=1 "
                                 "-c:v libx264 -preset veryfast -pix_fmt yuv420p -bf 0 -g 10 '" + noB + "'"),
            0);
  std::vector<std::pair<std::string, bool>> inputs;  // path, has audio
  for (const auto& f : kFixtures) {
    inputs.emplace_back(vr::test::fixture(f.file), *f.audioCodec != 0);
    // The longer healthy recording made with the same settings.
    std::string longer = f.file;
    // "h264_aac_ref.mp4" becomes "h264_aac_long.mp4". A name without "_ref." would make replace
    // throw.
    longer.replace(longer.find("_ref."), 5, "_long.");
    inputs.emplace_back(vr::test::fixture(longer), *f.audioCodec != 0);
  }
  inputs.emplace_back(noB, false);
  for (const auto& [refPath, hasAudio] : inputs) {
    SCOPED_TRACE(refPath);
    const Bytes file = readFile(refPath);
    auto ref = parseMoov(file);
    ASSERT_TRUE(ref);
    const Box mdat = topLevel(file, "mdat");
    ASSERT_TRUE(mdat.found);

    // The repaired file's layout: a 16-byte mdat header in the 64-bit form,
    // the samples, then the new movie atom.
    const uint64_t payload = mdat.size - mdat.header;
    // The leading 1 selects the 64-bit size form, and the size counts its own 16 header bytes as
    // well as the payload.
    Bytes head = movietree::cat({movietree::u32(1), movietree::code("mdat"), movietree::u64(16 + payload)});
    const std::string outPath = dir + "/repaired_" + refPath.substr(refPath.rfind('/') + 1);
    {
      // The enclosing block closes the stream, which flushes the media data before the file is
      // opened again and the movie atom is written.
      std::ofstream out(outPath, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
      out.write(reinterpret_cast<const char*>(file.data() + mdat.offset + mdat.header),
                static_cast<std::streamsize>(payload));
    }
    // The payload now starts at byte 16, so each chunk moves by the same distance. If it began at
    // byte 48, shift is -32 and a chunk at 1048 goes to 1016. With an old start below 16 the shift
    // is positive.
    const int64_t shift = 16 - static_cast<int64_t>(mdat.offset + mdat.header);
    const auto v = requestFromTrack(*ref, vr::kTrackTypeVideo, shift);
    const auto a = requestFromTrack(*ref, vr::kTrackTypeAudio, shift);
    auto moov = ref->createMoovWithVideoRequest(v, a);
    ASSERT_TRUE(moov);
    EXPECT_EQ(moov->tracks.size(), hasAudio ? 2u : 1u);
    // Opened without O_TRUNC, so the media data stays. The descriptor starts at offset 0, so the
    // size check below also shows that the atom was put behind the data and not over it.
    const int fd = ::open(outPath.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(moov->writeToFileHandle(fd));
    ::close(fd);

    // The size invariant on real tables.
    const Bytes written = readFile(outPath);
    ASSERT_EQ(written.size(), 16 + payload + moov->size);
    // checkBoxTree returns 0 for a box whose size is wrong, so the lower bound also catches a walk
    // that stopped near the root.
    EXPECT_GT(movietree::checkBoxTree(written, 16 + payload, moov->size, ""), 20);
    const Bytes moovBytes(written.begin() + static_cast<std::ptrdiff_t>(16 + payload), written.end());
    // The rebuilt atom must also pass the parser that read the original, and its reparsed tables
    // must agree on the sample counts.
    auto again = Moov::initMOOVWithData(moovBytes, moovBytes.size());
    ASSERT_TRUE(again);
    movietree::expectConsistentTables(*again);

    const auto original = vr::test::probeMedia(refPath);
    const auto repaired = vr::test::probeMedia(outPath);
    ASSERT_TRUE(repaired.opened);
    EXPECT_TRUE(repaired.decodesCleanly) << repaired.decodeErrors;
    // Frame counts must match exactly, while the durations may differ by 0.05 seconds.
    EXPECT_EQ(repaired.videoFrames, original.videoFrames);
    EXPECT_NEAR(repaired.duration, original.duration, 0.05);
    EXPECT_EQ(repaired.videoCodec, original.videoCodec);
    EXPECT_EQ(repaired.audioCodec, original.audioCodec);
    EXPECT_EQ(repaired.streams, original.streams);
  }
}

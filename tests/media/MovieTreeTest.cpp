// The movie atom tree from inline boxes: the child scan, the strict 'stbl'
// rule and its propagation, the derived values and queries, the rebuild's
// arithmetic and tables, and the checked write-out.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "media/atoms/AtomCreationRequest.h"
#include "media/atoms/Moov.h"
#include "media/atoms/MovieCodes.h"
#include "media/atoms/RateMath.h"
#include "support/MediaCheck.h"
#include "tests/media/MovieTreeBoxes.h"

using namespace movietree;
using vr::be::fourcc;

namespace {

// A video sample table whose sizes add up, with optional extra children.
Bytes videoStbl(std::initializer_list<Bytes> extra = {}) {
  // Three samples in all four tables: one 'stts' run of 3, one chunk of 3 in 'stsc', three sizes
  // and a single offset. A change to one count has to be carried to the others. The extra boxes go
  // last, so the tests that patch bytes at the end of the table can find them there.
  return box("stbl", {stsdVideo("avc1"), stts(3, 512), stss({1}), stsc({{1, 3}}), stszTable({10, 20, 30}),
                      stco({100}), cat(extra)});
}

// With the defaults, 3 samples of 512 fill the media duration of 1,536, which is 0.12 seconds at
// 12,800 and gives 25 samples per second. A duration of 0 is passed where a test needs a track
// without a usable rate.
Bytes videoTrak(const Bytes& stbl, uint32_t timescale = 12800, uint32_t duration = 1536) {
  return trak({mdhd(timescale, duration), hdlr("vide"), box("minf", {vmhd(), dinf(), stbl})});
}

// `tables` holds the sample table's children after 'stsd', already joined with cat(), so each test
// picks its own set and order. The default ID of 2 keeps the track apart from a video track placed
// before it.
Bytes audioTrak(const Bytes& stsd, const Bytes& tables, uint32_t timescale, uint32_t duration,
                uint32_t trackID = 2) {
  return trak({mdhd(timescale, duration), hdlr("soun"), box("minf", {smhd(), dinf(), box("stbl", {stsd, tables})})},
              trackID);
}

// Gives null when the movie is rejected, so callers test the pointer before they use the tree.
std::shared_ptr<Moov> parse(const Bytes& moov) { return Moov::initMOOVWithData(moov, moov.size()); }

}  // namespace

// ---- Parse: the strict sample table rule ---------------------------------

TEST(MovieTreeParse, StrictSampleTableRuleRejectsTheWholeMovie) {
  struct Case {
    const char* name;
    Bytes stbl;
    bool accepted;
  };
  Bytes base = videoStbl();
  // The four zero bytes are too few for a box header. The size field at the front is rewritten to
  // cover them; otherwise they would lie outside the 'stbl' and test the scan of the enclosing
  // 'minf' instead.
  Bytes stray = base;
  stray.insert(stray.end(), {0, 0, 0, 0});  // ends 4 bytes after its last child
  vr::be::write32(stray.data(), static_cast<uint32_t>(stray.size()));
  // The 'free' box takes 16 bytes, 8 of header and 8 of payload, and is the last child, so its
  // size field starts 16 bytes before the end. A claimed size of 40 runs 24 bytes past the table.
  Bytes pastEnd = videoStbl({box("free", {zeros(8)})});
  vr::be::write32(pastEnd.data() + pastEnd.size() - 16, 40);  // the 'free' claims bytes it does not have
  // Known but unneeded children are skipped, while a child outside the accepted list rejects the
  // table even when it is well formed. A table with no children at all passes.
  const Case cases[] = {
      {"plain", base, true},
      {"with skipped sgpd, sbgp, free, cslg",
       videoStbl({box("sgpd", {zeros(10)}), box("sbgp", {zeros(12)}), box("free"), box("cslg", {zeros(24)})}),
       true},
      {"co64 instead of stco",
       box("stbl", {stsdVideo("avc1"), stts(3, 512), stsc({{1, 3}}), stszTable({10, 20, 30}), co64({1ull << 33})}),
       true},
      {"unlisted stps", videoStbl({box("stps", {u32(0), u32(1), u32(1)})}), false},
      {"unlisted subs", videoStbl({box("subs", {zeros(8)})}), false},
      {"unlisted stz2", videoStbl({box("stz2", {zeros(12)})}), false},
      {"4 stray bytes", stray, false},
      {"child runs past the end", pastEnd, false},
      {"empty stbl", box("stbl"), true},
  };
  // Each table is tried inside a movie and on its own. The first check shows that a rejected table
  // takes the track and the movie with it, the second that the 'stbl' scan itself made the
  // decision.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto moov = parse(box("moov", {mvhd(1000, 2000), videoTrak(c.stbl)}));
    EXPECT_EQ(moov != nullptr, c.accepted);
    auto stbl = Stbl::initSTBLWithBytes(c.stbl.data(), c.stbl.size());
    EXPECT_EQ(stbl != nullptr, c.accepted);
  }
  EXPECT_EQ(Stbl::initSTBLWithBytes(nullptr, 0), nullptr);
}

// Both box types end up in the same `stco` member with 64-bit entries, so readers of the table
// need not know which one the file had. The large offset is 2^32 + 16: a reader that kept only 32
// bits would return 16.
TEST(MovieTreeParse, ChunkOffsetsReadAtTheirWidth) {
  auto m32 = parse(box("moov", {mvhd(1000, 2000), videoTrak(videoStbl())}));
  ASSERT_TRUE(m32);
  auto stco32 = m32->tracks[0]->mdia->minf->stbl->stco;
  ASSERT_TRUE(stco32);
  EXPECT_EQ(stco32->chunkOffsetTable, std::vector<uint64_t>{100});

  Bytes stbl = box("stbl", {stsdVideo("avc1"), stts(3, 512), stsc({{1, 3}}), stszTable({10, 20, 30}),
                            co64({(1ull << 32) + 16})});
  auto m64 = parse(box("moov", {mvhd(1000, 2000), videoTrak(stbl)}));
  ASSERT_TRUE(m64);
  EXPECT_EQ(m64->tracks[0]->mdia->minf->stbl->stco->chunkOffsetTable, std::vector<uint64_t>{(1ull << 32) + 16});
}

// Each movie lacks one required part, and the loss of a part deep in the tree has to reach the top
// as a null movie. An otherwise usable movie header does not rescue a broken track.
TEST(MovieTreeParse, RejectedReferences) {
  struct Case {
    const char* name;
    Bytes moov;
  };
  const Case cases[] = {
      {"no movie header", box("moov", {videoTrak(videoStbl())})},
      {"track without tkhd first",
       box("moov", {mvhd(1000, 2000),
                    box("trak", {box("mdia", {mdhd(12800, 1536), hdlr("vide"),
                                              box("minf", {vmhd(), dinf(), videoStbl()})})})})},
      {"track without mdia", box("moov", {mvhd(1000, 2000), box("trak", {tkhd(1, 1000), box("udta")})})},
      {"media without minf", box("moov", {mvhd(1000, 2000), trak({mdhd(12800, 1536), hdlr("vide")})})},
      {"minf without stbl", box("moov", {mvhd(1000, 2000), trak({mdhd(12800, 1536), hdlr("vide"),
                                                                 box("minf", {vmhd(), dinf()})})})},
      {"16 bytes", box("moov", {zeros(8)})},
      {"nothing", Bytes{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse(c.moov), nullptr);
  }
}

// Odd sizes in every container: child sizes of 0 to 7, a fixed first child
// too short to be an atom or longer than its container, and sizes that claim
// more than the parent holds. Each parse reads from a heap copy of exactly
// its bytes (the sanitizer build sees any read past them) and gives what the
// size rules say.
TEST(MovieTreeParse, ShortAndOddSizesStayInsideTheirBytes) {
  auto exact = [](const Bytes& b) {
    auto copy = std::make_unique<uint8_t[]>(b.size());
    std::copy(b.begin(), b.end(), copy.get());
    return copy;
  };
  const Bytes stblBytes = videoStbl();
  const Bytes minfBytes = box("minf", {vmhd(), dinf(), stblBytes});
  const Bytes mdiaBytes = box("mdia", {mdhd(12800, 1536), hdlr("vide"), minfBytes});
  std::vector<uint64_t> sizes;
  for (uint64_t z = 0; z < 200; ++z) sizes.push_back(z);
  for (uint64_t z : {300u, 500u, 1000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) sizes.push_back(z);
  for (uint64_t z : sizes) {
    SCOPED_TRACE(z);
    const Bytes claimed = u32(static_cast<uint32_t>(z));
    // 'moov': after a usable track, a 'trak' header claiming z bytes with 12
    // bytes left. A size of 0, or one past the end, is stepped over; one that
    // fits is a track without its header, which makes the movie unusable.
    const Bytes moov = box("moov", {mvhd(1000, 2000), videoTrak(videoStbl()), claimed, code("trak"), zeros(4)});
    auto moovCopy = exact(moov);
    auto m = Moov::initMOOVWithData(std::span<const uint8_t>(moovCopy.get(), moov.size()), moov.size());
    if (z == 0 || z > 12) {
      ASSERT_TRUE(m);
      EXPECT_EQ(m->tracks.size(), 1u);
    } else {
      EXPECT_FALSE(m);
    }

    // 'trak': a 'tkhd' of z bytes in front of 84 bytes and the 'mdia'. The
    // track needs a header of at least 8 bytes that lies inside it and ends
    // before the 'mdia' starts.
    const Bytes trakBytes = box("trak", {claimed, code("tkhd"), zeros(84), mdiaBytes});
    auto trakCopy = exact(trakBytes);
    auto t = Trak::initTRAKWithBytes(trakCopy.get(), trakBytes.size());
    EXPECT_EQ(t != nullptr, z >= 8 && z <= 92);

    // 'mdia': an 'mdhd' of z bytes (32 is its own size) before 'hdlr' and
    // 'minf'. A header that fits is read from its z bytes and the scan goes
    // on behind it: the 'minf' (at offset 74) is found unless the header runs
    // over its start; a header longer than the atom gives no children.
    const Bytes mdiaOdd = box("mdia", {claimed, code("mdhd"), zeros(24), hdlr("vide"), minfBytes});
    auto mdiaCopy = exact(mdiaOdd);
    auto md = Mdia::initMDIAWithBytes(mdiaCopy.get(), mdiaOdd.size());
    EXPECT_EQ(md != nullptr, z + 8 <= 74) << mdiaOdd.size();
    if (md) {
      EXPECT_TRUE(md->mdhd);
    }

    // 'minf': a 'vmhd' of z bytes (20 is its own size) before 'dinf' and
    // 'stbl'. Size 0, or one past the end, is no media header: the scan
    // starts at 8 and finds both. One that fits makes a video media header
    // and the scan goes on behind it, finding the 'stbl' (at offset 64)
    // unless the header runs over its start.
    const Bytes minfOdd = box("minf", {claimed, code("vmhd"), zeros(12), dinf(), stblBytes});
    auto minfCopy = exact(minfOdd);
    auto mi = Minf::initMINFWithBytes(minfCopy.get(), minfOdd.size());
    const bool header = z != 0 && z + 8 <= minfOdd.size();
    EXPECT_EQ(mi != nullptr, !header || z + 8 <= 64) << minfOdd.size();
    if (mi) {
      EXPECT_EQ(mi->minfMediaType, header ? vr::kTrackTypeVideo : 0u);
    }

    // 'stbl': a trailing 'free' header claiming z bytes. Only a size that
    // accounts for exactly its 8 bytes keeps the strict size rule.
    const Bytes stblOdd = box("stbl", {stsdVideo("avc1"), stts(3, 512), stsc({{1, 3}}), stszTable({10, 20, 30}),
                                       stco({100}), claimed, code("free")});
    auto stblCopy = exact(stblOdd);
    auto st = Stbl::initSTBLWithBytes(stblCopy.get(), stblOdd.size());
    EXPECT_EQ(st != nullptr, z == 8);
  }
}

// ---- Parse: derived values and queries -----------------------------------

TEST(MovieTreeQueries, TrackKindsRatesAndSampleSkip) {
  // The handler subtype 'tmcd' is neither video nor audio, and the media header is a 'gmhd'
  // instead of a 'vmhd' or 'smhd'. The track still parses, even without an 'stsd', and is classed
  // as other.
  Bytes timecode = trak({mdhd(2500, 100), box("hdlr", {u32(0), code("mhlr"), code("tmcd"), zeros(14)}),
                         box("minf", {box("gmhd", {zeros(8)}), dinf(),
                                      box("stbl", {stts(1, 100), stsc({{1, 1}}), stszConstant(4, 1), stco({0})})})},
                        3);
  Bytes sowt = audioTrak(stsdAudio("sowt"), cat({stts(88200, 1), stsc({{1, 1024}}), stszConstant(4, 88200), stco({0})}),
                         44100, 88200, 4);
  // 48,000 × 1,000 ÷ 1,024,000 = 46.875 AAC frames per second.
  Bytes aac = audioTrak(stsdAudio("mp4a"),
                        cat({stts(1000, 1024), stsc({{1, 1000}}), stszConstant(300, 1000), stco({0})}), 48000,
                        1024000);
  // The order matters. The AAC track comes before 'sowt', so it answers the audio queries, and the
  // last two tracks sit at the positions that count towards the sample skip.
  auto moov = parse(box("moov", {mvhd(600, 1200), videoTrak(videoStbl(), 12800, 1536), aac, timecode, sowt}));
  ASSERT_TRUE(moov);
  ASSERT_EQ(moov->tracks.size(), 4u);
  EXPECT_EQ(moov->tracks[0]->trackType, vr::kTrackTypeVideo);
  EXPECT_EQ(moov->tracks[1]->trackType, vr::kTrackTypeAudio);
  EXPECT_EQ(moov->tracks[2]->trackType, vr::kTrackTypeOther);
  EXPECT_EQ(moov->tracks[2]->mdia->minf->minfMediaType, vr::kTrackTypeOther);

  EXPECT_EQ(moov->getVideoCodecFormat(), vr::kVideoCodecH264);
  EXPECT_EQ(moov->getAudioCodecFormat(), vr::kCodecMP4A);
  EXPECT_DOUBLE_EQ(moov->videoTrackFPS(), 25.0);  // 12,800 ÷ 1,536 × 3
  EXPECT_DOUBLE_EQ(moov->audioTrackFPS(), 46.875);
  EXPECT_EQ(moov->videoTrackTimeScale(), 12800u);
  EXPECT_EQ(moov->audioTrackTimeScale(), 48000u);
  // This is the duration from 'mvhd' in movie units, 1,200 at 600 per second. It is not derived
  // from the tracks, which have other lengths.
  EXPECT_EQ(moov->duration(), 1200u);
  EXPECT_EQ(moov->tracks[0]->oneSampleDuration, 512u);
  EXPECT_EQ(moov->tracks[0]->sampleCount, 3u);
  EXPECT_TRUE(std::holds_alternative<std::shared_ptr<VideoSampleDescriptionEntery>>(
      moov->getTrackDecoderWith(vr::kTrackTypeVideo)));
  EXPECT_TRUE(std::holds_alternative<std::shared_ptr<AudioSampleDescriptionEntery>>(
      moov->getTrackDecoderWith(vr::kTrackTypeAudio)));
  // No track has type 7, so the variant holds its empty alternative. Callers have to check which
  // alternative is present before they take a descriptor out.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(moov->getTrackDecoderWith(7)));
  // No VPS for 'avc1'; no AudioSpecificConfig without an 'esds'.
  EXPECT_EQ(moov->VPS(), nullptr);
  EXPECT_TRUE(moov->decodeSpecificInfo().empty());
  // The third and later tracks: timecode 4 × 1 plus 'sowt' 4 × 1,024.
  EXPECT_EQ(moov->getSampleSkip(), 4u + 4096u);
}

TEST(MovieTreeQueries, HandlerDecidesAndTheFirstTrackOfAKindAnswers) {
  // A 'soun' handler makes an audio track even behind a 'vmhd'.
  Bytes odd = trak({mdhd(44100, 44100), hdlr("soun"),
                    box("minf", {vmhd(), dinf(),
                                 box("stbl", {stsdAudio("twos"), stts(44100, 1), stsc({{1, 4410}}),
                                              stszConstant(1, 44100), stco({0})})})},
                   2);
  // This track differs from the first video track in codec, time scale and sample sizes, so a
  // query that answered from the wrong track would show up in the values below.
  Bytes second = videoTrak(box("stbl", {stsdVideo("hvc1"), stts(10, 100), stsc({{1, 10}}),
                                        stszConstant(5, 10), stco({0})}),
                           1000, 1000);
  auto moov = parse(box("moov", {mvhd(1000, 2000), videoTrak(videoStbl()), odd, second}));
  ASSERT_TRUE(moov);
  EXPECT_EQ(moov->tracks[1]->trackType, vr::kTrackTypeAudio);
  EXPECT_EQ(moov->getAudioCodecFormat(), vr::kCodecTWOS);
  EXPECT_EQ(moov->getVideoCodecFormat(), vr::kVideoCodecH264);  // the first video track, not the 'hvc1'
  // The skip is sample size times samples per chunk, 5 × 10 = 50. It goes by the track's position
  // and not its kind: this is a video track, and it counts because two tracks precede it.
  EXPECT_EQ(moov->getSampleSkip(), 5u * 10u);  // only the third track counts
  // With only two tracks there is nothing interleaved beyond the main pair, so the skip is 0.
  auto twoTracks = parse(box("moov", {mvhd(1000, 2000), videoTrak(videoStbl()), odd}));
  ASSERT_TRUE(twoTracks);
  EXPECT_EQ(twoTracks->getSampleSkip(), 0u);
}

// Questions about the reference that a repair does not ask: one sample's
// duration per kind, the audio sample sizes, the mean AAC frame duration and
// each track's media time scale.
TEST(MovieTreeQueries, ReferenceDurationsSizesAndTimeScales) {
  // 'mp4a': three frames of 100, 300 and 200 bytes over 3,000 units (a mean
  // of 1,000 although the table says 1,024: the last frame is cut short).
  Bytes aac = audioTrak(stsdAudio("mp4a"), cat({stts(3, 1024), stsc({{1, 3}}), stszTable({100, 300, 200}), stco({0})}),
                        48000, 3000);
  auto moov = parse(box("moov", {mvhd(600, 1200), videoTrak(videoStbl(), 12800, 1536), aac}));
  ASSERT_TRUE(moov);
  EXPECT_EQ(moov->getOneSampleDurationOfTackType(vr::kTrackTypeVideo), 512u);
  EXPECT_EQ(moov->getOneSampleDurationOfTackType(vr::kTrackTypeAudio), 1024u);
  EXPECT_EQ(moov->getOneSampleDurationOfTackType(vr::kTrackTypeOther), 0u);
  EXPECT_EQ(moov->getAverageAudioSize(), 200u);
  EXPECT_EQ(moov->getMaxAudioSize(), 300u);
  EXPECT_DOUBLE_EQ(moov->aacSampleMean(), 1000.0);
  EXPECT_EQ(moov->tracks[0]->getTimeScale(), 12800u);
  EXPECT_EQ(moov->tracks[1]->getTimeScale(), 48000u);
  EXPECT_EQ(moov->tracks[1]->mdia->getTimeScale(), 48000u);
  EXPECT_EQ(Mdia().getTimeScale(), 0u);
  EXPECT_EQ(Trak().getTimeScale(), 0u);

  // The mean is rounded down; constant-size PCM answers its one size and has
  // no AAC frames; a movie without audio answers 0.
  Bytes odd = audioTrak(stsdAudio("mp4a"), cat({stts(2, 1024), stsc({{1, 2}}), stszTable({100, 101}), stco({0})}),
                        48000, 2048);
  Bytes sowt = audioTrak(stsdAudio("sowt"), cat({stts(88200, 1), stsc({{1, 1024}}), stszConstant(4, 88200), stco({0})}),
                         44100, 88200);
  struct Case {
    const char* what;
    Bytes audio;
    uint32_t average, max;
    double mean;
  } cases[] = {
      {"mean rounded down", odd, 100, 101, 1024.0},
      {"constant-size PCM", sowt, 4, 4, 0.0},
      {"no audio", Bytes{}, 0, 0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto m = parse(box("moov", {mvhd(600, 1200), videoTrak(videoStbl()), c.audio}));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->getAverageAudioSize(), c.average);
    EXPECT_EQ(m->getMaxAudioSize(), c.max);
    EXPECT_DOUBLE_EQ(m->aacSampleMean(), c.mean);
  }
}

// The sample table builder: its bytes are a table the parser accepts (the
// children account for its whole size) and reads back to the same children.
TEST(MovieTreeQueries, SampleTableFromItsChildren) {
  const Bytes sd = stsdVideo("avc1");
  auto stsd = Stsd::initSTSDWithBytes(sd.data(), sd.size());
  const Bytes readTable = stts(3, 512);
  auto parsedStts = Stts::initSTTSWithBytes(readTable.data(), readTable.size());
  ASSERT_TRUE(parsedStts->writeableData.empty());
  auto stsc = Stsc::initSTSCWithSampleToChunkTable({SampleToChunkEntery::initWithFirstChunk(1, 3, 1)});
  auto stsz = Stsz::initSTSZWithSampleSizeTable({10, 20, 30});
  auto stco = Stco::initWithChunkOffsetTable({4096});
  auto s = Stbl::initSTBLWithStsd(stsd, parsedStts, stsc, stsz, stco);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->stsd, stsd);
  EXPECT_EQ(s->stts, parsedStts);
  EXPECT_EQ(s->size, s->writeableData.size());
  EXPECT_EQ(s->size, 8 + sd.size() + readTable.size() + stsc->size + stsz->size + stco->size);
  EXPECT_EQ(Bytes(s->writeableData.begin() + 8, s->writeableData.begin() + 8 + sd.size()), sd);

  auto back = Stbl::initSTBLWithBytes(s->writeableData.data(), s->writeableData.size());
  ASSERT_TRUE(back);
  ASSERT_TRUE(back->stsd && back->stts && back->stsc && back->stsz && back->stco);
  EXPECT_EQ(back->stsd->codecFormat, vr::kCodecAVC1);
  EXPECT_EQ(back->stts->getOneSampleDuration(), 512u);
  EXPECT_EQ(back->stsz->SampleSizeTable, (std::vector<uint32_t>{10, 20, 30}));
  EXPECT_EQ(back->stco->chunkOffsetTable, (std::vector<uint64_t>{4096}));
  EXPECT_EQ(back->getSamplePerChunk(), 3u);

  // Absent children are left out.
  auto bare = Stbl::initSTBLWithStsd(stsd, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(bare->writeableData, box("stbl", {sd}));
}

TEST(MovieTreeQueries, PcmRateIsAWholeNumberAndZeroDurationsGiveNoRate) {
  // 'sowt': 44,100 ÷ 88,201 × 96,000 = 47,999.45...: cut to 47,999.
  Bytes sowt = audioTrak(stsdAudio("sowt"), cat({stts(96000, 1), stsc({{1, 96000}}), stszConstant(4, 96000), stco({0})}),
                         44100, 88201);
  auto moov = parse(box("moov", {mvhd(1000, 2000), videoTrak(videoStbl(), 12800, 0), sowt}));
  ASSERT_TRUE(moov);
  // An exact comparison is right here: the rate is cut to a whole number, and a double holds that
  // without rounding error.
  EXPECT_EQ(moov->audioTrackFPS(), 47999.0);
  // A media duration of 0 has no finite rate: 0, not infinity.
  EXPECT_EQ(moov->videoTrackFPS(), 0.0);
  // Codec queries read the sample descriptions and do not depend on the rate, so they still answer
  // for a track whose rate is 0.
  EXPECT_EQ(moov->getAudioCodecFormat(), vr::kCodecSOWT);
  EXPECT_EQ(moov->getVideoCodecFormat(), vr::kVideoCodecH264);
  EXPECT_EQ(moov->tracks[1]->getSamplePerChunk(), 96000u);
  EXPECT_EQ(moov->tracks[1]->getSampleSize(), 4u);
}

// ---- Rebuild --------------------------------------------------------------

namespace {

// Builds the input of one rebuilt track. A request left at its defaults stands for a kind that is
// not wanted. `fps` is in samples per second for audio too, and the offsets are 64-bit.
AtomCreationRequest request(uint64_t type, std::vector<SampleToChunkEntery> stsc, std::vector<uint64_t> stco,
                            std::vector<uint32_t> stsz, uint32_t timeScale, double fps) {
  AtomCreationRequest q;
  q.requestType = type;
  q.stscEntries = std::move(stsc);
  q.stcoEntries = std::move(stco);
  q.stszEntries = std::move(stsz);
  q.timeScale = timeScale;
  q.FPS = fps;
  return q;
}

// Writes the movie atom behind `prefix` bytes of a scratch file and reads
// the whole file back.
Bytes writeAndRead(const Moov& moov, const std::string& name, size_t prefix = 0) {
  const std::string path = vr::test::scratchDir("MovieTreeRebuild") + "/" + name;
  {
    // The temporary stream is closed at the end of the statement, so the prefix is on file before
    // the descriptor below is opened. Truncation removes what an earlier run left.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(prefix, 'x');
  }
  // Without O_APPEND the descriptor starts at offset 0. The prefix survives only if the writer
  // itself moves to the end of the file, which callers check by comparing those first bytes.
  int fd = ::open(path.c_str(), O_WRONLY);
  // These are EXPECT checks because a fatal ASSERT returns without a value and so cannot be used
  // in a function that returns bytes.
  EXPECT_GE(fd, 0);
  EXPECT_TRUE(moov.writeToFileHandle(fd));
  ::close(fd);
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// An NTSC-rate reference: a video track with media time scale 30,000 at
// 29.97 samples per second, movie time scale 600.
Bytes ntscReference(std::initializer_list<Bytes> extraTables) {
  // 30,000 ÷ 3,000,000 × 2,997 = 29.97.
  std::vector<uint32_t> sizes(2997, 1);
  // The sample durations add up to 2,997 × 1,001 = 2,999,997, just short of the media duration.
  // The rate is taken from the media header and the sample count, so it comes out at 29.97 and not
  // at 30,000 ÷ 1,001.
  Bytes stbl = box("stbl", {stsdVideo("avc1"), stts(2997, 1001), stsc({{1, 2997}}), stszTable(sizes),
                            stco({0}), cat(extraTables)});
  // Both headers describe 100 seconds: 60,000 at 600 per second and 3,000,000 at 30,000.
  return box("moov", {mvhd(600, 60000), videoTrak(stbl, 30000, 3000000)});
}

// A run lasts until the next entry's first chunk. With one entry that starts at chunk 1, every
// chunk has the same number of samples, however many offsets the request lists.
std::vector<SampleToChunkEntery> oneRun(uint32_t samplesPerChunk) {
  return {SampleToChunkEntery::initWithFirstChunk(1, samplesPerChunk, 1)};
}

}  // namespace

TEST(MovieTreeRebuild, NtscRateDurationsOf300Frames) {
  auto ref = parse(ntscReference({stss({1, 31, 61}), ctts({{1, 1001}, {1, 0}})}));
  ASSERT_TRUE(ref);
  ASSERT_NEAR(ref->videoTrackFPS(), 29.97, 1e-9);
  auto v = request(vr::kRequestTypeVideo, oneRun(300), {16}, std::vector<uint32_t>(300, 7), 30000,
                   ref->videoTrackFPS());
  auto a = request(vr::kRequestTypeAudio, {}, {}, {}, 0, 0);
  auto m = ref->createMoovWithVideoRequest(v, a);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->tracks.size(), 1u);
  const auto& t = m->tracks[0];
  EXPECT_EQ(m->mvhd, ref->mvhd);  // shared
  EXPECT_EQ(t->tkhd, ref->tracks[0]->tkhd);
  EXPECT_EQ(ref->mvhd->duration(), 6006u);
  EXPECT_EQ(t->tkhd->duration(), 6006u);
  EXPECT_EQ(t->trackDuration, 6006u);
  EXPECT_EQ(t->mdia->mdhd->duration, 300300u);
  EXPECT_EQ(t->mdia->mdhd->timescale, 30000u);
  EXPECT_EQ(t->oneSampleDuration, 1001u);
  EXPECT_EQ(t->sampleCount, 300u);
  ASSERT_TRUE(t->edts && t->edts->elst);
  ASSERT_EQ(t->edts->elst->editListTable.size(), 1u);
  EXPECT_EQ(t->edts->elst->editListTable[0].trackDuration, 6006u);
  // Nothing is known of the samples' order or sync pictures: no composition
  // offsets (the edit starts at 0) and a sync table that claims no sample,
  // never the reference's table or spacing.
  EXPECT_EQ(t->edts->elst->editListTable[0].mediaTime, 0u);
  auto stbl = t->mdia->minf->stbl;
  ASSERT_TRUE(stbl->stss);
  EXPECT_TRUE(stbl->stss->syncSampleTable.empty());
  EXPECT_EQ(stbl->ctts, nullptr);
  EXPECT_EQ(stbl->stco->type, fourcc("co64"));
}

TEST(MovieTreeRebuild, LongVideoHasNoThirtyTwoBitWrap) {
  // 60,000 samples at media time scale 90,000 and 25 per second: the
  // product 5,400,000,000 is divided by the rate, not wrapped first.
  std::vector<uint32_t> sizes(2500, 1);
  // 2,500 samples of 3,600 fill 9,000,000 media units, or 100 seconds at 90,000, so the reference
  // runs at 25 per second like the request.
  Bytes stbl = box("stbl", {stsdVideo("avc1"), stts(2500, 3600), stsc({{1, 2500}}), stszTable(sizes), stco({0})});
  auto ref = parse(box("moov", {mvhd(1000, 100000), videoTrak(stbl, 90000, 9000000)}));
  ASSERT_TRUE(ref);
  auto v = request(vr::kRequestTypeVideo, oneRun(60000), {16}, std::vector<uint32_t>(60000, 1), 90000, 25);
  // A default request in the second place means no audio track.
  auto m = ref->createMoovWithVideoRequest(v, AtomCreationRequest{});
  ASSERT_TRUE(m);
  // 5,400,000,000 ÷ 25 = 216,000,000, which fits in 32 bits although the product does not. Had the
  // product wrapped first, the result would have been 1,105,032,704 ÷ 25, about 44,201,308.
  EXPECT_EQ(m->tracks[0]->mdia->mdhd->duration, 216000000u);
  EXPECT_EQ(ref->mvhd->duration(), 2400000u);
  EXPECT_EQ(m->tracks[0]->oneSampleDuration, 3600u);
}

// Composition offsets and sync samples come from what the request says of
// the samples found; the reference's tables count other samples and are
// never written.
TEST(MovieTreeRebuild, VideoExtrasComeFromTheSamplesNotTheReference) {
  using Numbers = std::optional<std::vector<uint32_t>>;
  std::vector<uint32_t> ownOrder(300, 1);
  ownOrder[0] = 2;  // the first sample is presented two samples late
  std::vector<uint32_t> allSync(300);
  for (uint32_t i = 0; i < 300; ++i) allSync[i] = i + 1;
  struct Case {
    const char* name;
    Bytes extra;
    Numbers sync;
    Numbers offsets;
    std::optional<std::vector<uint32_t>> stss;  // none: no table
    bool ctts;
    uint32_t editMediaTime;  // the first written composition offset, else 0
  };
  const Case cases[] = {
      {"reference stss, nothing known", stss({1, 31, 61}), std::nullopt, std::nullopt, std::vector<uint32_t>{}, false, 0},
      {"reference two-entry ctts, nothing known", ctts({{1, 2002}, {2996, 1001}}), std::nullopt, std::nullopt,
       std::nullopt, false, 0},
      {"reference stss, two sync pictures found", stss({1, 31, 61}), std::vector<uint32_t>{1, 151}, std::nullopt,
       std::vector<uint32_t>{1, 151}, false, 0},
      {"no reference stss, two sync pictures found", ctts({{2997, 1001}}), std::vector<uint32_t>{1, 151},
       std::nullopt, std::vector<uint32_t>{1, 151}, false, 0},
      {"every sample a sync picture", stss({1, 31, 61}), allSync, std::nullopt, std::nullopt, false, 0},
      {"numbers out of order", stss({1, 31}), std::vector<uint32_t>{151, 1}, std::nullopt, std::vector<uint32_t>{},
       false, 0},
      {"number past the samples", stss({1, 31}), std::vector<uint32_t>{1, 301}, std::nullopt,
       std::vector<uint32_t>{}, false, 0},
      {"the samples' own order", ctts({{1, 2002}, {2996, 1001}}), std::vector<uint32_t>{1}, ownOrder,
       std::vector<uint32_t>{1}, true, 2002},
      {"an order of the wrong length", ctts({{1, 2002}, {2996, 1001}}), std::vector<uint32_t>{1},
       std::vector<uint32_t>(299, 1), std::vector<uint32_t>{1}, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ref = parse(ntscReference({c.extra}));
    ASSERT_TRUE(ref);
    auto v = request(vr::kRequestTypeVideo, oneRun(300), {16}, std::vector<uint32_t>(300, 7), 30000, 29.97);
    v.syncSamples = c.sync;
    v.compositionOffsetsInSamples = c.offsets;
    auto m = ref->createMoovWithVideoRequest(v, AtomCreationRequest{});
    ASSERT_TRUE(m);
    auto stbl = m->tracks[0]->mdia->minf->stbl;
    ASSERT_EQ(stbl->stss != nullptr, c.stss.has_value());
    if (c.stss) {
      EXPECT_EQ(stbl->stss->syncSampleTable, *c.stss);
    }
    EXPECT_EQ(stbl->ctts != nullptr, c.ctts);
    if (stbl->ctts) {
      EXPECT_NE(stbl->ctts, ref->tracks[0]->mdia->minf->stbl->ctts);
      ASSERT_FALSE(stbl->ctts->compositionOffsetTable.empty());
      EXPECT_EQ(stbl->ctts->compositionOffsetTable.front().compositionOffset, 2002u);
    }
    ASSERT_TRUE(m->tracks[0]->edts && m->tracks[0]->edts->elst);
    EXPECT_EQ(m->tracks[0]->edts->elst->editListTable.at(0).mediaTime, c.editMediaTime);
  }
}

// The reference's sample dependencies describe its own samples: they are
// not repeated over the samples found, whose sync table may differ.
TEST(MovieTreeRebuild, SampleDependenciesOfTheReferenceAreLeftOut) {
  auto ref = parse(ntscReference({stss({1, 3}), box("sdtp", {u32(0), u8(0x20), u8(0x10), u8(0x18)})}));
  ASSERT_TRUE(ref);
  ASSERT_TRUE(ref->tracks[0]->mdia->minf->stbl->sdtp);
  auto v = request(vr::kRequestTypeVideo, oneRun(5), {16}, std::vector<uint32_t>(5, 7), 30000, 29.97);
  v.syncSamples = std::vector<uint32_t>{1, 5};
  auto m = ref->createMoovWithVideoRequest(v, AtomCreationRequest{});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->tracks[0]->mdia->minf->stbl->sdtp, nullptr);
  EXPECT_EQ(m->tracks[0]->mdia->minf->stbl->stss->syncSampleTable, (std::vector<uint32_t>{1, 5}));
}

// The audio track lasts exactly what its time-to-sample table gives: a
// reference whose mean frame rate is not its frame duration (priming, a short
// last frame) changes neither its media nor its track duration.
TEST(MovieTreeRebuild, AudioDurationsAreTheSumOfItsTimeToSampleTable) {
  struct Case {
    const char* what;
    Bytes stsd, tables;
    uint32_t mediaDuration;  // of the reference's audio track
    std::vector<SampleToChunkEntery> runs;
    std::vector<uint32_t> sizes;
  } cases[] = {
      {"mp4a with a shorter media duration", stsdAudio("mp4a"),
       cat({stts(10, 1024), stsc({{1, 10}}), stszConstant(9, 10), stco({0})}), 9000, oneRun(431),
       std::vector<uint32_t>(431, 9)},
      {"sowt", stsdAudio("sowt"), cat({stts(44100, 1), stsc({{1, 4410}}), stszConstant(4, 44100), stco({0})}), 44099,
       oneRun(4410), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = parse(box("moov", {mvhd(600, 2000), videoTrak(videoStbl()), audioTrak(c.stsd, c.tables, 44100, c.mediaDuration)}));
    ASSERT_TRUE(r);
    auto v = request(vr::kRequestTypeVideo, oneRun(3), {16}, {10, 20, 30}, 12800, 25);
    auto a = request(vr::kRequestTypeAudio, c.runs, {100}, c.sizes, 44100, r->audioTrackFPS());
    auto m = r->createMoovWithVideoRequest(v, a);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->tracks.size(), 2u);
    const auto& t = m->tracks[1];
    uint64_t sum = 0;
    for (const auto& e : t->mdia->minf->stbl->stts->entries) sum += uint64_t{e.sampleCount} * e.sampleDuration;
    ASSERT_GT(sum, 0u);
    EXPECT_EQ(t->mdia->mdhd->duration, sum);
    // The track duration is the same time at the movie's 600 per second.
    EXPECT_EQ(t->tkhd->duration(), static_cast<uint64_t>(std::llround(double(sum) * 600 / 44100)));
  }
}

TEST(MovieTreeRebuild, PcmSampleCountsAndTimeToSample) {
  // Chunks of 1,024, 1,024, 512, 512 samples: the count is the sum over the
  // chunks (3,072), not 4 chunks times the first entry (4,096).
  const std::vector<SampleToChunkEntery> runs = {SampleToChunkEntery::initWithFirstChunk(1, 1024, 1),
                                                 SampleToChunkEntery::initWithFirstChunk(3, 512, 1)};
  // `refStsc` is the table in the parsed reference and `requestStsc` the one in the request. Each
  // case fills the one its format uses so that four chunks hold 3,072 samples.
  struct Case {
    const char* format;
    Bytes refStsc;
    std::vector<SampleToChunkEntery> requestStsc;
    uint32_t expectedCount;
  };
  // For 'sowt' the request's runs decide, and the reference's 4,410 must not show up in the count.
  // For 'twos' an empty request table is valid, since the reference supplies the runs.
  const Case cases[] = {
      {"sowt", stsc({{1, 4410}}), runs, 3072},
      {"twos", stsc({{1, 1024}, {3, 512}}), {}, 3072},  // the reference's own table is written
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    Bytes stsd = std::string(c.format) == "sowt" ? stsdAudio("sowt") : stsdAudio("twos");
    Bytes ref = box("moov", {mvhd(1000, 2000), videoTrak(videoStbl()),
                             audioTrak(stsd, cat({stts(44100, 1), c.refStsc, stszConstant(4, 44100), stco({0})}),
                                       44100, 44100)});
    auto r = parse(ref);
    ASSERT_TRUE(r);
    auto v = request(vr::kRequestTypeVideo, oneRun(3), {16}, {10, 20, 30}, 12800, 25);
    // The four offsets set the number of chunks, and so how far the last run reaches: chunks 1 and
    // 2 hold 1,024 each, chunks 3 and 4 hold 512 each. No sizes are passed, because the PCM count
    // does not come from them.
    auto a = request(vr::kRequestTypeAudio, c.requestStsc, {100, 200, 300, 400}, {}, 44100, r->audioTrackFPS());
    auto m = r->createMoovWithVideoRequest(v, a);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->tracks.size(), 2u);
    auto stbl = m->tracks[1]->mdia->minf->stbl;
    ASSERT_TRUE(stbl->stsz);
    EXPECT_EQ(stbl->stsz->numberOfEntries, c.expectedCount);
    // The rebuilt table gives a constant size of 1, not the reference's 4. With a constant size no
    // list of entries follows, so the box is 20 bytes: 8 of header, then version and flags, sample
    // size and count at 4 bytes each.
    EXPECT_EQ(stbl->stsz->sampleSize, 1u);
    EXPECT_EQ(stbl->stsz->size, 20u);
    EXPECT_EQ(stbl->stts->entries.at(0).sampleCount, c.expectedCount);
    EXPECT_EQ(stbl->stts->entries.at(0).sampleDuration, 1u);  // 44,100 ÷ 44,100
    if (std::string(c.format) == "twos") {
      // The pointers are equal: the rebuilt track uses the reference's table object itself, not a
      // copy of it.
      EXPECT_EQ(stbl->stsc, r->tracks[1]->mdia->minf->stbl->stsc);
    }
    EXPECT_EQ(m->tracks[1]->edts, nullptr);  // audio tracks get no edit list
    EXPECT_EQ(stbl->stss, nullptr);
  }
}

TEST(MovieTreeRebuild, RequestsWithoutSamplesGiveNoTrack) {
  Bytes ref = box("moov", {mvhd(1000, 2000), videoTrak(videoStbl()),
                           audioTrak(stsdAudio("sowt"), cat({stts(44100, 1), stsc({{1, 4410}}), stszConstant(4, 44100), stco({0})}),
                                     44100, 44100)});
  auto r = parse(ref);
  ASSERT_TRUE(r);
  auto v = request(vr::kRequestTypeVideo, oneRun(3), {16}, {10, 20, 30}, 12800, 25);
  // 'sowt' without sample-to-chunk entries: the movie has the video only.
  auto a = request(vr::kRequestTypeAudio, {}, {100}, {}, 44100, 44100);
  // A request that yields no samples drops its own track and leaves the rest of the movie intact.
  // It is not an error for the whole rebuild.
  auto m = r->createMoovWithVideoRequest(v, a);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->tracks.size(), 1u);
  EXPECT_EQ(m->tracks[0]->trackType, vr::kTrackTypeVideo);
  // Nothing at all: no movie.
  EXPECT_EQ(r->createMoovWithVideoRequest(AtomCreationRequest{}, AtomCreationRequest{}), nullptr);
  // A movie of audio only still gets a movie duration.
  auto audioOnly = r->createMoovWithVideoRequest(
      AtomCreationRequest{}, request(vr::kRequestTypeAudio, oneRun(44100), {100}, {}, 44100, 44100));
  ASSERT_TRUE(audioOnly);
  // 44,100 samples at 44,100 per second last one second, 1,000 in movie units. The first rebuild
  // in this test used the same header for its video, so this also shows that a later rebuild
  // replaces the earlier duration.
  EXPECT_EQ(r->mvhd->duration(), 1000u);
  EXPECT_FALSE(r->mvhd->writeableData.empty());
}

// Rates of 0 give the default sample durations: 1 for video, 1,024 for
// audio. The audio references state no frame duration of their own (an
// 'mp4a' track without 'stts', and PCM), so the 1,024 is the default's.
TEST(MovieTreeRebuild, ZeroRatesGiveDefaultsNotUndefinedConversions) {
  struct Case {
    const char* what;
    Bytes audio;
  } cases[] = {
      {"mp4a without stts", audioTrak(stsdAudio("mp4a"), cat({stsc({{1, 10}}), stszConstant(9, 10), stco({0})}), 44100, 0)},
      {"mp4a whose stts says 0", audioTrak(stsdAudio("mp4a"), cat({stts(10, 0), stsc({{1, 10}}), stszConstant(9, 10), stco({0})}),
                                           44100, 0)},
      {"sowt", audioTrak(stsdAudio("sowt"), cat({stts(10, 1), stsc({{1, 10}}), stszConstant(1, 10), stco({0})}), 44100, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = parse(box("moov", {mvhd(1000, 2000), videoTrak(videoStbl(), 12800, 0), c.audio}));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->videoTrackFPS(), 0.0);
    ASSERT_EQ(r->audioTrackFPS(), 0.0);
    // Video: 12,800 ÷ 100,000 is below 1: 1. Audio at rate 0: 1,024.
    auto v = request(vr::kRequestTypeVideo, oneRun(3), {16}, {10, 20, 30}, 12800, 100000);
    auto a = request(vr::kRequestTypeAudio, oneRun(2), {100}, {9, 9}, 44100, 0);
    auto m = r->createMoovWithVideoRequest(v, a);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->tracks.size(), 2u);
    EXPECT_EQ(m->tracks[0]->mdia->minf->stbl->stts->entries.at(0).sampleDuration, 1u);
    EXPECT_EQ(m->tracks[1]->mdia->minf->stbl->stts->entries.at(0).sampleDuration, 1024u);
    // The reference rates are 0: no video duration rather than an undefined
    // one; the audio lasts what its table gives (2 x 1,024 at 44,100, 46 ms).
    EXPECT_EQ(r->mvhd->duration(), 0u);
    EXPECT_EQ(m->tracks[0]->mdia->mdhd->duration, 0u);
    EXPECT_EQ(m->tracks[1]->mdia->mdhd->duration, 2048u);
    EXPECT_EQ(m->tracks[1]->tkhd->duration(), 46u);
  }
}

TEST(MovieTreeRebuild, OnlyTheFirstTrackOfEachKindIsRebuilt) {
  Bytes timecode = trak({mdhd(2500, 100), box("hdlr", {u32(0), code("mhlr"), code("tmcd"), zeros(14)}),
                         box("minf", {box("gmhd", {zeros(8)}), dinf(),
                                      box("stbl", {stsdVideo("avc1"), stts(1, 100), stsc({{1, 1}}), stszConstant(4, 1), stco({0})})})},
                        3);
  Bytes aac = audioTrak(stsdAudio("mp4a"), cat({stts(10, 1024), stsc({{1, 10}}), stszConstant(9, 10), stco({0})}),
                        44100, 10240, 2);
  // The timecode track carries an 'avc1' description, yet its handler keeps it from counting as
  // video. The last two tracks repeat the first two with the same bytes.
  auto r = parse(box("moov", {mvhd(1000, 2000), videoTrak(videoStbl()), aac, timecode, videoTrak(videoStbl()), aac}));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->tracks.size(), 5u);
  auto v = request(vr::kRequestTypeVideo, oneRun(3), {16}, {10, 20, 30}, 12800, 25);
  auto a = request(vr::kRequestTypeAudio, oneRun(2), {100}, {9, 9}, 44100, r->audioTrackFPS());
  auto m = r->createMoovWithVideoRequest(v, a);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->tracks.size(), 2u);
  // Comparing pointers is what tells the tracks apart, because the repeated ones have equal
  // contents. The shared 'tkhd' shows which track each rebuilt one came from.
  EXPECT_EQ(m->tracks[0]->tkhd, r->tracks[0]->tkhd);
  EXPECT_EQ(m->tracks[1]->tkhd, r->tracks[1]->tkhd);
}

TEST(MovieTreeRebuild, WrittenMovieKeepsTheSizeInvariantAndReparses) {
  auto r = parse(ntscReference({stss({1, 31, 61}), ctts({{1, 2002}, {2996, 1001}}),
                                box("sdtp", {u32(0), u8(0x20), u8(0x10)})}));
  ASSERT_TRUE(r);
  Bytes withAudio = box("moov", {mvhd(600, 60000), videoTrak(box("stbl", {stsdVideo("hvc1"), stts(3, 512), stss({1, 3}),
                                                                           stsc({{1, 3}}), stszTable({1, 2, 3}), stco({0})}),
                                                              12800, 1536),
                                 audioTrak(stsdAudio("mp4a"), cat({stts(10, 1024), stsc({{1, 10}}), stszConstant(9, 10), stco({0})}),
                                           44100, 10240)});
  auto r2 = parse(withAudio);
  ASSERT_TRUE(r2);
  struct Case {
    const char* name;
    std::shared_ptr<Moov> ref;
    AtomCreationRequest v, a;
  };
  // With four offsets these runs describe 100 + 100 + 50 + 50 = 300 samples, which has to equal
  // the number of sizes in the video requests that use them.
  std::vector<SampleToChunkEntery> runs = {SampleToChunkEntery::initWithFirstChunk(1, 100, 1),
                                           SampleToChunkEntery::initWithFirstChunk(3, 50, 1)};
  // The second case has an offset of 2^33, which only the 64-bit table can hold. Its audio request
  // is consistent as well: two chunks of 20 samples and 40 sizes.
  const Case cases[] = {
      {"video with stss, ctts, sdtp", r,
       request(vr::kRequestTypeVideo, runs, {16, 1000, 5000, 9000}, std::vector<uint32_t>(300, 7), 30000, 29.97),
       AtomCreationRequest{}},
      {"hvc1 and mp4a", r2,
       request(vr::kRequestTypeVideo, runs, {16, 1000, 5000, 1ull << 33}, std::vector<uint32_t>(300, 7), 12800, 25),
       request(vr::kRequestTypeAudio, oneRun(20), {200, 300}, std::vector<uint32_t>(40, 9), 44100,
               r2->audioTrackFPS())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = c.ref->createMoovWithVideoRequest(c.v, c.a);
    ASSERT_TRUE(m);
    const size_t prefix = 37;
    // The first five characters of the case name give each case its own file.
    Bytes file = writeAndRead(*m, std::string(c.name).substr(0, 5) + ".bin", prefix);
    ASSERT_GT(file.size(), prefix);
    // Appended at the end of what was there, and the atom's size is its bytes.
    EXPECT_EQ(std::string(file.begin(), file.begin() + prefix), std::string(prefix, 'x'));
    // The size field is set when the movie is built, before anything is written. If it differed
    // from the bytes on file, a reader would look for the next box in the wrong place.
    EXPECT_EQ(uint64_t{m->size}, file.size() - prefix);
    EXPECT_GT(checkBoxTree(file, prefix, file.size() - prefix, ""), 20);

    // The written movie is a valid reference again, describing the samples.
    Bytes moovBytes(file.begin() + prefix, file.end());
    // The parser expects the movie atom at the first byte, so the prefix is cut off first.
    auto again = parse(moovBytes);
    ASSERT_TRUE(again);
    ASSERT_EQ(again->tracks.size(), m->tracks.size());
    EXPECT_EQ(again->tracks[0]->sampleCount, 300u);
    EXPECT_EQ(again->tracks[0]->mdia->minf->stbl->stco->chunkOffsetTable, c.v.stcoEntries);
    EXPECT_EQ(again->tracks[0]->mdia->minf->stbl->stsz->SampleSizeTable, c.v.stszEntries);
    // The reference's duration is the one the rebuild has just set, not the one parsed from the
    // original bytes: 6,006 in the first case, and 300 ÷ 25 × 600 = 7,200 in the second.
    EXPECT_EQ(again->duration(), c.ref->duration());
    EXPECT_EQ(again->getVideoCodecFormat(), c.ref->getVideoCodecFormat());
    expectConsistentTables(*again);
  }
}

TEST(MovieTreeRebuild, FixedAtomsOfARebuiltTrackHaveTheirBytes) {
  auto r = parse(ntscReference({}));
  ASSERT_TRUE(r);
  auto m = r->createMoovWithVideoRequest(
      request(vr::kRequestTypeVideo, oneRun(3), {16}, {1, 2, 3}, 30000, 29.97), AtomCreationRequest{});
  ASSERT_TRUE(m);
  auto minf = m->tracks[0]->mdia->minf;
  // The 34 bytes are the size, type, version with flags, and two codes at 4 bytes each, then 12
  // zero bytes and two single ones. This handler sits inside 'minf' and is separate from the
  // 'mhlr' one of the media, checked below.
  EXPECT_EQ(minf->hdlr->writeableData, cat({u32(34), code("hdlr"), u32(0), u32(0), code("dhlr"), zeros(12), u8(0), u8(0)}));
  EXPECT_EQ(minf->dinf->writeableData, dinf());
  EXPECT_EQ(m->tracks[0]->mdia->hdlr->writeableData,
            cat({u32(34), code("hdlr"), u32(0), code("mhlr"), code("vide"), zeros(12), u8(0), u8(0)}));
  // std::get throws if the variant holds another kind of media header, so a wrong header fails the
  // test here as well.
  EXPECT_EQ(std::get<std::shared_ptr<Vmhd>>(minf->mediaHeader)->writeableData, vmhd());
  // The 'stsd' is the reference's box, byte for byte.
  EXPECT_EQ(minf->stbl->stsd, r->tracks[0]->mdia->minf->stbl->stsd);
  EXPECT_EQ(minf->stbl->stsd->stsdData, stsdVideo("avc1"));
}

TEST(MovieTreeRebuild, WriteFailuresAreReported) {
  auto r = parse(ntscReference({}));
  ASSERT_TRUE(r);
  auto m = r->createMoovWithVideoRequest(
      request(vr::kRequestTypeVideo, oneRun(3), {16}, {1, 2, 3}, 30000, 29.97), AtomCreationRequest{});
  ASSERT_TRUE(m);
  // A descriptor of −1 is not open, so the failure has to come back as false.
  EXPECT_FALSE(m->writeToFileHandle(-1));
  // A read-only handle.
  const std::string path = vr::test::scratchDir("MovieTreeRebuild") + "/readonly.bin";
  { std::ofstream(path, std::ios::binary) << "x"; }
  int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(m->writeToFileHandle(fd));
  ::close(fd);
  // A device that is always full.
  fd = ::open("/dev/full", O_WRONLY);
  // The device exists on Linux but not on every system. Where it cannot be opened, this check is
  // left out.
  if (fd >= 0) {
    EXPECT_FALSE(m->writeToFileHandle(fd));
    ::close(fd);
  }
  // A movie whose header has no bytes has nothing valid to write.
  Moov empty;
  // A default 'mvhd' has not been given its written form. The handle opened next is writable, so
  // the refusal has to come from the movie and not from the file.
  empty.mvhd = std::make_shared<Mvhd>();
  fd = ::open(path.c_str(), O_WRONLY);
  EXPECT_FALSE(empty.writeToFileHandle(fd));
  ::close(fd);
}

TEST(MovieTreeRebuild, RateConversionsAreAlwaysDefined) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // One input with the result expected for each target type. In C++ a cast from a double whose
  // whole part does not fit the integer type is undefined, which is why the conversions go through
  // truncTo.
  struct Case {
    double x;
    uint32_t u32;
    int32_t i32;
    uint64_t u64;
  };
  // NaN and both infinities give 0, while finite values out of range stop at the nearest limit.
  // Fractions are cut towards zero: −5.5 becomes −5, or 0 when unsigned. 4,294,967,295.9 still
  // fits in 32 unsigned bits once cut; 4,294,967,296 does not and is limited.
  const Case cases[] = {
      {nan, 0, 0, 0},
      {inf, 0, 0, 0},
      {-inf, 0, 0, 0},
      {-5.5, 0, -5, 0},
      {6006.006, 6006, 6006, 6006},
      {47999.9, 47999, 47999, 47999},
      {4294967295.9, 4294967295u, INT32_MAX, 4294967295u},
      {4294967296.0, UINT32_MAX, INT32_MAX, 4294967296u},
      {5.4e9, UINT32_MAX, INT32_MAX, 5400000000u},
      {1e300, UINT32_MAX, INT32_MAX, UINT64_MAX},
      {-1e300, 0, INT32_MIN, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(vr::truncTo<uint32_t>(c.x), c.u32);
    EXPECT_EQ(vr::truncTo<int32_t>(c.x), c.i32);
    EXPECT_EQ(vr::truncTo<uint64_t>(c.x), c.u64);
  }
  EXPECT_EQ(vr::finiteOrZero(inf), 0.0);
  EXPECT_EQ(vr::finiteOrZero(nan), 0.0);
  EXPECT_EQ(vr::finiteOrZero(29.97), 29.97);
}

TEST(MovieTreeRebuild, MutatedReferencesParseAndRebuildSafely) {
  // Every mutation either rejects the reference or yields a tree that
  // rebuilds and writes; the sanitizer build checks that no step reads past
  // its bytes. A fixed seed keeps the run reproducible.
  const Bytes base = box("moov", {mvhd(1000, 2000), videoTrak(box("stbl", {stsdVideo("avc1"), stts(3, 512), stss({1, 3}),
                                                                          ctts({{1, 1024}, {2, 512}}), stsc({{1, 3}}),
                                                                          stszTable({10, 20, 30}), stco({100})})),
                                  audioTrak(stsdAudio("sowt"), cat({stts(10, 1), stsc({{1, 10}}), stszConstant(4, 10), stco({0})}),
                                            44100, 44100)});
  // A linear congruential generator in unsigned arithmetic, which wraps by definition, so the
  // sequence is the same on each platform. The lowest bits of such a generator repeat after short
  // periods, so the top 24 are used.
  uint32_t state = 12345;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  };
  const std::string sink = vr::test::scratchDir("MovieTreeRebuild") + "/mutated.bin";
  const int fd = ::open(sink.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  int parsed = 0;
  for (int round = 0; round < 3000; ++round) {
    Bytes m = base;
    const int flips = 1 + static_cast<int>(next() % 4);
    // The right side of an assignment is evaluated first since C++17, so the value is drawn before
    // the position and the sequence stays fixed. Positions may repeat and a byte may get its old
    // value, so a round can change fewer bytes than `flips` says, or none.
    for (int k = 0; k < flips; ++k) m[next() % m.size()] = static_cast<uint8_t>(next());
    auto ref = parse(m);
    if (!ref) continue;
    ++parsed;
    // Time scale and rate come from the mutated reference, so zeros and extreme values reach the
    // rebuild arithmetic too.
    auto v = request(vr::kRequestTypeVideo, oneRun(3), {16}, {1, 2, 3}, ref->videoTrackTimeScale(), ref->videoTrackFPS());
    auto a = request(vr::kRequestTypeAudio, oneRun(10), {100}, {}, ref->audioTrackTimeScale(), ref->audioTrackFPS());
    auto rebuilt = ref->createMoovWithVideoRequest(v, a);
    if (!rebuilt) continue;
    // The recorded size has to match the bytes ready to be written, whatever the mutation did.
    // This runs for each rebuilt movie, not only for those written out.
    for (const auto& t : rebuilt->tracks) EXPECT_EQ(t->writeableData.size(), t->size);
    // Each write syncs the file: write a sample of the movies only.
    if (parsed % 50 == 1) {
      EXPECT_TRUE(rebuilt->writeToFileHandle(fd));
    }
  }
  ::close(fd);
  // Guards against an empty test: if nearly all mutations were rejected, the rebuild would hardly
  // be exercised and the loop would still pass.
  EXPECT_GT(parsed, 100);
}

TEST(MovieTreeRebuild, EditStartsWhereTheFirstSampleIsPresented) {
  struct Case {
    const char* name;
    Bytes ctts;  // the reference's
    std::optional<std::vector<uint32_t>> own;  // the samples' own order, in sample durations
    uint32_t mediaTime;
  };
  const Case cases[] = {
      // Two B-frames: the first sample is shown two durations late.
      {"two B-frames", Bytes{}, std::vector<uint32_t>{2, 3, 1}, 1024},
      {"one B-frame", Bytes{}, std::vector<uint32_t>{1, 2, 0}, 512},
      {"no offsets", Bytes{}, std::nullopt, 0},
      {"all offsets zero", Bytes{}, std::vector<uint32_t>{0, 0, 0}, 0},
      // The reference's own table is never written, so it moves nothing.
      {"only the reference's offsets", ctts({{1, 1024}, {1, 1536}, {1, 512}}), std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty ctts part leaves the table without composition offsets.
    const Bytes stbl = box("stbl", {stsdVideo("avc1"), stts(3, 512), stsc({{1, 3}}), stszTable({10, 20, 30}),
                                    stco({100}), c.ctts});
    auto r = parse(box("moov", {mvhd(1000, 2000), videoTrak(stbl, 12800, 1536)}));
    ASSERT_TRUE(r);
    auto v = request(vr::kRequestTypeVideo, oneRun(3), {16}, {1, 2, 3}, 12800, r->videoTrackFPS());
    v.compositionOffsetsInSamples = c.own;
    auto m = r->createMoovWithVideoRequest(v, AtomCreationRequest{});
    ASSERT_TRUE(m);
    const auto& t = m->tracks[0];
    ASSERT_TRUE(t->edts && t->edts->elst);
    EXPECT_EQ(t->edts->elst->editListTable.at(0).mediaTime, c.mediaTime);
    // The durations follow the rate: 3 samples at 25 per second.
    EXPECT_EQ(t->edts->elst->editListTable.at(0).trackDuration, 120u);
    EXPECT_EQ(r->mvhd->duration(), 120u);
  }
}

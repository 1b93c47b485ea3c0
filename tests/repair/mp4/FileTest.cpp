// The media file model: the top-level atom locator, the reload on every
// movie assignment, the forwarding queries and the duration text.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "media/MovieTreeBoxes.h"
#include "media/atoms/AtomCreationRequest.h"
#include "repair/mp4/File.h"
#include "support/MediaCheck.h"

using namespace movietree;

namespace {

// The stream is a temporary, so it is flushed and closed at the end of its statement, and the file
// is complete before its path is handed on for parsing. Empty `b` still creates a file.
std::string writeBytes(const std::string& dir, const std::string& name, const Bytes& b) {
  std::string path = dir + "/" + name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                              static_cast<std::streamsize>(b.size()));
  return path;
}

// A movie atom that parses: a movie header and no tracks. `pad` adds a
// 'uuid' child so that the atom can be made longer than a locator window.
Bytes movie(uint32_t timescale, uint32_t duration, size_t pad = 0) {
  if (pad == 0) return box("moov", {mvhd(timescale, duration)});
  return box("moov", {mvhd(timescale, duration), box("uuid", {zeros(pad)})});
}

// Exactly 24 bytes, an 8-byte header and four 4-byte fields; the margin cases in the layout table
// depend on that length.
Bytes ftypBox() { return box("ftyp", {code("isom"), u32(0x200), code("isom"), code("mp41")}); }
// The header adds 8 bytes, so n = 16 gives the 24-byte margin case and n = 17 the 25-byte one.
Bytes mdatBox(size_t n) { return box("mdat", {Bytes(n, 0x5A)}); }

}  // namespace

TEST(FileLocator, FindsTopLevelAtomsInEveryLayout) {
  const std::string dir = vr::test::scratchDir("FileLocator");
  // The flags say which atoms the parsed file must hold. The scan does not stop at its first
  // movie: where two are present, the time scale of the later one, 200, is expected. A movie that
  // declares 5000 bytes in a file of 116 is not taken.
  struct Case {
    std::string name;
    Bytes bytes;
    bool ftyp, moov, mdat;
    uint32_t timescale;  // of the movie found
  } cases[] = {
      {"ftyp-mdat-moov", cat({ftypBox(), mdatBox(200000), movie(600, 6000)}), true, true, true, 600},
      {"moov-first", cat({ftypBox(), movie(1000, 5000, 70000), mdatBox(1000)}), true, true, true, 1000},
      {"moov-longer-than-window", cat({ftypBox(), mdatBox(10), movie(90000, 1, 200000)}), true, true, true,
       90000},
      {"second-moov-replaces-first", cat({movie(100, 1), zeros(40), movie(200, 1)}), false, true, false, 200},
      {"inner-tag-unknown", cat({box("moov", {box("junk", {zeros(40)})}), zeros(40)}), false, false, false, 0},
      {"moov-past-end", Bytes(cat({u32(5000), code("moov"), u32(120), code("mvhd"), zeros(100)})), false, false,
       false, 0},
      {"empty", Bytes{}, false, false, false, 0},
      // The 24-byte margin: no offset of a file of 24 bytes is tested, so a
      // whole media data header or file type atom filling it is not found;
      // one byte more and offset 0 is tested.
      {"24-bytes-mdat", mdatBox(16), false, false, false, 0},
      {"25-bytes-mdat", mdatBox(17), false, false, true, 0},
      {"24-bytes-ftyp", ftypBox(), false, false, false, 0},
      {"25-bytes-ftyp", cat({ftypBox(), zeros(1)}), true, false, false, 0},
      {"tiny-free", cat({box("free", {zeros(8)}), zeros(40)}), false, false, false, 0},
      {"ftyp-too-large", cat({box("ftyp", {zeros(70000)}), movie(300, 1)}), false, true, false, 300},
  };
  for (const auto& c : cases) {
    auto f = File::parseFileAtPath(writeBytes(dir, c.name, c.bytes));
    ASSERT_TRUE(f) << c.name;
    EXPECT_EQ(f->fileType, File::kReferenceFile);
    EXPECT_EQ(f->ftyp != nullptr, c.ftyp) << c.name;
    EXPECT_EQ(f->moov() != nullptr, c.moov) << c.name;
    EXPECT_EQ(f->mdat != nullptr, c.mdat) << c.name;
    // A missing movie has already been reported above; reading its header here would dereference a
    // null pointer and end the whole run.
    if (c.moov && f->moov()) {
      EXPECT_EQ(f->moov()->mvhd->timescale, c.timescale) << c.name;
    }
  }
}

// A 'free' atom smaller than five hundredths of the file (in whole
// hundredths: floor(size / floor(S / 100)) < 5) is skipped whole; a larger one
// is scanned, so a movie atom inside it is found.
TEST(FileLocator, FreeAtomsOfFiveHundredthsOrMoreAreScanned) {
  const std::string dir = vr::test::scratchDir("FileLocatorFree");
  struct Case {
    uint64_t fileSize;
    uint32_t freeSize;
    bool moovFound;
  } cases[] = {
      {10000, 499, false},  // 4 hundredths: skipped
      {10000, 500, true},   // 5 hundredths: scanned
      {10099, 599, true},   // D = 100 still: 5 hundredths
      {20000, 999, false},  // D = 200: 4 hundredths
      {20000, 1000, true},
  };
  for (const auto& c : cases) {
    const std::string name = std::to_string(c.fileSize) + "-" + std::to_string(c.freeSize);
    SCOPED_TRACE(name);
    Bytes inner = movie(700, 1);
    // The size is written by hand because the atom claims more bytes than its contents have; the
    // resize below supplies the zeros for the rest of the atom and of the file. The movie starts
    // at offset 8, inside the free atom, so skipping the atom passes over it.
    Bytes b = cat({u32(c.freeSize), code("free"), inner});
    b.resize(c.fileSize, 0);
    auto f = File::parseFileAtPath(writeBytes(dir, name, b));
    EXPECT_EQ(f->moov() != nullptr, c.moovFound);
  }
}

TEST(FileLocator, FailedSecondMovieClearsTheFirst) {
  const std::string dir = vr::test::scratchDir("FileLocatorClear");
  // The second candidate passes the inner-tag test but has no movie header.
  Bytes bad = box("moov", {box("udta", {zeros(8)})});
  // The zeros behind `bad` matter: it is 24 bytes long, and without them it would end with the
  // file, the position in which the 24-byte cases show an atom to be passed over. The first movie
  // would then stay.
  auto f = File::parseFileAtPath(writeBytes(dir, "two", cat({movie(100, 1), zeros(40), bad, zeros(40)})));
  EXPECT_FALSE(f->moov());
}

TEST(FileLocator, ReadsAMovieAtomInThe64BitForm) {
  const std::string dir = vr::test::scratchDir("FileLocator64");
  Bytes inner = mvhd(48000, 96000);
  // A size field of 1 moves the real size into the 8 bytes after the type, and that size counts
  // the 16-byte header. The type of the first child therefore stands at offset 20 instead of 12.
  Bytes large = cat({u32(1), code("moov"), u64(16 + inner.size()), inner});
  auto f = File::parseFileAtPath(writeBytes(dir, "large-moov", cat({ftypBox(), large, zeros(64)})));
  ASSERT_TRUE(f->moov());
  EXPECT_EQ(f->moov()->mvhd->timescale, 48000u);
  // 96000 units at 48000 a second are 2 seconds.
  EXPECT_EQ(f->durationOfFile(), "0:0:2");
}

TEST(FileLocator, JumpsOverMediaDataOfASparseFileBeyond4GiB) {
  const std::string dir = vr::test::scratchDir("FileLocatorSparse");
  const std::string path = dir + "/sparse.mp4";
  // Too large for 32 bits, so a size or position cut to 32 bits would miss the movie.
  const uint64_t mdatSize = (uint64_t{5} << 30) + 12345;
  Bytes head = cat({ftypBox(), u32(1), code("mdat"), u64(mdatSize)});
  // The media data atom starts 16 bytes before the end of `head`, and its size counts those 16
  // bytes. With a head of 24 + 16 = 40 bytes the movie lands at 24 + mdatSize.
  const uint64_t moovAt = head.size() - 16 + mdatSize;
  Bytes tail = movie(25, 250);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  // Only the two ends are written; the gap between them reads as zeros and need not take disk
  // space. A short write counts as a failure too.
  bool ok = ::pwrite(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
            ::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(moovAt)) ==
                static_cast<ssize_t>(tail.size());
  ::close(fd);
  if (!ok) {
    ::unlink(path.c_str());
    GTEST_SKIP() << "the file system cannot hold a sparse file beyond 4 GiB";
  }
  // The file is removed right after parsing, before an assertion can leave the test, so a failure
  // leaves nothing behind. The checks below use the parsed model alone.
  auto f = File::parseFileAtPath(path);
  ::unlink(path.c_str());
  ASSERT_TRUE(f->mdat);
  EXPECT_EQ(f->mdat->size, mdatSize);
  ASSERT_TRUE(f->moov());
  EXPECT_EQ(f->durationOfFile(), "0:0:10");
}

TEST(FileLocator, LargeFileWithoutMediaDataJumpsToWindowJ) {
  // 200 windows and no 'mdat': after the first ten windows the scan goes on
  // at window 180, so a movie atom at window 5 and one at window 190 are
  // found, and one at window 100 is not.
  const std::string dir = vr::test::scratchDir("FileLocatorJump");
  Bytes b(200 * 65535, 0);
  // Overwrites bytes in place, so the file length, and with it the window positions, stays the
  // same in all three steps. `b` keeps the earlier movies: the last file holds three.
  auto put = [&](uint64_t at, const Bytes& m) { std::copy(m.begin(), m.end(), b.begin() + at); };
  put(5 * 65535, movie(111, 1));
  auto f = File::parseFileAtPath(writeBytes(dir, "a", b));
  ASSERT_TRUE(f->moov());
  EXPECT_EQ(f->moov()->mvhd->timescale, 111u);
  // A later movie replaces an earlier one, so 222 would come out if window 100 were scanned; 111
  // shows that it was passed over.
  put(100 * 65535, movie(222, 1));
  f = File::parseFileAtPath(writeBytes(dir, "b", b));
  ASSERT_TRUE(f->moov());
  EXPECT_EQ(f->moov()->mvhd->timescale, 111u);
  // Window 190 lies behind the landing point at 180, so its movie is read after the one at window
  // 5 and replaces it.
  put(190 * 65535, movie(333, 1));
  f = File::parseFileAtPath(writeBytes(dir, "c", b));
  ASSERT_TRUE(f->moov());
  EXPECT_EQ(f->moov()->mvhd->timescale, 333u);
}

TEST(FileLocator, ValidMoovInnerTagLooksAtOffsets12And20) {
  // Offset 12 holds the type of the first child after an 8-byte movie header, offset 20 after a
  // 16-byte one. A known type at either place is enough, and near misses such as 'mvhx' show that
  // the last character counts too.
  struct Case {
    const char* at12;
    const char* at20;
    bool valid;
  } cases[] = {{"mvhd", "xxxx", true}, {"xxxx", "trak", true}, {"uuid", "xxxx", true},
               {"free", "xxxx", true}, {"xxxx", "udta", true}, {"mvhx", "trab", false},
               {"xxxx", "xxxx", false}};
  for (const auto& c : cases) {
    // Just long enough: the tag at offset 20 takes bytes 20 to 23.
    Bytes b(24, 0);
    std::copy(c.at12, c.at12 + 4, b.begin() + 12);
    std::copy(c.at20, c.at20 + 4, b.begin() + 20);
    EXPECT_EQ(File::validMoovInnerTagInBytes(b.data()), c.valid) << c.at12 << " " << c.at20;
  }
}

TEST(FileModel, WithoutMovieEveryQueryGivesItsEmptyValue) {
  auto f = File::initWithFileType(File::kOutputFile, "/nowhere");
  EXPECT_EQ(f->fileType, 3u);
  EXPECT_EQ(f->filePath, "/nowhere");
  EXPECT_EQ(f->videoFPS(), 0);
  EXPECT_EQ(f->audioFPS(), 0);
  EXPECT_EQ(f->videoTrackTimeScale(), 0u);
  EXPECT_EQ(f->audioTrackTimeScale(), 0u);
  EXPECT_EQ(f->AVCOneNaluSizeLength(), 0);
  // An index of 0 marks the absence of a value; the codec test below relies on the same meaning
  // for `videoDecoder`.
  EXPECT_EQ(f->SPS().index(), 0u);
  EXPECT_EQ(f->PPS().index(), 0u);
  EXPECT_FALSE(f->VPS());
  EXPECT_TRUE(f->decoderSpecificInfo().empty());
  EXPECT_EQ(f->numberOfTracks(), 0u);
  EXPECT_EQ(f->getSampleSkip(), 0u);
  EXPECT_EQ(f->durationOfFile(), "");
  AtomCreationRequest v, a;
  EXPECT_FALSE(f->createMoovHeaderWithVideoRequest(v, a));
  EXPECT_FALSE(f->writeToFileHandle(-1));
  EXPECT_EQ(f->videoCodec, 0u);
  EXPECT_EQ(f->audioCodec, 0u);
}

TEST(FileModel, DurationTextAndZeroTimeScale) {
  // The text is hours, minutes and seconds without zero padding: 3725 = 1 * 3600 + 2 * 60 + 5
  // gives 1:2:5. Fractions are cut off, so 999 of 1000 units is 0 seconds. A time scale of 0 gives
  // zeros, while the empty text belongs to a file without a movie.
  struct Case {
    uint32_t timescale, duration;
    const char* text;
  } cases[] = {{600, 3725 * 600, "1:2:5"}, {1000, 999, "0:0:0"}, {0, 5000, "0:0:0"}, {1, 59, "0:0:59"}};
  for (const auto& c : cases) {
    Bytes m = movie(c.timescale, c.duration);
    auto f = File::initWithFileType(File::kOutputFile, "x");
    f->setMoov(Moov::initMOOVWithData(m, m.size()));
    ASSERT_TRUE(f->moov());
    EXPECT_EQ(f->durationOfFile(), c.text) << c.timescale << " " << c.duration;
  }
}

TEST(FileModel, SettingTheMovieReloadsTheCodecCodes) {
  Bytes m = box("moov", {mvhd(600, 600), trak({mdhd(12800, 12800), hdlr("vide"),
                                               box("minf", {vmhd(), dinf(),
                                                            box("stbl", {stsdVideo("avc1"), stts(1, 512),
                                                                         stsc({{1, 1}}), stszTable({10}),
                                                                         stco({48})})})})});
  auto f = File::initWithFileType(File::kReferenceFile, "x");
  auto movieTree = Moov::initMOOVWithData(m, m.size());
  ASSERT_TRUE(movieTree);
  // Preset to a value that neither check expects, so that a stale code shows: the audio code must
  // go back to 0 although the movie has no sound track.
  f->videoCodec = 77;
  f->audioCodec = 77;
  f->setMoov(movieTree);
  EXPECT_EQ(f->videoCodec, 1001u);
  EXPECT_EQ(f->audioCodec, 0u);
  EXPECT_EQ(f->numberOfTracks(), 1u);
  // Taken from the track's media header, not from the movie header, whose time scale is 600.
  EXPECT_EQ(f->videoTrackTimeScale(), 12800u);
  EXPECT_NE(f->videoDecoder.index(), 0u);
  // Taking the movie away must also clear what was derived from it, or the old decoder and codec
  // code would outlive it.
  f->setMoov(nullptr);
  EXPECT_EQ(f->videoDecoder.index(), 0u);
  EXPECT_EQ(f->videoCodec, 0u);
  EXPECT_EQ(f->numberOfTracks(), 0u);
}

// Sample description box and entries: the entry walk, codec
// format codes 1001-1005, the child-box and 'esds' scans, and every query.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "media/ByteOrder.h"
#include "media/atoms/Stsd.h"
#include "media/codec/AVCDecoderConfigurationRecord.h"
#include "media/codec/HVCDecoderConfigurationRecord.h"
#include "media/codec/PPS.h"
#include "media/codec/SPS.h"

namespace {

using Bytes = std::vector<uint8_t>;
using vr::be::fourcc;

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// A box of the given type around the payload.
Bytes box(const char (&type)[5], const Bytes& payload) {
  Bytes b;
  vr::be::put32(b, static_cast<uint32_t>(8 + payload.size()));
  vr::be::put32(b, fourcc(type));
  append(b, payload);
  return b;
}

// An avcC box whose byte 12 (length size) is `lengthByte`, holding a
// High-profile 1920x1080 sequence parameter set and its picture parameter set.
Bytes avcC(uint8_t lengthByte = 0xFF) {
  Bytes body = {0x01, 0x64, 0x00, 0x28, lengthByte, 0xE1, 0x00, 0x0C,
                0x67, 0x64, 0x00, 0x28, 0xAC, 0xD9, 0x40, 0x78, 0x02, 0x27, 0xE5, 0xC0,
                0x01, 0x00, 0x05, 0x68, 0xEB, 0xEC, 0xB2, 0x2C};
  return box("avcC", body);
}

Bytes hvcC() {
  Bytes body(23, 0);
  body[0] = 1;
  body[21] = 0x0F;
  body[22] = 3;  // numOfArrays
  const Bytes arrays = {0x20, 0x00, 0x01, 0x00, 0x04, 0x40, 0x01, 0x0C, 0x01,
                        0x21, 0x00, 0x01, 0x00, 0x04, 0x42, 0x01, 0x01, 0x01,
                        0x22, 0x00, 0x01, 0x00, 0x03, 0x44, 0x01, 0xC1};
  append(body, arrays);
  return box("hvcC", body);
}

// A visual sample entry: the 78 bytes of fixed fields after the header,
// then the child boxes.
Bytes visualEntry(const char (&format)[5], const Bytes& children, uint16_t width = 320, uint16_t height = 240,
                  const std::string& name = "") {
  Bytes f(78, 0);
  f[7] = 1;  // data reference index
  vr::be::write32(f.data() + 24, (uint32_t(width) << 16) | height);
  f[42] = static_cast<uint8_t>(name.size());
  for (size_t i = 0; i < name.size() && i < 31; ++i) f[43 + i] = static_cast<uint8_t>(name[i]);
  f[74] = 0;
  f[75] = 0x18;  // depth 24
  f[76] = 0xFF;
  f[77] = 0xFF;  // colour table -1
  append(f, children);
  return box(format, f);
}

// A sound sample entry of version 0 (28 bytes of fields) or 1 (44 bytes).
Bytes soundEntry(const char (&format)[5], const Bytes& children, uint16_t version = 0) {
  Bytes f(version == 1 ? 44 : 28, 0);
  f[7] = 1;
  f[9] = static_cast<uint8_t>(version);
  f[17] = 2;     // channels
  f[19] = 16;    // bits per sample
  f[24] = 0xAC;  // 44100 in 16.16
  f[25] = 0x44;
  if (version == 1) {
    vr::be::write32(f.data() + 28, 1);
    vr::be::write32(f.data() + 32, 2);
    vr::be::write32(f.data() + 36, 4);
    vr::be::write32(f.data() + 40, 2);
  }
  append(f, children);
  return box(format, f);
}

const Bytes kEsds = {0, 0, 0, 0x27, 'e', 's', 'd', 's', 0, 0, 0, 0,
                     0x03, 0x19, 0x00, 0x01, 0x00,
                     0x04, 0x11, 0x40, 0x15, 0x00, 0x18, 0x00, 0x00, 0x01, 0xF4, 0x00, 0x00, 0x01, 0xF4, 0x00,
                     0x05, 0x02, 0x12, 0x10,
                     0x06, 0x01, 0x02};

Bytes stsd(const std::vector<Bytes>& entries, uint32_t declared = UINT32_MAX) {
  Bytes payload;
  vr::be::put32(payload, 0);
  vr::be::put32(payload, declared == UINT32_MAX ? static_cast<uint32_t>(entries.size()) : declared);
  for (const auto& e : entries) append(payload, e);
  return box("stsd", payload);
}

std::shared_ptr<Stsd> parse(const Bytes& b) { return Stsd::initSTSDWithBytes(b.data(), b.size()); }

std::shared_ptr<VideoSampleDescriptionEntery> video(const vr::SampleEntry& e) {
  auto p = std::get_if<std::shared_ptr<VideoSampleDescriptionEntery>>(&e);
  return p ? *p : nullptr;
}
std::shared_ptr<AVCDecoderConfigurationRecord> avcOf(const std::shared_ptr<VideoSampleDescriptionEntery>& v) {
  auto p = v ? std::get_if<std::shared_ptr<AVCDecoderConfigurationRecord>>(&v->decoder) : nullptr;
  return p ? *p : nullptr;
}
std::shared_ptr<HVCDecoderConfigurationRecord> hvcOf(const std::shared_ptr<VideoSampleDescriptionEntery>& v) {
  auto p = v ? std::get_if<std::shared_ptr<HVCDecoderConfigurationRecord>>(&v->decoder) : nullptr;
  return p ? *p : nullptr;
}
std::shared_ptr<AudioSampleDescriptionEntery> audio(const vr::SampleEntry& e) {
  auto p = std::get_if<std::shared_ptr<AudioSampleDescriptionEntery>>(&e);
  return p ? *p : nullptr;
}

TEST(Stsd, CodecFormatCodes) {
  struct Case {
    Bytes entry;
    uint64_t code;
    int32_t naluSize;
    bool hasWrapper;
  };
  const Case cases[] = {
      {visualEntry("avc1", avcC()), 1001, 4, false},
      {soundEntry("mp4a", kEsds), 1002, 0, true},
      {soundEntry("sowt", {}), 1003, 0, false},
      {soundEntry("twos", {}), 1004, 0, false},
      {visualEntry("hvc1", hvcC()), 1005, 4, false},
      {visualEntry("hev1", hvcC()), 0, 0, false},
      {visualEntry("mp4v", {}), 0, 0, false},
      {soundEntry("lpcm", {}), 0, 0, false},
  };
  for (const auto& c : cases) {
    const Bytes b = stsd({c.entry});
    auto s = parse(b);
    EXPECT_EQ(s->codecFormat, c.code);
    EXPECT_EQ(s->sampleDescriptionTable.size(), c.code ? 1u : 0u);
    EXPECT_EQ(s->avc1NaluSizeLength(), c.naluSize);
    EXPECT_EQ(bool(s->decoderSpecificInfo()), c.hasWrapper);
    EXPECT_EQ(s->stsdData, b);
    EXPECT_EQ(s->numberOfEntries, 1u);
    EXPECT_EQ(std::holds_alternative<std::monostate>(s->getDecoder()), c.code == 0);
    if (c.code != 1005) {
      EXPECT_FALSE(s->VPS());
    }
    if (c.code != 1001 && c.code != 1005) {
      EXPECT_TRUE(std::holds_alternative<std::monostate>(s->SPS()));
      EXPECT_TRUE(std::holds_alternative<std::monostate>(s->PPS()));
    }
  }
}

TEST(Stsd, Avc1EntryTakesItsAvcC) {
  for (auto [lengthByte, naluSize] : {std::pair<uint8_t, int32_t>{0xFF, 4}, {0xFD, 2}, {0xFC, 1}}) {
    const Bytes record = avcC(lengthByte);
    auto s = parse(stsd({visualEntry("avc1", record, 320, 240, "encoder")}));
    ASSERT_EQ(s->codecFormat, 1001u);
    EXPECT_EQ(s->avc1NaluSizeLength(), naluSize);
    auto v = video(s->getDecoder());
    ASSERT_TRUE(v);
    auto avc = avcOf(v);
    ASSERT_TRUE(avc);
    EXPECT_EQ(avc->size, 36u);
    EXPECT_EQ(avc->lengthSizeMinusOne + 1, naluSize);
    const vr::SPSRef spsRef = s->SPS();
    auto sps = std::get_if<std::shared_ptr<::SPS>>(&spsRef);
    ASSERT_TRUE(sps && *sps);
    EXPECT_EQ((*sps)->profile_idc, 100);
    EXPECT_EQ(*sps, avc->sps);
    auto pps = s->PPS();
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<::PPS>>(pps));
    EXPECT_EQ(std::get<std::shared_ptr<::PPS>>(pps), avc->pps);
    EXPECT_FALSE(s->VPS());  // an H.264 record has none
    EXPECT_EQ(v->width, 320);
    EXPECT_EQ(v->height, 240);
    EXPECT_EQ(v->depth, 0x18);
    EXPECT_EQ(v->colorTableID, -1);
    EXPECT_EQ(v->dataReferenceIndex, 1);
    EXPECT_EQ(v->compressorName, std::string("encoder"));
  }
  // An entry of 86 bytes or less is never scanned.
  auto bare = parse(stsd({visualEntry("avc1", {})}));
  auto v = video(bare->getDecoder());
  ASSERT_TRUE(v);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(v->decoder));
  EXPECT_EQ(bare->avc1NaluSizeLength(), 1);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(bare->SPS()));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(bare->PPS()));
}

TEST(Stsd, CompressorName) {
  auto v = video(parse(stsd({visualEntry("avc1", {}, 1, 1, "abcdefghij")}))->getDecoder());
  EXPECT_EQ(v->compressorName, std::string("abcdefghij"));
  Bytes e = visualEntry("avc1", {});
  e[50] = 200;  // a count above 31 is taken as 31
  EXPECT_EQ(video(parse(stsd({e}))->getDecoder())->compressorName->size(), 31u);
  e[51] = 0xC0;  // not UTF-8
  EXPECT_FALSE(video(parse(stsd({e}))->getDecoder())->compressorName.has_value());
}

TEST(Stsd, Hvc1StepsOverColrWhole) {
  // A 'colr' whose payload holds what looks like an 'avcC' box header.
  Bytes colrPayload = {'n', 'c', 'l', 'x', 0, 0, 0, 12, 'a', 'v', 'c', 'C', 0, 1, 0, 1};
  Bytes children = box("colr", colrPayload);
  append(children, hvcC());
  auto s = parse(stsd({visualEntry("hvc1", children, 640, 360)}));
  ASSERT_EQ(s->codecFormat, 1005u);
  auto v = video(s->getDecoder());
  ASSERT_TRUE(v);
  auto hvc = hvcOf(v);
  ASSERT_TRUE(hvc);
  EXPECT_EQ(hvc->size, hvcC().size());
  EXPECT_EQ(hvc->width, 640u);  // made with the entry's own picture size
  EXPECT_EQ(hvc->height, 360u);
  EXPECT_EQ(v->lengthSizeMinusOne(), 3);
  EXPECT_EQ(s->avc1NaluSizeLength(), 4);
}

// A 'colr' or record claiming more than the entry holds is not stepped over
// (a 32-bit sum would wrap to an earlier position and never end).
TEST(Stsd, OversizedChildBoxesEndOrAreSkipped) {
  for (uint32_t claimed : {0xFFFFFFF8u, 0xFFFFFFFFu, 0x7FFFFFFFu, 200u}) {
    Bytes colr = {0, 0, 0, 0, 'c', 'o', 'l', 'r', 'n', 'c', 'l', 'x'};
    vr::be::write32(colr.data(), claimed);
    Bytes children = colr;
    append(children, avcC());
    auto s = parse(stsd({visualEntry("avc1", children)}));
    auto v = video(s->getDecoder());
    ASSERT_TRUE(v);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(v->decoder));  // the scan stops at the 'colr'
  }
  // A record that runs past the entry is not taken, but the scan goes on.
  Bytes bad = avcC();
  bad[3] = 0xF0;
  Bytes children = bad;
  append(children, avcC(0xFD));
  auto v = video(parse(stsd({visualEntry("avc1", children)}))->getDecoder());
  ASSERT_TRUE(avcOf(v));
  EXPECT_EQ(avcOf(v)->lengthSizeMinusOne, 1);
  // A colr of size 0 moves one byte on.
  Bytes zeroColr = {0, 0, 0, 0, 'c', 'o', 'l', 'r'};
  append(zeroColr, avcC());
  EXPECT_TRUE(avcOf(video(parse(stsd({visualEntry("avc1", zeroColr)}))->getDecoder())));
}

TEST(Stsd, EntryWalkStopsAtWhatDoesNotFit) {
  struct Case {
    const char* what;
    Bytes bytes;
    size_t entries;
  };
  Bytes second = soundEntry("mp4a", kEsds);
  Bytes runsPast = stsd({visualEntry("avc1", avcC()), second});
  vr::be::write32(runsPast.data() + 16 + visualEntry("avc1", avcC()).size(), 0xFFFFFFF0u);
  Bytes tiny = stsd({visualEntry("avc1", avcC()), Bytes{0, 0, 0, 4, 'm', 'p', '4', 'a'}});
  Bytes unknownFirst = stsd({visualEntry("mp4v", {}), visualEntry("avc1", avcC())});
  const Case cases[] = {
      {"second runs past the box", runsPast, 1},
      {"entry smaller than 8", tiny, 1},
      {"huge declared count", stsd({visualEntry("avc1", avcC())}, 0xFFFFFFFFu), 1},
      {"declared 0", stsd({visualEntry("avc1", avcC())}, 0), 0},
      {"unrecognised first entry hides the rest", unknownFirst, 0},
      {"size word past the end", stsd({visualEntry("avc1", avcC()), Bytes{0, 0}}, 2), 1},
  };
  for (const auto& c : cases) {
    auto s = parse(c.bytes);
    EXPECT_EQ(s->sampleDescriptionTable.size(), c.entries) << c.what;
    EXPECT_EQ(s->codecFormat, c.entries ? 1001u : 0u) << c.what;
  }
  auto none = Stsd::initSTSDWithBytes(nullptr, 100);
  EXPECT_EQ(none->codecFormat, 0u);
  EXPECT_TRUE(none->stsdData.empty());
  EXPECT_EQ(none->avc1NaluSizeLength(), 0);
  EXPECT_FALSE(none->decoderSpecificInfo());
}

// With several entries the code and every query describe the first entry,
// the one the rebuilt sample-to-chunk table names (description 1).
TEST(Stsd, MixedEntriesAnswerFromTheFirstEntry) {
  auto a = parse(stsd({soundEntry("mp4a", kEsds), visualEntry("avc1", avcC(0xFD))}));
  EXPECT_EQ(a->codecFormat, 1002u);
  EXPECT_EQ(a->sampleDescriptionTable.size(), 2u);
  EXPECT_TRUE(audio(a->getDecoder()));
  EXPECT_EQ(a->avc1NaluSizeLength(), 0);  // a video query on a sound entry
  EXPECT_TRUE(std::holds_alternative<std::monostate>(a->SPS()));
  ASSERT_TRUE(a->decoderSpecificInfo());
  EXPECT_EQ(a->decoderSpecificInfo()->decoderSpecificInfo.size(), 2u);

  auto b = parse(stsd({visualEntry("avc1", avcC()), soundEntry("mp4a", kEsds)}));
  EXPECT_EQ(b->codecFormat, 1001u);
  EXPECT_TRUE(video(b->getDecoder()));
  EXPECT_EQ(b->avc1NaluSizeLength(), 4);
  EXPECT_FALSE(b->decoderSpecificInfo());
}

// Two entries of one kind: the second (another length size, parameter sets
// or AudioSpecificConfig) never answers.
TEST(Stsd, TwoEntriesOfOneKindAnswerFromTheFirst) {
  auto v = parse(stsd({visualEntry("avc1", avcC(0xFD)), visualEntry("avc1", avcC(0xFF))}));
  ASSERT_EQ(v->sampleDescriptionTable.size(), 2u);
  EXPECT_EQ(v->codecFormat, 1001u);
  EXPECT_EQ(v->avc1NaluSizeLength(), 2);
  auto first = avcOf(video(v->sampleDescriptionTable[0]));
  ASSERT_TRUE(first);
  EXPECT_EQ(video(v->getDecoder()), video(v->sampleDescriptionTable[0]));
  EXPECT_EQ(std::get<std::shared_ptr<::SPS>>(v->SPS()), first->sps);
  EXPECT_EQ(std::get<std::shared_ptr<::PPS>>(v->PPS()), first->pps);

  auto h = parse(stsd({visualEntry("hvc1", hvcC()), visualEntry("avc1", avcC())}));
  EXPECT_EQ(h->codecFormat, 1005u);
  EXPECT_EQ(h->avc1NaluSizeLength(), 4);
  EXPECT_TRUE(hvcOf(video(h->getDecoder())));

  Bytes otherEsds = kEsds;
  otherEsds[35] = 0x08;  // another AudioSpecificConfig
  auto a = parse(stsd({soundEntry("mp4a", kEsds), soundEntry("mp4a", otherEsds)}));
  const auto wrapper = a->decoderSpecificInfo();  // held: the bytes are its member
  ASSERT_TRUE(wrapper);
  const auto& asc = wrapper->decoderSpecificInfo;
  EXPECT_EQ(Bytes(asc.begin(), asc.end()), (Bytes{0x12, 0x10}));
  auto p = parse(stsd({soundEntry("twos", {}), soundEntry("sowt", {})}));
  EXPECT_EQ(p->codecFormat, 1004u);
  EXPECT_EQ(audio(p->getDecoder()), audio(p->sampleDescriptionTable[0]));
}

TEST(Stsd, Mp4aFindsEsdsDirectOrInsideWave) {
  Bytes wave = box("frma", {'m', 'p', '4', 'a'});
  append(wave, box("mp4a", {0, 0, 0, 0}));
  append(wave, kEsds);
  append(wave, Bytes{0, 0, 0, 8, 0, 0, 0, 0});
  for (const Bytes& entry : {soundEntry("mp4a", kEsds, 0), soundEntry("mp4a", box("wave", wave), 1)}) {
    auto s = parse(stsd({entry}));
    ASSERT_EQ(s->codecFormat, 1002u);
    auto e = audio(s->getDecoder());
    ASSERT_TRUE(e);
    ASSERT_TRUE(e->decoder);
    EXPECT_EQ(e->samplePerPacket, 0u);  // an 'mp4a' entry never reads the version-1 fields
    const auto w = s->decoderSpecificInfo();
    ASSERT_TRUE(w);
    EXPECT_EQ(Bytes(w->decoderSpecificInfo.begin(), w->decoderSpecificInfo.end()), (Bytes{0x12, 0x10}));
    EXPECT_EQ(s->getAvgAudioBitRate(), 128000u);
  }
  // Without an 'esds' the wrapper is there but holds no bytes.
  auto bare = parse(stsd({soundEntry("mp4a", {})}));
  ASSERT_TRUE(bare->decoderSpecificInfo());
  EXPECT_TRUE(bare->decoderSpecificInfo()->decoderSpecificInfo.empty());
  // An 'esds' that runs past the entry is not taken.
  Bytes cut = kEsds;
  cut[3] = 0x40;
  EXPECT_FALSE(audio(parse(stsd({soundEntry("mp4a", cut)}))->getDecoder())->decoder);
}

TEST(Stsd, PcmEntries) {
  auto v1 = audio(parse(stsd({soundEntry("twos", {}, 1)}))->getDecoder());
  ASSERT_TRUE(v1);
  EXPECT_EQ(v1->version, 1);
  EXPECT_EQ(v1->numberOfChannels, 2);
  EXPECT_EQ(v1->sampleSize, 16);
  EXPECT_EQ(v1->sampleRate, 44100u << 16);
  EXPECT_EQ(v1->samplePerPacket, 1u);
  EXPECT_EQ(v1->bytesPerPacket, 2u);
  EXPECT_EQ(v1->bytesPerFrame, 4u);
  EXPECT_EQ(v1->bytesPerSample, 2u);
  EXPECT_TRUE(v1->decoderSpecificInfo().empty());
  auto v0 = audio(parse(stsd({soundEntry("sowt", Bytes(16, 0xAA), 0)}))->getDecoder());
  ASSERT_TRUE(v0);
  EXPECT_EQ(v0->samplePerPacket, 0u);
  EXPECT_EQ(v0->bytesPerSample, 0u);
  auto s = parse(stsd({soundEntry("sowt", {})}));
  EXPECT_EQ(s->codecFormat, 1003u);
  EXPECT_FALSE(s->decoderSpecificInfo());
}

// The bytes of one PCM frame: channels x bits / 8, or the version-1
// bytes-per-frame field where it is set; nothing for compressed audio.
TEST(Stsd, BytesPerPcmFrame) {
  struct Case {
    const char* what;
    Bytes entry;
    uint32_t channels, bits, v1BytesPerFrame;
    uint32_t want;
  } cases[] = {
      {"sowt mono 16", soundEntry("sowt", {}), 1, 16, 0, 2},
      {"sowt stereo 16", soundEntry("sowt", {}), 2, 16, 0, 4},
      {"twos mono 16", soundEntry("twos", {}), 1, 16, 0, 2},
      {"twos stereo 16", soundEntry("twos", {}), 2, 16, 0, 4},
      {"twos mono 8", soundEntry("twos", {}), 1, 8, 0, 1},
      {"twos v1 field", soundEntry("twos", {}, 1), 2, 16, 6, 6},
      {"sowt v1 field 0", soundEntry("sowt", {}, 1), 1, 16, 0, 2},
      {"no channels", soundEntry("sowt", {}), 0, 16, 0, 0},
      {"mp4a", soundEntry("mp4a", kEsds), 2, 16, 0, 0},
  };
  for (auto& c : cases) {
    Bytes e = c.entry;
    e[24] = static_cast<uint8_t>(c.channels >> 8);
    e[25] = static_cast<uint8_t>(c.channels);
    e[26] = static_cast<uint8_t>(c.bits >> 8);
    e[27] = static_cast<uint8_t>(c.bits);
    if (e.size() >= 52 && e[17] == 1) vr::be::write32(e.data() + 44, c.v1BytesPerFrame);
    auto a = audio(parse(stsd({e}))->getDecoder());
    ASSERT_TRUE(a) << c.what;
    EXPECT_EQ(a->bytesPerPcmFrame(), c.want) << c.what;
  }
}

// Every prefix of a box: the walk takes exactly the entries that lie wholly
// inside it, each with what it holds (the 'hvcC' record, the 'esds'), keeps
// the bytes it was given and reads nothing past them (a heap copy of exactly
// the prefix, for the sanitizer build).
TEST(Stsd, EveryTruncationIsSafe) {
  Bytes wave = kEsds;
  const Bytes first = visualEntry("hvc1", hvcC());
  const Bytes second = soundEntry("mp4a", box("wave", wave), 1);
  const Bytes full = stsd({first, second});
  const size_t firstEnd = 16 + first.size();
  ASSERT_EQ(full.size(), firstEnd + second.size());
  for (size_t n = 0; n <= full.size(); ++n) {
    SCOPED_TRACE(n);
    auto copy = std::make_unique<uint8_t[]>(n ? n : 1);
    std::copy(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n), copy.get());
    auto s = Stsd::initSTSDWithBytes(n ? copy.get() : nullptr, n);
    const size_t taken = n == full.size() ? 2 : (n >= firstEnd ? 1 : 0);
    ASSERT_EQ(s->sampleDescriptionTable.size(), taken);
    if (n >= 16) {
      EXPECT_EQ(s->numberOfEntries, 2u);
    }
    if (n) {
      EXPECT_EQ(s->stsdData, Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n)));
    }
    EXPECT_EQ(s->codecFormat, taken ? 1005u : 0u);
    if (taken >= 1) {
      EXPECT_TRUE(hvcOf(video(s->sampleDescriptionTable[0])));
      EXPECT_EQ(s->avc1NaluSizeLength(), 4);
    }
    if (taken == 2) {
      auto a = audio(s->sampleDescriptionTable[1]);
      ASSERT_TRUE(a);
      EXPECT_EQ(a->decoderSpecificInfo().size(), 2u);  // 0x12 0x10
    }
  }
}

// Random byte changes to a full box: the parse stays inside the bytes and
// every query answers (the sanitizer build checks the reads).
TEST(Stsd, MutatedBoxesParseSafely) {
  Bytes wave = box("frma", {'m', 'p', '4', 'a'});
  append(wave, kEsds);
  const Bytes full = stsd({visualEntry("avc1", avcC()), soundEntry("mp4a", box("wave", wave), 1),
                           visualEntry("hvc1", hvcC())});
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (int round = 0; round < 3000; ++round) {
    const size_t cut = next() % 40;
    Bytes b(full.begin(), full.end() - static_cast<std::ptrdiff_t>(cut));
    const int changes = 1 + next() % 6;
    for (int k = 0; k < changes; ++k) b[next() % b.size()] = static_cast<uint8_t>(next());
    auto s = Stsd::initSTSDWithBytes(b.data(), b.size());
    EXPECT_LE(s->sampleDescriptionTable.size(), 3u);
    (void)s->avc1NaluSizeLength();
    if (auto w = s->decoderSpecificInfo()) {
      EXPECT_LE(w->decoderSpecificInfo.size(), b.size());
    }
  }
}

}  // namespace

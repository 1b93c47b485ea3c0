// Elementary stream descriptors: the ES_Descriptor chain of an
// 'esds' box down to the DecoderSpecificInfo, in both size-field forms, and
// the cases where a link is absent.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "media/ByteOrder.h"
#include "media/codec/DescriptorLength.h"
#include "media/codec/EsdsDecoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A 39-byte box with one-byte descriptor lengths: ES_ID 1, AAC (0x40), audio
// stream, buffer 6144, 128 kbit/s, AudioSpecificConfig 12 10, SLConfig 02.
const Bytes kShortForm = {0, 0, 0, 0x27, 'e', 's', 'd', 's', 0, 0, 0, 0,
                          0x03, 0x19, 0x00, 0x01, 0x00,
                          0x04, 0x11, 0x40, 0x15, 0x00, 0x18, 0x00, 0x00, 0x01, 0xF4, 0x00, 0x00, 0x01, 0xF4, 0x00,
                          0x05, 0x02, 0x12, 0x10,
                          0x06, 0x01, 0x02};

// The same descriptors with four-byte size fields.
const Bytes kLongForm = {0, 0, 0, 0x33, 'e', 's', 'd', 's', 0, 0, 0, 0,
                         0x03, 0x80, 0x80, 0x80, 0x22, 0x00, 0x01, 0x00,
                         0x04, 0x80, 0x80, 0x80, 0x14, 0x40, 0x15, 0x00, 0x18, 0x00, 0x00, 0x01, 0xF4, 0x00, 0x00,
                         0x01, 0xF4, 0x00,
                         0x05, 0x80, 0x80, 0x80, 0x02, 0x12, 0x10,
                         0x06, 0x80, 0x80, 0x80, 0x01, 0x02};

void expectReferenceValues(const EsdsDecoder& d) {
  EXPECT_EQ(d.type, vr::be::fourcc("esds"));
  ASSERT_TRUE(d.objectDesc);
  const auto& od = *d.objectDesc;
  EXPECT_EQ(od.tag, 3);
  EXPECT_EQ(od.ES_ID, 1);
  EXPECT_FALSE(od.streamDependenceFlag);
  EXPECT_FALSE(od.URLFlag);
  EXPECT_FALSE(od.OCRstreamFlag);
  ASSERT_TRUE(od.decoderConfigDescriptor);
  const auto& dc = *od.decoderConfigDescriptor;
  EXPECT_EQ(dc.tag, 4);
  EXPECT_EQ(dc.objectTypeIndication, 0x40);
  EXPECT_EQ(dc.streamType, 5u);
  EXPECT_EQ(dc.upStream, 0u);
  EXPECT_EQ(dc.reserved, 1u);
  EXPECT_EQ(dc.bufferSizeDB, 6144u);
  EXPECT_EQ(dc.maxBitrate, 128000u);
  EXPECT_EQ(dc.avgBitrate, 128000u);
  EXPECT_EQ(d.getMaxBitRate(), 128000u);
  EXPECT_EQ(d.getAvgBitRate(), 128000u);
  const auto dsi = d.decoderSpecificInfo();
  EXPECT_EQ(Bytes(dsi.begin(), dsi.end()), (Bytes{0x12, 0x10}));
  ASSERT_TRUE(od.slConfigDescriptor);
  EXPECT_EQ(od.slConfigDescriptor->tag, 6);
  EXPECT_EQ(od.slConfigDescriptor->data, (Bytes{0x02}));
}

TEST(EsdsDecoder, ReadsBothSizeFieldForms) {
  expectReferenceValues(*EsdsDecoder::initESDSWithBytes(kShortForm.data(), kShortForm.size()));
  expectReferenceValues(*EsdsDecoder::initESDSWithBytes(kLongForm.data(), kLongForm.size()));
}

TEST(EsdsDecoder, DescriptorLengthField) {
  struct Case {
    Bytes bytes;
    bool ok;
    uint64_t length, bodyStart;
  };
  const Case cases[] = {
      {{0x19}, true, 25, 1},
      {{0x80, 0x80, 0x80, 0x19}, true, 25, 4},
      {{0x81, 0x48}, true, 200, 2},
      {{0x80, 0x80}, false, 0, 0},  // runs to the end of the data
      {{}, false, 0, 0},
  };
  for (const auto& c : cases) {
    vr::DescriptorLength f;
    EXPECT_EQ(vr::readDescriptorLength(c.bytes.data(), c.bytes.size(), 0, f), c.ok);
    if (c.ok) {
      EXPECT_EQ(f.length, c.length);
      EXPECT_EQ(f.bodyStart, c.bodyStart);
    }
  }
  // A long run of continuation bytes saturates instead of wrapping to a small length.
  Bytes run(40, 0xFF);
  run.push_back(0x01);
  vr::DescriptorLength f;
  ASSERT_TRUE(vr::readDescriptorLength(run.data(), run.size(), 0, f));
  EXPECT_GT(f.length, 0xFFFFFFFFull);
}

// The DecoderSpecificInfo travels with its count; fewer than two bytes count
// as none, while the rest of the descriptor is still read.
TEST(EsdsDecoder, DecoderSpecificInfoOfZeroOrOneByteIsNone) {
  Bytes zero = kShortForm;  // DSI 05 00, then the SLConfig
  zero.erase(zero.begin() + 34, zero.begin() + 36);
  zero[33] = 0x00;
  zero[13] = 0x17;
  zero[18] = 0x0F;
  zero[3] = static_cast<uint8_t>(zero.size());
  Bytes one = kShortForm;  // DSI 05 01 12
  one.erase(one.begin() + 35);
  one[33] = 0x01;
  one[13] = 0x18;
  one[18] = 0x10;
  one[3] = static_cast<uint8_t>(one.size());
  for (const Bytes* b : {&zero, &one}) {
    auto d = EsdsDecoder::initESDSWithBytes(b->data(), b->size());
    ASSERT_TRUE(d->objectDesc);
    ASSERT_TRUE(d->objectDesc->decoderConfigDescriptor);
    EXPECT_EQ(d->objectDesc->decoderConfigDescriptor->maxBitrate, 128000u);
    EXPECT_TRUE(d->decoderSpecificInfo().empty());
    EXPECT_TRUE(d->objectDesc->decoderConfigDescriptor->decoderSpecificInfo().empty());
    ASSERT_TRUE(d->objectDesc->slConfigDescriptor);
  }
}

TEST(EsdsDecoder, OptionalFieldsMoveTheDecoderConfig) {
  // streamDependenceFlag: the DecoderConfigDescriptor tag at body offset 5.
  Bytes dep = {0, 0, 0, 0, 'e', 's', 'd', 's', 0, 0, 0, 0, 0x03, 0x1B, 0x00, 0x01, 0x80, 0x00, 0x07};
  dep.insert(dep.end(), kShortForm.begin() + 17, kShortForm.end());
  dep[3] = static_cast<uint8_t>(dep.size());
  auto a = EsdsDecoder::initESDSWithBytes(dep.data(), dep.size());
  ASSERT_TRUE(a->objectDesc);
  EXPECT_TRUE(a->objectDesc->streamDependenceFlag);
  EXPECT_EQ(a->objectDesc->dependsOn_ES_ID, 7);
  EXPECT_EQ(a->decoderSpecificInfo().size(), 2u);

  // URLFlag with a URL of 10 bytes at offset 3: the tag at offset 14.
  Bytes url = {0, 0, 0, 0, 'e', 's', 'd', 's', 0, 0, 0, 0, 0x03, 0x24, 0x00, 0x01, 0x40, 10,
               'h', 't', 't', 'p', ':', '/', '/', 'a', '.', 'b'};
  url.insert(url.end(), kShortForm.begin() + 17, kShortForm.end());
  url[3] = static_cast<uint8_t>(url.size());
  auto b = EsdsDecoder::initESDSWithBytes(url.data(), url.size());
  ASSERT_TRUE(b->objectDesc);
  EXPECT_EQ(b->objectDesc->URLlength, 10);
  EXPECT_EQ(b->objectDesc->URLstring, std::string("http://a.b"));
  EXPECT_EQ(b->decoderSpecificInfo().size(), 2u);

  url[20] = 0xFF;  // not UTF-8: no text, the rest still read
  auto c = EsdsDecoder::initESDSWithBytes(url.data(), url.size());
  EXPECT_FALSE(c->objectDesc->URLstring.has_value());
  EXPECT_EQ(c->decoderSpecificInfo().size(), 2u);
}

TEST(EsdsDecoder, AbsentLinksAnswerNone) {
  struct Case {
    const char* what;
    Bytes bytes;
    bool hasObjectDesc;
  };
  Bytes notES = kShortForm;
  notES[12] = 0x04;
  Bytes zeroLength = kShortForm;
  zeroLength[13] = 0x00;
  Bytes tooLong = kShortForm;
  tooLong[13] = 0x1A;  // one byte past the box
  Bytes lengthRunsOut(kShortForm.begin(), kShortForm.begin() + 14);
  lengthRunsOut[13] = 0x80;
  Bytes noDecoderConfig = kShortForm;
  noDecoderConfig[17] = 0x07;
  Bytes dsiTooLong = kShortForm;
  dsiTooLong[33] = 0x03;
  const Case cases[] = {
      {"byte 12 is not 3", notES, false},
      {"length 0", zeroLength, false},
      {"length past the box", tooLong, false},
      {"length field runs out", lengthRunsOut, false},
      {"13 bytes", Bytes(kShortForm.begin(), kShortForm.begin() + 13), false},
      {"no DecoderConfigDescriptor", noDecoderConfig, true},
      {"DecoderSpecificInfo past its parent", dsiTooLong, true},
  };
  for (const auto& c : cases) {
    auto d = EsdsDecoder::initESDSWithBytes(c.bytes.data(), c.bytes.size());
    ASSERT_TRUE(d) << c.what;
    EXPECT_EQ(bool(d->objectDesc), c.hasObjectDesc) << c.what;
    EXPECT_TRUE(d->decoderSpecificInfo().empty()) << c.what;
  }
  auto none = EsdsDecoder::initESDSWithBytes(nullptr, 39);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->size, 0u);
  EXPECT_TRUE(none->decoderSpecificInfo().empty());
}

// Every prefix of the box reads without passing its end (the sanitizer
// build checks the reads); a prefix never yields more than the whole box.
TEST(EsdsDecoder, EveryTruncationIsSafe) {
  for (const Bytes* full : {&kShortForm, &kLongForm}) {
    for (size_t n = 0; n <= full->size(); ++n) {
      Bytes prefix(full->begin(), full->begin() + n);
      auto d = EsdsDecoder::initESDSWithBytes(prefix.data(), prefix.size());
      ASSERT_TRUE(d);
      const auto dsi = d->decoderSpecificInfo();
      if (!dsi.empty()) {
        EXPECT_EQ(Bytes(dsi.begin(), dsi.end()), (Bytes{0x12, 0x10}));
      }
    }
  }
}

}  // namespace

/*
 * Decodes an MPEG-4 elementary stream descriptor body in one forward pass. The fixed fields come
 * first, then the optional ones that the flag bits announce, with a running offset carried from
 * one to the next. The nested descriptors are then matched by tag, 4 before 6, and their bodies go
 * to their own parsers. The getters only forward to the tag 4 object and give 0 or an empty span
 * without one.
 */
#include "media/codec/ObjectDescriptor.h"

#include "media/ByteOrder.h"
#include "media/codec/DescriptorLength.h"
#include "media/codec/Utf8Text.h"

std::shared_ptr<ObjectDescriptor> ObjectDescriptor::initObjectDescriptorWithBytes(const uint8_t* bytes,
                                                                                 uint64_t length) {
  auto d = std::make_shared<ObjectDescriptor>();
  d->tag = 3;
  d->length = static_cast<uint8_t>(length);
  d->readBytes(bytes, length);
  return d;
}

void ObjectDescriptor::readBytes(const uint8_t* bytes, uint64_t n) {
  if (bytes == nullptr) return;
  using namespace vr::be;
  ES_ID = read16At(bytes, n, 0);
  const uint8_t c = read8At(bytes, n, 2);
  streamDependenceFlag = (c & 0x80) != 0;
  URLFlag = (c & 0x40) != 0;
  OCRstreamFlag = (c & 0x20) != 0;
  streamPriority = c & 0x1F;

  uint64_t p = 3;
  if (streamDependenceFlag) {
    dependsOn_ES_ID = read16At(bytes, n, p);
    p += 2;
  }
  if (URLFlag) {
    URLlength = read8At(bytes, n, p);
    const uint64_t start = p + 1;
    // Testing start <= n first keeps n - start from wrapping. A URL that does not fit stays unset,
    // yet p still moves past it.
    if (start <= n && URLlength <= n - start) URLstring = vr::utf8Text(bytes + start, URLlength);
    p = start + URLlength;
  }
  if (OCRstreamFlag) {
    OCR_ES_Id = read16At(bytes, n, p);
    p += 2;
  }

  if (p < n && bytes[p] == 4) {
    vr::DescriptorLength f;
    if (!vr::readDescriptorLength(bytes, n, p + 1, f)) return;  // nothing can follow
    if (f.length != 0 && f.bodyStart <= n && f.length <= n - f.bodyStart) {
      decoderConfigDescriptor = DecoderConfigDescriptor::initDecoderConfigDescriptorWithBytes(
          bytes + f.bodyStart, f.length);
      p = f.bodyStart + f.length;
    } else {
      // An empty or overlong body is not parsed; the tag 6 test then looks at the byte right after
      // the size field.
      p = f.bodyStart;
    }
  }

  // n - p is unsigned, so p <= n has to be tested first or a p past the end would pass as a huge
  // remainder.
  if (p <= n && n - p >= 3 && bytes[p] == 6) {
    vr::DescriptorLength f;
    if (!vr::readDescriptorLength(bytes, n, p + 1, f)) return;
    if (f.bodyStart <= n && f.length <= n - f.bodyStart) {
      slConfigDescriptor =
          SLConfigDescriptor::initSLConfigDescriptorWithByte(bytes + f.bodyStart, f.length);
    }
  }
}

std::span<const uint8_t> ObjectDescriptor::decoderSpecificInfo() const {
  if (!decoderConfigDescriptor) return {};
  return decoderConfigDescriptor->decoderSpecificInfo();
}

uint32_t ObjectDescriptor::getMaxBitRate() const {
  return decoderConfigDescriptor ? decoderConfigDescriptor->maxBitrate : 0;
}

uint32_t ObjectDescriptor::getAvgBitRate() const {
  return decoderConfigDescriptor ? decoderConfigDescriptor->avgBitrate : 0;
}

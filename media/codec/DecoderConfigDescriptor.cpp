/*
 * Decodes the 13 fixed bytes of a decoder configuration body, then looks for a DecoderSpecificInfo
 * directly behind them and keeps a copy of its bytes. When that part is absent or does not fit,
 * the fixed fields stand alone.
 */
#include "media/codec/DecoderConfigDescriptor.h"

#include "media/ByteOrder.h"
#include "media/codec/DescriptorLength.h"

std::shared_ptr<DecoderConfigDescriptor> DecoderConfigDescriptor::initDecoderConfigDescriptorWithBytes(
    const uint8_t* bytes, uint64_t length) {
  auto d = std::make_shared<DecoderConfigDescriptor>();
  d->tag = 4;
  d->length = static_cast<uint8_t>(length);
  d->readBytes(bytes, length);
  return d;
}

void DecoderConfigDescriptor::setDecoderSpecificInfo(std::vector<uint8_t> bytes) {
  if (bytes.size() < kMinDecoderSpecificInfo) bytes.clear();
  decoderSpecificInfo_ = std::move(bytes);
}

void DecoderConfigDescriptor::readBytes(const uint8_t* bytes, uint64_t m) {
  if (bytes == nullptr) return;
  using namespace vr::be;
  objectTypeIndication = read8At(bytes, m, 0);
  // One byte holds three fields: 0x15 gives streamType 5, upStream 0 and reserved 1.
  const uint8_t b = read8At(bytes, m, 1);
  streamType = b >> 2;
  upStream = (b >> 1) & 1;
  reserved = b & 1;
  bufferSizeDB = read24At(bytes, m, 2);
  maxBitrate = read32At(bytes, m, 5);
  avgBitrate = read32At(bytes, m, 9);

  if (read8At(bytes, m, 13) != 5) return;
  vr::DescriptorLength f;
  if (!vr::readDescriptorLength(bytes, m, 14, f)) return;
  // Testing bodyStart first keeps the subtraction from wrapping. With m = 17 and bodyStart = 15, a
  // length of 2 just fits.
  if (f.length == 0 || f.bodyStart > m || f.length > m - f.bodyStart) return;
  if (f.length < kMinDecoderSpecificInfo) return;
  setDecoderSpecificInfo(std::vector<uint8_t>(bytes + f.bodyStart, bytes + f.bodyStart + f.length));
}

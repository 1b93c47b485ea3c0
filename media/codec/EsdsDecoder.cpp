/*
 * Reads the esds header and passes the body of the ES_Descriptor behind it to ObjectDescriptor.
 * The getters forward to that object and give an empty span or 0 when there is none.
 */
#include "media/codec/EsdsDecoder.h"

#include "media/ByteOrder.h"
#include "media/codec/DescriptorLength.h"

std::shared_ptr<EsdsDecoder> EsdsDecoder::initESDSWithBytes(const uint8_t* bytes, uint64_t length) {
  auto d = std::make_shared<EsdsDecoder>();
  d->readBytes(bytes, length);
  return d;
}

void EsdsDecoder::readBytes(const uint8_t* bytes, uint64_t L) {
  if (bytes == nullptr) return;
  using namespace vr::be;
  size = read32At(bytes, L, 0);
  type = read32At(bytes, L, 4);
  version_flags = read32At(bytes, L, 8);

  // Byte 12 is read directly, so the length test must come first.
  if (L < 14 || bytes[12] != 3) return;
  vr::DescriptorLength f;
  if (!vr::readDescriptorLength(bytes, L, 13, f)) return;
  if (f.length == 0 || f.bodyStart > L || f.length > L - f.bodyStart) return;
  objectDesc = ObjectDescriptor::initObjectDescriptorWithBytes(bytes + f.bodyStart, f.length);
}

// The span owns nothing: the descriptor chain must stay alive while it is read.
std::span<const uint8_t> EsdsDecoder::decoderSpecificInfo() const {
  if (!objectDesc) return {};
  return objectDesc->decoderSpecificInfo();
}

uint32_t EsdsDecoder::getMaxBitRate() const { return objectDesc ? objectDesc->getMaxBitRate() : 0; }

uint32_t EsdsDecoder::getAvgBitRate() const { return objectDesc ? objectDesc->getAvgBitRate() : 0; }

/*
 * Copies the descriptor body into an owned vector, so the object does not depend on the caller's
 * buffer afterwards; null or empty input leaves the vector empty.
 */
#include "media/codec/SLConfigDescriptor.h"

std::shared_ptr<SLConfigDescriptor> SLConfigDescriptor::initSLConfigDescriptorWithByte(
    const uint8_t* bytes, uint64_t length) {
  auto d = std::make_shared<SLConfigDescriptor>();
  d->tag = 6;
  d->length = static_cast<uint8_t>(length);
  d->readByte(bytes, length);
  return d;
}

void SLConfigDescriptor::readByte(const uint8_t* bytes, uint64_t length) {
  data.clear();
  if (bytes == nullptr || length == 0) return;
  data.assign(bytes, bytes + length);
}

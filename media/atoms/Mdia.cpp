#include "media/atoms/Mdia.h"

#include <limits>

#include "media/atoms/Atom.h"
#include "media/atoms/AtomCreationRequest.h"
#include "media/atoms/ChildScan.h"
#include "media/atoms/MovieCodes.h"
#include "media/atoms/RateMath.h"

using vr::be::fourcc;

std::shared_ptr<Mdia> Mdia::initMDIAWithBytes(const uint8_t* bytes, uint64_t size) {
  auto a = std::make_shared<Mdia>();
  a->readBytes(bytes, size);
  // Needs the handler and the media information, so it must follow readBytes.
  a->mediaType = a->getMediaType();
  const double n = vr::path(a, &Mdia::minf, &Minf::stbl, &Stbl::stsz, &Stsz::numberOfEntries);
  const double t = vr::path(a, &Mdia::mdhd, &Mdhd::timescale);
  const double d = vr::path(a, &Mdia::mdhd, &Mdhd::duration);
  // Samples divided by seconds: 60 samples with time scale 600 and duration 1200 give 60 * (600 /
  // 1200) = 30. A duration of 0 gives no finite quotient, hence the guard.
  a->mdiaFPS = vr::finiteOrZero(n * (t / d));
  if (!a->minf) return nullptr;
  return a;
}

void Mdia::readBytes(const uint8_t* bytes, uint64_t length) {
  if (bytes == nullptr) return;
  const vr::AtomReader r(bytes, length);
  size = r.u32(0);
  type = r.u32(4);

  // The media header is the fixed first child, whatever its type; without
  // room for it the atom gets no children at all.
  const uint64_t t = r.u32(8);
  if (!r.contains(8, t)) return;
  mdhd = Mdhd::initMDHDWithBytes(bytes + 8, t);

  // The scan starts right behind the media header, at byte 40 for a 32-byte one. A later child of
  // the same type replaces the earlier one, and a 'minf' that fails to parse sets the pointer to
  // null.
  vr::scanChildren(
      bytes, length, t + 8, vr::scanLimit(length, 8),
      [](uint32_t code) { return code == fourcc("hdlr") || code == fourcc("minf") || code == fourcc("udta"); },
      [this](uint32_t code, const uint8_t* child, uint64_t z) {
        if (code == fourcc("hdlr")) hdlr = Hdlr::initHDLRWithBytes(child, z);
        if (code == fourcc("minf")) minf = Minf::initMINFWithBytes(child, z);
        return true;  // 'udta' is stepped over
      });
}

uint64_t Mdia::getMediaType() const {
  if (hdlr && hdlr->componentSubtype == fourcc("vide")) return vr::kTrackTypeVideo;
  if (hdlr && hdlr->componentSubtype == fourcc("soun")) return vr::kTrackTypeAudio;
  if (!minf) return vr::kTrackTypeOther;
  return minf->minfMediaType;
}

std::shared_ptr<Mdia> Mdia::createMediaWithRequest(const AtomCreationRequest& request,
                                                   uint64_t requestType) const {
  if (!minf) return nullptr;
  auto b = std::make_shared<Mdia>();
  b->type = type;
  b->minf = minf->createMinfWithRequest(request, requestType);
  if (!b->minf) return nullptr;

  if (requestType == vr::kRequestTypeVideo) {
    b->hdlr = Hdlr::initHDLRWithComponentType(fourcc("mhlr"), fourcc("vide"), 0, std::nullopt);
  } else if (requestType == vr::kRequestTypeAudio) {
    b->hdlr = Hdlr::initHDLRWithComponentType(fourcc("mhlr"), fourcc("soun"), 0, std::nullopt);
  }

  // The new media duration at the reference's time scale and rate, over the
  // full product (no 32-bit wrap), with no duration for a rate of 0.
  const double n = vr::path(b, &Mdia::minf, &Minf::stbl, &Stbl::stsz, &Stsz::numberOfEntries);
  const uint32_t timescale = mdhd ? mdhd->timescale : 0;
  // Audio lasts exactly what its time-to-sample table gives its samples (a
  // mean rate of the reference would make it a little longer or shorter),
  // and so does video whose samples the engine timed one by one.
  uint64_t duration = 0;
  if (requestType == vr::kRequestTypeAudio || !request.sttsEntries.empty()) {
    if (const std::shared_ptr<Stts> stts = vr::path(b, &Mdia::minf, &Minf::stbl, &Stbl::stts))
      for (const auto& e : stts->entries) duration += uint64_t{e.sampleCount} * e.sampleDuration;
  } else {
    duration = vr::truncTo<uint64_t>(n * static_cast<double>(timescale) / mdiaFPS);
  }
  b->mdhd = Mdhd::initMDHDWithDuration(0, timescale, mdhd ? mdhd->language : 0, mdhd ? mdhd->quality : 0);
  // The header's own serialisation picks the 64-bit layout for a duration
  // beyond 32 bits.
  b->mdhd->duration = duration;
  b->mdhd->writeableData = b->mdhd->convertSelfToData();
  b->mdhd->size = static_cast<uint32_t>(b->mdhd->writeableData.size());

  b->mediaType = b->getMediaType();
  b->writeableData = b->convertSelfToData();
  if (b->writeableData.size() > std::numeric_limits<uint32_t>::max()) return nullptr;
  b->size = static_cast<uint32_t>(b->writeableData.size());
  return b;
}

std::vector<uint8_t> Mdia::convertSelfToData() const {
  vr::AtomWriter w(type);
  // The media header has to be written first, because readBytes takes the child at byte 8 as the
  // media header without looking at its type.
  if (mdhd) w.bytes(mdhd->writeableData);
  if (hdlr) w.bytes(hdlr->writeableData);
  if (minf) w.bytes(minf->writeableData);
  return std::move(w).finish();
}

uint32_t Mdia::getTimeScale() const { return mdhd ? mdhd->timescale : 0; }

#include "media/atoms/Trak.h"

#include <algorithm>
#include <limits>

#include "media/atoms/Atom.h"
#include "media/atoms/AtomCreationRequest.h"
#include "media/atoms/ChildScan.h"
#include "media/atoms/MovieCodes.h"
#include "media/atoms/RateMath.h"

using vr::be::fourcc;

std::shared_ptr<Trak> Trak::initTRAKWithBytes(const uint8_t* bytes, uint64_t size) {
  auto a = std::make_shared<Trak>();
  a->readBytes(bytes, size);
  a->initProperties();
  // A track without its header would be rebuilt without one: not usable.
  if (!a->tkhd || !a->mdia) return nullptr;
  return a;
}

void Trak::readBytes(const uint8_t* bytes, uint64_t length) {
  if (bytes == nullptr) return;
  const vr::AtomReader r(bytes, length);
  size = r.u32(0);
  type = r.u32(4);

  // The fixed first child must be the track header and lie wholly inside;
  // otherwise the track gets no children at all.
  const uint64_t t = r.u32(8);
  if (t < 8 || !r.contains(8, t) || r.u32(12) != fourcc("tkhd")) return;
  tkhd = Tkhd::initTKHDWithBytes(bytes + 8, t);

  vr::scanChildren(
      bytes, length, t + 8, vr::scanLimit(length, 8),
      [](uint32_t code) { return code == fourcc("edts") || code == fourcc("udta") || code == fourcc("mdia"); },
      [this](uint32_t code, const uint8_t* child, uint64_t z) {
        switch (code) {
          case fourcc("edts"): edts = Edts::initEDTSWithBytes(child, z); break;
          case fourcc("udta"): udta = Udta::initUDTAWithBytes(child, z); break;
          case fourcc("mdia"): mdia = Mdia::initMDIAWithBytes(child, z); break;
          default: break;
        }
        return true;
      });
}

uint64_t Trak::getTrackType() const {
  const uint64_t media = mdia ? mdia->mediaType : 0;
  if (media == vr::kTrackTypeVideo) return vr::kTrackTypeVideo;
  if (media == vr::kTrackTypeAudio) return vr::kTrackTypeAudio;
  return vr::kTrackTypeOther;
}

void Trak::initProperties() {
  trackType = getTrackType();
  trackDuration = tkhd ? tkhd->duration() : 0;
  trakMediaTimeScale = vr::path(mdia, &Mdia::mdhd, &Mdhd::timescale);
  trakMediaDuration = vr::path(mdia, &Mdia::mdhd, &Mdhd::duration);
  sampleCount = vr::path(mdia, &Mdia::minf, &Minf::stbl, &Stbl::stsz, &Stsz::numberOfEntries);
  oneSampleDuration = vr::path(mdia, &Mdia::minf, &Minf::stbl, &Stbl::stts, &Stts::getOneSampleDuration);
  const std::shared_ptr<Stsd> stsd = vr::path(mdia, &Mdia::minf, &Minf::stbl, &Stbl::stsd);
  trackDecoder = stsd ? stsd->getDecoder() : vr::SampleEntry{};
  trackCodecFormat = stsd ? stsd->codecFormat : 0;
  setRate(vr::finiteOrZero((static_cast<double>(trakMediaTimeScale) / static_cast<double>(trakMediaDuration)) *
                           static_cast<double>(sampleCount)));
}

void Trak::setRate(double rate) {
  // A PCM track's rate is a whole number of frames a second.
  trakFPS = trackCodecFormat == vr::kCodecSOWT ? static_cast<double>(vr::truncTo<int32_t>(rate)) : rate;
}

void Trak::takeSampleDuration(uint32_t duration) {
  if (duration == 0 || trakMediaTimeScale == 0) return;
  oneSampleDuration = duration;
  setRate(static_cast<double>(trakMediaTimeScale) / duration);
  if (mdia) mdia->mdiaFPS = trakFPS;
}

uint32_t Trak::getSampleSize() const { return vr::path(mdia, &Mdia::minf, &Minf::stbl, &Stbl::getSampleSize); }

uint32_t Trak::getSamplePerChunk() const {
  return vr::path(mdia, &Mdia::minf, &Minf::stbl, &Stbl::getSamplePerChunk);
}

std::shared_ptr<Trak> Trak::createTrackWithRequest(const AtomCreationRequest& request) const {
  uint64_t requestType = 0;
  if (trackType == vr::kTrackTypeVideo) requestType = vr::kRequestTypeVideo;
  if (trackType == vr::kTrackTypeAudio) requestType = vr::kRequestTypeAudio;
  if (requestType == 0 || !tkhd || !mdia) return nullptr;

  auto n = std::make_shared<Trak>();
  n->type = type;
  n->tkhd = tkhd;
  n->mdia = mdia->createMediaWithRequest(request, requestType);
  if (!n->mdia) return nullptr;
  n->trackType = trackType;
  // Provisional: setDuration serialises the header and sets the final size.
  n->size = static_cast<uint32_t>(
      std::min<uint64_t>(uint64_t{n->mdia->size} + tkhd->size + 8, std::numeric_limits<uint32_t>::max()));
  n->initProperties();
  return n;
}

uint32_t Trak::editMediaTime() const {
  // The edit starts where the first sample is presented: its composition
  // offset in the table this track writes, or 0 when it writes none. A fixed
  // one-sample start hides the first frame of a track without offsets, and
  // the last frames of one whose offsets start later (an encoder using two
  // B-frames starts at two sample durations).
  const std::shared_ptr<Ctts> ctts = vr::path(mdia, &Mdia::minf, &Minf::stbl, &Stbl::ctts);
  if (!ctts || ctts->compositionOffsetTable.empty()) return 0;
  // Read as signed (version 1 stores negative offsets); a sample shown before
  // its decoding time starts the media at 0.
  const auto first = static_cast<int32_t>(ctts->compositionOffsetTable.front().compositionOffset);
  return first > 0 ? static_cast<uint32_t>(first) : 0;
}

void Trak::setDuration(uint64_t duration) {
  if (tkhd) tkhd->setDuration(duration);
  if (trackType == vr::kTrackTypeVideo) {
    const auto editDuration =
        static_cast<uint32_t>(std::min<uint64_t>(duration, std::numeric_limits<uint32_t>::max()));
    edts = Edts::initWDTSWithDuration(editDuration, editMediaTime());
  }
  writeableData = convertSelfToData();
  size = static_cast<uint32_t>(
      std::min<uint64_t>(writeableData.size(), std::numeric_limits<uint32_t>::max()));
  initProperties();
}

std::vector<uint8_t> Trak::convertSelfToData() const {
  vr::AtomWriter w(type);
  if (tkhd) w.bytes(tkhd->writeableData);
  if (edts) w.bytes(edts->writeableData);
  if (mdia) w.bytes(mdia->writeableData);
  return std::move(w).finish();
}

uint32_t Trak::getTimeScale() const { return vr::path(mdia, &Mdia::getTimeScale); }

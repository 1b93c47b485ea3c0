/*
 * Parses a media information atom in two steps: an optional media header at a fixed place, then a
 * scan for the remaining children. The kind of media header found sets the media type, which the
 * enclosing media atom uses when its handler does not settle the question. A rebuild takes only
 * the sample table from the parsed atom, makes a default media header, handler and data
 * information around it, and joins their bytes.
 */
#include "media/atoms/Minf.h"

#include <limits>

#include "media/atoms/Atom.h"
#include "media/atoms/AtomCreationRequest.h"
#include "media/atoms/ChildScan.h"
#include "media/atoms/MovieCodes.h"

using vr::be::fourcc;

std::shared_ptr<Minf> Minf::initMINFWithBytes(const uint8_t* bytes, uint64_t size) {
  auto a = std::make_shared<Minf>();
  a->readBytes(bytes, size);
  if (!a->stbl) return nullptr;
  return a;
}

void Minf::readBytes(const uint8_t* bytes, uint64_t length) {
  if (bytes == nullptr) return;
  const vr::AtomReader r(bytes, length);
  size = r.u32(0);
  type = r.u32(4);

  // The fixed first child, only when it is one of the three media headers
  // and lies wholly inside. A media header further on is not recognised.
  uint64_t start = 8;
  const uint64_t t = r.u32(8);
  const uint32_t firstType = r.u32(12);
  // When this fails, `start` stays at 8 and the scan below begins with the first child itself.
  if (t != 0 && r.contains(8, t)) {
    switch (firstType) {
      case fourcc("vmhd"):
        mediaHeader = Vmhd::initVMHDWithBytes(bytes + 8, t);
        minfMediaType = vr::kTrackTypeVideo;
        // Steps over the media header: one of 20 bytes puts the scan at byte 28.
        start = t + 8;
        break;
      case fourcc("smhd"):
        mediaHeader = Smhd::initSMHDWithBytes(bytes + 8, t);
        minfMediaType = vr::kTrackTypeAudio;
        start = t + 8;
        break;
      case fourcc("gmhd"):
        mediaHeader = Gmhd::initGMHDWithBytes(bytes + 8, t);
        minfMediaType = vr::kTrackTypeOther;
        start = t + 8;
        break;
      // A first child of another type is not lost: the scan still starts at 8, so a leading 'hdlr'
      // is picked up there.
      default:
        break;
    }
  }

  // After a 'gmhd' the scan starts behind the whole atom, so the 'gmin' case concerns a direct
  // child of this atom and not one nested in the 'gmhd'.
  vr::scanChildren(
      bytes, length, start, vr::scanLimit(length, 4),
      [](uint32_t code) {
        return code == fourcc("hdlr") || code == fourcc("dinf") || code == fourcc("stbl") ||
               code == fourcc("gmin");
      },
      [this](uint32_t code, const uint8_t* child, uint64_t z) {
        switch (code) {
          case fourcc("hdlr"): hdlr = Hdlr::initHDLRWithBytes(child, z); break;
          case fourcc("dinf"): dinf = Dinf::initDINFWithBytes(child, z); break;
          // A repeated child replaces the earlier one, and an 'stbl' that fails to parse leaves
          // null here, which makes the factory return null.
          case fourcc("stbl"): stbl = Stbl::initSTBLWithBytes(child, z); break;
          case fourcc("gmin"): gmin = Gmin::initGMINWithBytes(child, z); break;
          default: break;
        }
        return true;
      });
}

std::shared_ptr<Minf> Minf::createMinfWithRequest(const AtomCreationRequest& request,
                                                  uint64_t requestType) const {
  if (!stbl) return nullptr;
  auto j = std::make_shared<Minf>();
  j->type = type;
  // The sample table is the only child derived from the request; without it there is nothing to
  // wrap, so it is built before the rest.
  j->stbl = stbl->createStblWithRequest(request);
  if (!j->stbl) return nullptr;

  if (requestType == vr::kRequestTypeAudio) {
    j->mediaHeader = Smhd::init();
    j->minfMediaType = vr::kTrackTypeAudio;
  } else if (requestType == vr::kRequestTypeVideo) {
    j->mediaHeader = Vmhd::init();
    j->minfMediaType = vr::kTrackTypeVideo;
  }
  j->hdlr = Hdlr::initHDLRWithComponentType(0, fourcc("dhlr"), 0, std::nullopt);
  j->dinf = Dinf::initDINFWithDrefEnteryType(fourcc("alis"));

  // Copies the children's finished bytes, so the children must all be in place by now.
  j->writeableData = j->convertSelfToData();
  // The size field has 32 bits; a larger atom is refused before the cast could cut its size.
  if (j->writeableData.size() > std::numeric_limits<uint32_t>::max()) return nullptr;
  j->size = static_cast<uint32_t>(j->writeableData.size());
  return j;
}

std::vector<uint8_t> Minf::convertSelfToData() const {
  vr::AtomWriter w(type);
  // Only the media headers of the rebuild are written; a reference 'gmhd'
  // or 'gmin' is not carried over.
  if (auto v = std::get_if<std::shared_ptr<Vmhd>>(&mediaHeader); v && *v) w.bytes((*v)->writeableData);
  // The variant holds one alternative at a time, so at most one of these two lines writes. The
  // media header must come before the other children, because readBytes looks for it only at byte
  // 8.
  if (auto s = std::get_if<std::shared_ptr<Smhd>>(&mediaHeader); s && *s) w.bytes((*s)->writeableData);
  if (hdlr) w.bytes(hdlr->writeableData);
  if (dinf) w.bytes(dinf->writeableData);
  // An atom that was only parsed is no source for this: the bytes copied here are those that the
  // children's builders left in writeableData.
  if (stbl) w.bytes(stbl->writeableData);
  return std::move(w).finish();
}

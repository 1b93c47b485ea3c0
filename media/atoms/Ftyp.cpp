/*
 * Reads a file type atom into fields while keeping a copy of its bytes, and can also build a fixed
 * one. In the built atom the fields are set by hand beside a serialiser that does not read them,
 * so a brand must be changed in both places.
 */
#include "media/atoms/Ftyp.h"

#include "media/atoms/Atom.h"

using vr::be::fourcc;

std::shared_ptr<Ftyp> Ftyp::initFtypWithBytes(const uint8_t* bytes, uint64_t length) {
  auto atom = std::make_shared<Ftyp>();
  if (bytes) atom->writeData.assign(bytes, bytes + length);
  atom->readBytes(bytes, length);
  return atom;
}

void Ftyp::readBytes(const uint8_t* bytes, uint64_t length) {
  vr::AtomReader r(bytes, length);
  if (r.length() < 8) {
    // Only size and type are reset here; the brands stay as they were.
    size = 0;
    type = 0;
    return;
  }
  size = r.u32(0);
  type = r.u32(4);
  majorBrand = r.u32(8);
  minorVer = r.u32(12);
  compatible1 = r.u32(16);
  compatible2 = r.u32(20);
  compatible3 = r.u32(24);
}

std::shared_ptr<Ftyp> Ftyp::initFTYP() {
  auto atom = std::make_shared<Ftyp>();
  atom->type = fourcc("ftyp");
  atom->majorBrand = fourcc("isom");
  atom->minorVer = 1;
  atom->compatible1 = fourcc("isom");
  atom->compatible2 = fourcc("iso2");
  atom->compatible3 = fourcc("avc1");
  atom->writeData = atom->createWritableData();
  // Header of 8 bytes plus six words: 8 + 6 * 4 = 32.
  atom->size = static_cast<uint32_t>(atom->writeData.size());
  return atom;
}

std::vector<uint8_t> Ftyp::createWritableData() const {
  // Fixed bytes: the fourth brand has no field of its own.
  return vr::AtomWriter(fourcc("ftyp"))
      .u32(fourcc("isom"))
      .u32(1)
      .u32(fourcc("isom"))
      .u32(fourcc("iso2"))
      .u32(fourcc("avc1"))
      .u32(fourcc("mp41"))
      .finish();
}

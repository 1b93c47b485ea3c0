/*
 * Reads edit atoms and builds new ones for rebuilt tracks, either from a given duration and start
 * or by carrying over how a reference track starts. Built atoms take their bytes from an edit list
 * that is already serialised, while parsed ones hold fields only.
 */
#include "media/atoms/Edts.h"

#include <cmath>
#include <cstdint>

#include "media/atoms/Atom.h"

std::shared_ptr<Edts> Edts::initEDTSWithBytes(const uint8_t* bytes, uint64_t size) {
  auto atom = std::make_shared<Edts>();
  atom->readBytes(bytes, size);
  return atom;
}

void Edts::readBytes(const uint8_t* bytes, uint64_t length) {
  vr::AtomReader r(bytes, length);
  size = r.u32(0);
  type = r.u32(4);
  if (auto child = r.childAt(8)) elst = Elst::initELSTWithBytes(child->data(), child->size());
}

std::shared_ptr<Edts> Edts::initWDTSWithDuration(uint32_t duration, uint32_t delta) {
  auto atom = std::make_shared<Edts>();
  atom->type = vr::be::fourcc("edts");
  atom->elst = Elst::initELSTWithEditListTable({EditListEntery::initWithTrackDuration(duration, delta, 1)});
  atom->createWriteableData();
  return atom;
}

std::shared_ptr<Edts> Edts::initWithStartOf(const Edts* reference, uint64_t mediaDuration,
                                            uint32_t mediaTimeScale, uint32_t movieTimeScale) {
  if (!reference || !reference->elst || mediaTimeScale == 0 || movieTimeScale == 0) return nullptr;
  constexpr uint32_t kEmpty = UINT32_MAX;
  std::vector<EditListEntery> edits;
  for (const auto& e : reference->elst->editListTable) {
    if (e.mediaTime == kEmpty) {
      // The delay is copied unscaled, so movieTimeScale has to be the scale the reference's
      // durations are in.
      edits.push_back(EditListEntery::initWithTrackDuration(e.trackDuration, kEmpty, 1));
      continue;
    }
    // The first edit of media; those behind it cut the reference's own
    // media, which the new media does not share.
    if (e.mediaRate != 1 || e.mediaTime >= mediaDuration) return nullptr;
    if (edits.empty() && e.mediaTime == 0) return nullptr;
    // The check above keeps this subtraction from wrapping. With 97024 units at 48000, a media
    // time of 1024 and a movie scale of 600, this gives 2 seconds, hence 1200 units.
    const double seconds = static_cast<double>(mediaDuration - e.mediaTime) / mediaTimeScale;
    const double units = std::round(seconds * movieTimeScale);
    // Rejects an edit that rounds to 0 units or would not fit the 32-bit duration field.
    if (!(units >= 1 && units <= UINT32_MAX)) return nullptr;
    edits.push_back(EditListEntery::initWithTrackDuration(static_cast<uint32_t>(units), e.mediaTime, 1));
    auto atom = std::make_shared<Edts>();
    atom->type = vr::be::fourcc("edts");
    atom->elst = Elst::initELSTWithEditListTable(std::move(edits));
    atom->createWriteableData();
    return atom;
  }
  // Reached when the list has no entries or only empty edits.
  return nullptr;
}

uint64_t Edts::presentationDuration() const {
  uint64_t total = 0;
  if (elst)
    for (const auto& e : elst->editListTable) total += e.trackDuration;
  return total;
}

void Edts::createWriteableData() {
  vr::AtomWriter w(type);
  // A parsed edit list has no bytes, so this would then write the bare 8-byte header.
  if (elst) w.bytes(elst->writeableData);
  writeableData = w.finish();
  size = static_cast<uint32_t>(writeableData.size());
}

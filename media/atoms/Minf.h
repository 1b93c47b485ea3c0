#pragma once
// Media information atom 'minf' of the movie tree and its
// rebuild.

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "media/atoms/Dinf.h"
#include "media/atoms/Gmhd.h"
#include "media/atoms/Gmin.h"
#include "media/atoms/Hdlr.h"
#include "media/atoms/Smhd.h"
#include "media/atoms/Stbl.h"
#include "media/atoms/Vmhd.h"

class AtomCreationRequest;

namespace vr {
// The media header that opens a media information atom, or none.
using MediaHeader =
    std::variant<std::monostate, std::shared_ptr<Vmhd>, std::shared_ptr<Smhd>, std::shared_ptr<Gmhd>>;
}  // namespace vr

class Minf {
 public:
  // Null without an 'stbl' (also when the 'stbl' failed its size rule).
  static std::shared_ptr<Minf> initMINFWithBytes(const uint8_t* bytes, uint64_t size);
  void readBytes(const uint8_t* bytes, uint64_t size);

  // A new media information atom for `request`; `requestType` is
  // vr::kRequestTypeAudio (default 'smhd') or vr::kRequestTypeVideo
  // (default 'vmhd'). Null when the new sample table is.
  std::shared_ptr<Minf> createMinfWithRequest(const AtomCreationRequest& request, uint64_t requestType) const;
  std::vector<uint8_t> convertSelfToData() const;

  uint32_t size = 0;
  uint32_t type = 0;
  vr::MediaHeader mediaHeader;
  std::shared_ptr<Hdlr> hdlr;
  std::shared_ptr<Dinf> dinf;
  std::shared_ptr<Stbl> stbl;
  std::shared_ptr<Gmin> gmin;
  // 1 after a 'vmhd', 2 after an 'smhd', all ones after a 'gmhd', 0 when the
  // first child is none of them.
  uint64_t minfMediaType = 0;
  std::vector<uint8_t> writeableData;  // rebuilt atoms only
};

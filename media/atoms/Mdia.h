#pragma once
// Media atom 'mdia' of the movie tree and its rebuild.

#include <cstdint>
#include <memory>
#include <vector>

#include "media/atoms/Hdlr.h"
#include "media/atoms/Mdhd.h"
#include "media/atoms/Minf.h"

class AtomCreationRequest;

class Mdia {
 public:
  // Null without a 'minf'.
  static std::shared_ptr<Mdia> initMDIAWithBytes(const uint8_t* bytes, uint64_t size);
  void readBytes(const uint8_t* bytes, uint64_t size);

  // 1 for a 'vide' handler, else 2 for 'soun', else all ones without a
  // 'minf', else the 'minf''s media type.
  uint64_t getMediaType() const;
  // The media header's time scale; 0 without one.
  uint32_t getTimeScale() const;

  // A new media atom for `request` (`requestType` vr::kRequestTypeVideo or
  // vr::kRequestTypeAudio). Null when the new media information atom is.
  std::shared_ptr<Mdia> createMediaWithRequest(const AtomCreationRequest& request, uint64_t requestType) const;
  std::vector<uint8_t> convertSelfToData() const;

  uint32_t size = 0;
  uint32_t type = 0;
  std::shared_ptr<Mdhd> mdhd;
  std::shared_ptr<Hdlr> hdlr;
  std::shared_ptr<Minf> minf;
  uint64_t mediaType = 0;  // track type code
  double mdiaFPS = 0;      // samples per second; 0 when it has no finite value
  std::vector<uint8_t> writeableData;  // rebuilt atoms only
};

#pragma once
// Sample table atom 'stbl' of the movie tree and its rebuild.
//
// Strict: it accepts only a closed list of child types and rejects itself
// unless its children account for its whole size, and that rejection makes
// the whole movie atom unusable as a reference.

#include <cstdint>
#include <memory>
#include <vector>

#include "media/atoms/Ctts.h"
#include "media/atoms/Sdtp.h"
#include "media/atoms/Stco.h"
#include "media/atoms/Stsc.h"
#include "media/atoms/Stsd.h"
#include "media/atoms/Stss.h"
#include "media/atoms/Stsz.h"
#include "media/atoms/Stts.h"

class AtomCreationRequest;

class Stbl {
 public:
  // Null unless the handled children (parsed or skipped) add up to the
  // atom's size less its 8-byte header; null for no bytes.
  static std::shared_ptr<Stbl> initSTBLWithBytes(const uint8_t* bytes, uint64_t size);
  void readBytes(const uint8_t* bytes, uint64_t size);

  // The constant sample size of the 'stsz' (0 without one) and the first
  // entry's samples per chunk of the 'stsc' (0 without one or entries).
  uint32_t getSampleSize() const;
  uint32_t getSamplePerChunk() const;

  // A new sample table for the samples of `request`, sharing this table's
  // 'stsd' (and, for a video request, its 'ctts'; for 'twos' its 'stsc').
  // Null when the request holds no sample (an 'stbl' that locates no sample
  // is no usable track) or when this table has no 'stsd'.
  std::shared_ptr<Stbl> createStblWithRequest(const AtomCreationRequest& request) const;
  // A sample table of the given children (shared; an absent one is left
  // out), serialised at once: the sample description's bytes as read, then
  // 'stts', 'stsc', 'stsz' and 'stco' (the bytes a built table holds, or
  // those of what a parsed one read).
  static std::shared_ptr<Stbl> initSTBLWithStsd(std::shared_ptr<Stsd> stsd, std::shared_ptr<Stts> stts,
                                                std::shared_ptr<Stsc> stsc, std::shared_ptr<Stsz> stsz,
                                                std::shared_ptr<Stco> stco);
  std::vector<uint8_t> convertSelfToData() const;

  uint32_t size = 0;
  uint32_t type = 0;
  std::shared_ptr<Stsd> stsd;
  std::shared_ptr<Stts> stts;
  std::shared_ptr<Ctts> ctts;
  std::shared_ptr<Stss> stss;
  std::shared_ptr<Stsc> stsc;
  std::shared_ptr<Stsz> stsz;
  std::shared_ptr<Stco> stco;  // read from 'stco' or 'co64'; built as 'co64'
  std::shared_ptr<Sdtp> sdtp;
  std::vector<uint8_t> writeableData;  // rebuilt tables only

  // Samples described by `table` over `chunkCount` chunks: each entry's
  // samples per chunk times the chunks of its run (from its first chunk up to
  // the next entry's, the last up to `chunkCount`), summed in 64 bits.
  static uint64_t samplesInChunks(const std::vector<SampleToChunkEntery>& table, uint64_t chunkCount);

 private:
  uint64_t testSize = 0;  // sum of the sizes of the children accounted for
};

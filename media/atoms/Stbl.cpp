#include "media/atoms/Stbl.h"

#include <algorithm>
#include <functional>

#include <limits>

#include "media/atoms/Atom.h"
#include "media/atoms/AtomCreationRequest.h"
#include "media/atoms/ChildScan.h"
#include "media/atoms/RateMath.h"

using vr::be::fourcc;

namespace {

bool isParsedChild(uint32_t code) {
  switch (code) {
    case fourcc("stsd"):
    case fourcc("stts"):
    case fourcc("stss"):
    case fourcc("stsc"):
    case fourcc("stsz"):
    case fourcc("stco"):
    case fourcc("co64"):
    case fourcc("ctts"):
    case fourcc("sdtp"):
      return true;
    default:
      return false;
  }
}

bool isSkippedChild(uint32_t code) {
  switch (code) {
    case fourcc("free"):
    case fourcc("cslg"):
    case fourcc("sgpd"):
    case fourcc("sbgp"):
    case fourcc("csgm"):
    case fourcc("sdps"):
      return true;
    default:
      return false;
  }
}

}  // namespace

std::shared_ptr<Stbl> Stbl::initSTBLWithBytes(const uint8_t* bytes, uint64_t size) {
  if (bytes == nullptr || size == 0) return nullptr;
  auto a = std::make_shared<Stbl>();
  a->readBytes(bytes, size);
  // The strict size rule: every byte of the payload belongs to a child of
  // the two lists. The declared size must also be the length handed in.
  if (a->testSize + 8 != a->size || a->size != size) return nullptr;
  return a;
}

void Stbl::readBytes(const uint8_t* bytes, uint64_t length) {
  if (bytes == nullptr) return;
  const vr::AtomReader r(bytes, length);
  size = r.u32(0);
  type = r.u32(4);
  testSize = 0;
  if (length <= 8) return;
  vr::scanChildren(
      bytes, length, 8, length, [](uint32_t code) { return isParsedChild(code) || isSkippedChild(code); },
      [this](uint32_t code, const uint8_t* child, uint64_t z) {
        // Counted before the child's own parse, whatever that parse gives.
        testSize += z;
        switch (code) {
          case fourcc("stsd"): stsd = Stsd::initSTSDWithBytes(child, z); break;
          case fourcc("stts"): stts = Stts::initSTTSWithBytes(child, z); break;
          case fourcc("stss"): stss = Stss::initSTSSWithBytes(child, z); break;
          case fourcc("stsc"): stsc = Stsc::initSTSCWithBytes(child, z); break;
          case fourcc("stsz"): stsz = Stsz::initSTSZWithBytes(child, z); break;
          case fourcc("stco"): stco = Stco::initSTCOWithBytes(child, z, false); break;
          case fourcc("co64"): stco = Stco::initSTCOWithBytes(child, z, true); break;
          case fourcc("ctts"): ctts = Ctts::initCTTSWithBytes(child, z); break;
          case fourcc("sdtp"): sdtp = Sdtp::initSDTPWithBytes(child, z); break;
          default: break;  // skipped, but accounted for
        }
        return true;
      });
}

uint32_t Stbl::getSampleSize() const { return stsz ? stsz->sampleSize : 0; }

uint32_t Stbl::getSamplePerChunk() const {
  if (!stsc || stsc->SampleToChunkTable.empty()) return 0;
  return stsc->SampleToChunkTable.front().samplesPerChunk;
}

uint64_t Stbl::samplesInChunks(const std::vector<SampleToChunkEntery>& table, uint64_t chunkCount) {
  uint64_t total = 0;
  for (size_t i = 0; i < table.size(); ++i) {
    const uint64_t begin = std::max<uint64_t>(table[i].firstChunk, 1);
    uint64_t end = chunkCount + 1;
    if (i + 1 < table.size()) end = std::min<uint64_t>(end, table[i + 1].firstChunk);
    if (end <= begin) continue;
    // At most 2^32 chunks times fewer than 2^32 samples: no 64-bit overflow.
    const uint64_t run = (end - begin) * table[i].samplesPerChunk;
    total = (run > std::numeric_limits<uint64_t>::max() - total) ? std::numeric_limits<uint64_t>::max()
                                                                   : total + run;
  }
  return total;
}

std::shared_ptr<Stbl> Stbl::createStblWithRequest(const AtomCreationRequest& q) const {
  // A track without a sample description cannot be decoded, and one whose
  // samples are in no chunk has nothing to show.
  if (!stsd || q.stcoEntries.empty()) return nullptr;

  auto s = std::make_shared<Stbl>();
  s->type = type;
  s->stsd = stsd;
  s->stco = Stco::initWithChunkOffsetTable(q.stcoEntries);
  const uint64_t chunkCount = q.stcoEntries.size();

  uint64_t samples = 0;
  switch (stsd->codecFormat) {
    case vr::kCodecTWOS:
      // A request that describes its own chunks (the gaps of the damaged
      // file vary in size) is taken as for 'sowt'.
      if (!q.stscEntries.empty()) {
        s->stsc = Stsc::initSTSCWithSampleToChunkTable(q.stscEntries);
        samples = samplesInChunks(q.stscEntries, chunkCount);
        break;
      }
      // The reference's own table, re-serialised; the samples are the
      // table's runs over the new chunks, one byte-sized sample each.
      if (!stsc) return nullptr;
      s->stsc = stsc;
      stsc->asignWritableData();
      samples = samplesInChunks(stsc->SampleToChunkTable, chunkCount);
      break;
    case vr::kCodecSOWT:
      s->stsc = Stsc::initSTSCWithSampleToChunkTable(q.stscEntries);
      samples = samplesInChunks(q.stscEntries, chunkCount);
      break;
    default:
      s->stsc = Stsc::initSTSCWithSampleToChunkTable(q.stscEntries);
      samples = q.stszEntries.size();
      break;
  }
  // No sample, or more than a 32-bit sample count can describe: no track.
  if (samples == 0 || samples > std::numeric_limits<uint32_t>::max()) return nullptr;
  const auto n = static_cast<uint32_t>(samples);
  if (stsd->codecFormat == vr::kCodecTWOS || stsd->codecFormat == vr::kCodecSOWT) {
    s->stsz = Stsz::initSTSZWithSampleCount(n, 1);
  } else {
    s->stsz = Stsz::initSTSZWithSampleSizeTable(q.stszEntries);
  }

  const std::vector<uint32_t>* ownOffsets = nullptr;
  if (q.requestType == vr::kRequestTypeVideo) {
    // Only the samples' own presentation order gives composition offsets:
    // the reference's table counts other samples, so without an order read
    // from the samples none is written (decoding order is presentation
    // order then). All zero needs no table either.
    if (q.compositionOffsetsInSamples && q.compositionOffsetsInSamples->size() == n) {
      const auto& o = *q.compositionOffsetsInSamples;
      if (std::any_of(o.begin(), o.end(), [](uint32_t v) { return v != 0; })) ownOffsets = &o;
    }
    // Sync samples are the random-access pictures among the samples found.
    // A table is needed as soon as one sample is not one; with nothing known
    // of the samples, a reference that has a table gets one that claims no
    // sample rather than the reference's spacing.
    if (q.syncSamples) {
      const auto& sync = *q.syncSamples;
      const bool valid = std::all_of(sync.begin(), sync.end(), [n](uint32_t k) { return k >= 1 && k <= n; }) &&
                         std::adjacent_find(sync.begin(), sync.end(), std::greater_equal<>()) == sync.end();
      if (valid && sync.size() < n) s->stss = Stss::initSTSSWithSyncSamples(sync);
      if (!valid) s->stss = Stss::initSTSSWithSyncSamples({});
    } else if (stss) {
      s->stss = Stss::initSTSSWithSyncSamples({});
    }
    // The reference's sample dependencies describe its own samples: the
    // rebuilt track has none, so they never disagree with its sync table.
  }

  uint32_t duration = vr::truncTo<uint32_t>(static_cast<double>(q.timeScale) / q.FPS);
  if (stsd->codecFormat == vr::kCodecMP4A && stts && !stts->entries.empty()) {
    // Every AAC frame lasts the same number of samples, which the
    // reference's own table states; a mean over the reference's duration
    // (shortened by its priming and its last frame) would make every
    // salvaged frame a little short and the audio drift from the video.
    if (const uint32_t d = stts->commonestDuration(); d != 0) duration = d;
  }
  if (duration == 0) duration = (q.requestType == vr::kRequestTypeVideo) ? 1 : 1024;
  // Pictures that the engine timed one by one (a frame rate that changes)
  // keep their own durations.
  uint64_t timed = 0;
  for (const auto& e : q.sttsEntries) timed += e.sampleCount;
  const bool ownDurations = q.requestType == vr::kRequestTypeVideo && !q.sttsEntries.empty() && timed == n;
  if (ownOffsets) {
    std::vector<uint32_t> scaled;
    scaled.reserve(ownOffsets->size());
    if (ownDurations) {
      // A picture shown k samples later is shown at the decoding time of
      // the sample k places on (past the last one, at its duration).
      std::vector<uint64_t> decodeTimes{0};
      decodeTimes.reserve(n + 1);
      for (const auto& e : q.sttsEntries)
        for (uint32_t i = 0; i < e.sampleCount; ++i) decodeTimes.push_back(decodeTimes.back() + e.sampleDuration);
      const uint64_t last = q.sttsEntries.back().sampleDuration;
      for (uint32_t k = 0; k < n; ++k) {
        const uint64_t slot = uint64_t{k} + (*ownOffsets)[k];
        const uint64_t shown = slot <= n ? decodeTimes[slot] : decodeTimes[n] + (slot - n) * last;
        scaled.push_back(static_cast<uint32_t>(std::min<uint64_t>(shown - decodeTimes[k], UINT32_MAX)));
      }
    } else {
      for (uint32_t v : *ownOffsets)
        scaled.push_back(static_cast<uint32_t>(std::min<uint64_t>(uint64_t{v} * duration, UINT32_MAX)));
    }
    s->ctts = Ctts::initCTTSWithOffsets(scaled);
  }
  s->stts = ownDurations ? Stts::initSTTSWithTimeToSampleEntries(q.sttsEntries)
                         : Stts::initSTTSWithSampleCount(n, duration);

  s->writeableData = s->convertSelfToData();
  if (s->writeableData.size() > std::numeric_limits<uint32_t>::max()) return nullptr;
  s->size = static_cast<uint32_t>(s->writeableData.size());
  return s;
}

std::vector<uint8_t> Stbl::convertSelfToData() const {
  vr::AtomWriter w(type);
  if (stsd) w.bytes(stsd->stsdData);
  if (stss) w.bytes(stss->writeableData);
  if (ctts) w.bytes(ctts->writeableData);
  if (stts) w.bytes(stts->writeableData);
  if (stsc) w.bytes(stsc->writeableData);
  if (stsz) w.bytes(stsz->writeableData);
  if (stco) w.bytes(stco->writeableData);
  if (sdtp) w.bytes(sdtp->writeableData);
  return std::move(w).finish();
}

std::shared_ptr<Stbl> Stbl::initSTBLWithStsd(std::shared_ptr<Stsd> stsd, std::shared_ptr<Stts> stts,
                                             std::shared_ptr<Stsc> stsc, std::shared_ptr<Stsz> stsz,
                                             std::shared_ptr<Stco> stco) {
  auto s = std::make_shared<Stbl>();
  s->type = fourcc("stbl");
  s->stsd = std::move(stsd);
  s->stts = std::move(stts);
  s->stsc = std::move(stsc);
  s->stsz = std::move(stsz);
  s->stco = std::move(stco);
  // A table read from a file keeps no bytes of its own: it is serialised
  // from what was read.
  vr::AtomWriter w(s->type);
  auto add = [&w](const auto& child) {
    if (!child) return;
    if (child->writeableData.empty()) {
      w.bytes(child->convertSelfToData());
    } else {
      w.bytes(child->writeableData);
    }
  };
  if (s->stsd) w.bytes(s->stsd->stsdData);
  add(s->stts);
  add(s->stsc);
  add(s->stsz);
  add(s->stco);
  s->writeableData = std::move(w).finish();
  s->size = static_cast<uint32_t>(
      std::min<uint64_t>(s->writeableData.size(), std::numeric_limits<uint32_t>::max()));
  return s;
}

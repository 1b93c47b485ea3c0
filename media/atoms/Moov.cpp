/*
 * Reads a movie atom into its header and tracks, answers questions about them, and rebuilds the
 * movie for new video and audio samples. The queries by kind use the first track of that kind, and
 * the rebuild takes its rates from the same queries. A rebuilt movie holds freshly made tracks but
 * points at the same header object as its source, so a duration set by the rebuild shows in both.
 * Writing comes last and uses the bytes that the header and tracks already hold.
 */
#include "media/atoms/Moov.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "media/Log.h"
#include "media/atoms/Atom.h"
#include "media/atoms/AtomCreationRequest.h"
#include "media/atoms/ChildScan.h"
#include "media/atoms/MovieCodes.h"
#include "media/atoms/RateMath.h"

using vr::be::fourcc;

namespace {

// Writes all of `bytes` at the file's current position, resuming after
// interrupted and partial writes.
bool writeAll(int fd, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write that takes nothing would repeat forever, so it counts as a failure.
    if (n == 0) return false;
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return true;
}

bool syncFile(int fd) {
  // An interrupted fsync is tried again; any other error is a failure.
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

std::shared_ptr<Stsd> stsdOf(const std::shared_ptr<Trak>& t) {
  return vr::path(t, &Trak::mdia, &Mdia::minf, &Minf::stbl, &Stbl::stsd);
}

}  // namespace

std::shared_ptr<Moov> Moov::initMOOVWithData(std::span<const uint8_t> data, uint64_t size) {
  if (data.empty() || size == 0) return nullptr;
  auto a = std::make_shared<Moov>();
  if (!a->readData(data, size)) return nullptr;
  // Without a movie header the rebuilt movie would have none, and every
  // duration would be measured in an unknown time scale.
  if (!a->mvhd) return nullptr;
  return a;
}

bool Moov::readData(std::span<const uint8_t> data, uint64_t length) {
  // The stated size may exceed the bytes at hand: 5000 stated with 3000 present reads 3000.
  length = std::min<uint64_t>(length, data.size());
  const uint8_t* bytes = data.data();
  const vr::AtomReader r(bytes, length);
  size = r.u32(0);
  type = r.u32(4);
  // Tracks are appended during the scan, so a second read must start from an empty list.
  tracks.clear();

  bool usable = true;
  vr::scanChildren(
      bytes, length, 8, vr::scanLimit(length, 8),
      [](uint32_t code) {
        return code == fourcc("mvhd") || code == fourcc("trak") || code == fourcc("udta") ||
               code == fourcc("uuid") || code == fourcc("mvex");
      },
      [&](uint32_t code, const uint8_t* child, uint64_t z) {
        if (code == fourcc("mvhd")) {
          mvhd = Mvhd::initMVHDWithBytes(child, z);
        } else if (code == fourcc("mvex")) {
          // Only stored for now, since this box may come before or after the tracks it describes.
          trexDurations = vr::trexSampleDurations(child, z);
        } else if (code == fourcc("trak")) {
          auto trak = Trak::initTRAKWithBytes(child, z);
          if (!trak) {
            usable = false;  // one unusable track makes the whole movie unusable
            return false;
          }
          tracks.push_back(std::move(trak));
        }
        return true;  // 'udta' and 'uuid' are stepped over
      });
  // Applied once all tracks are in the list, whatever the order of the children.
  if (usable) takeSampleDurations(trexDurations);
  return usable;
}

void Moov::takeSampleDurations(const vr::SampleDurations& byTrack) {
  for (const auto& t : tracks) {
    // A track with a rate above 0 keeps it; the durations serve tracks that have none. They are
    // matched by track ID, so a track without a header cannot take one.
    if (!t || !t->tkhd || t->trakFPS > 0) continue;
    auto it = byTrack.find(t->tkhd->trackID);
    if (it != byTrack.end()) t->takeSampleDuration(it->second);
  }
}

// The first match in file order wins, and null means there is no such track. The codec, rate and
// sample queries below all pass through here, so a second track of the same kind is not seen by
// them.
std::shared_ptr<Trak> Moov::getTrakWithType(uint64_t trackType) const {
  for (const auto& t : tracks) {
    if (t && t->trackType == trackType) return t;
  }
  return nullptr;
}

std::shared_ptr<Stsd> Moov::videoStsd() const {
  auto t = getTrakWithType(vr::kTrackTypeVideo);
  // Other video formats yield null, which makes the parameter set getters return empty values and
  // the NAL unit length 0.
  if (!t || (t->trackCodecFormat != vr::kCodecAVC1 && t->trackCodecFormat != vr::kCodecHVC1)) return nullptr;
  return stsdOf(t);
}

std::shared_ptr<Stsd> Moov::audioStsd() const {
  auto t = getTrakWithType(vr::kTrackTypeAudio);
  if (!t || t->trackCodecFormat != vr::kCodecMP4A) return nullptr;
  return stsdOf(t);
}

uint64_t Moov::getVideoCodecFormat() const {
  auto t = getTrakWithType(vr::kTrackTypeVideo);
  if (!t) return 0;
  if (t->trackCodecFormat == vr::kCodecAVC1) return vr::kVideoCodecH264;
  if (t->trackCodecFormat == vr::kCodecHVC1) return vr::kVideoCodecH265;
  return 0;
}

uint64_t Moov::getAudioCodecFormat() const {
  auto t = getTrakWithType(vr::kTrackTypeAudio);
  if (!t) return 0;
  // Unlike video, whose format is mapped to a separate codec code, a known audio format is
  // returned as it is.
  switch (t->trackCodecFormat) {
    case vr::kCodecMP4A:
    case vr::kCodecSOWT:
    case vr::kCodecTWOS:
      return t->trackCodecFormat;
    default:
      return 0;
  }
}

vr::SampleEntry Moov::getTrackDecoderWith(uint64_t trackType) const {
  auto t = getTrakWithType(trackType);
  return t ? t->trackDecoder : vr::SampleEntry{};
}

double Moov::videoTrackFPS() const { return vr::path(getTrakWithType(vr::kTrackTypeVideo), &Trak::trakFPS); }
double Moov::audioTrackFPS() const { return vr::path(getTrakWithType(vr::kTrackTypeAudio), &Trak::trakFPS); }

uint32_t Moov::videoTrackTimeScale() const {
  return vr::path(getTrakWithType(vr::kTrackTypeVideo), &Trak::trakMediaTimeScale);
}
uint32_t Moov::audioTrackTimeScale() const {
  return vr::path(getTrakWithType(vr::kTrackTypeAudio), &Trak::trakMediaTimeScale);
}

int32_t Moov::getAVCOneNALUSizeLength() const {
  auto stsd = videoStsd();
  return stsd ? stsd->avc1NaluSizeLength() : 0;
}

vr::SPSRef Moov::SPS() const {
  auto stsd = videoStsd();
  return stsd ? stsd->SPS() : vr::SPSRef{};
}

vr::PPSRef Moov::PPS() const {
  auto stsd = videoStsd();
  return stsd ? stsd->PPS() : vr::PPSRef{};
}

std::shared_ptr<VPS_265> Moov::VPS() const {
  auto t = getTrakWithType(vr::kTrackTypeVideo);
  // Narrower than the check in videoStsd, because only HEVC has a video parameter set.
  if (!t || t->trackCodecFormat != vr::kCodecHVC1) return nullptr;
  auto stsd = stsdOf(t);
  return stsd ? stsd->VPS() : nullptr;
}

std::span<const uint8_t> Moov::decodeSpecificInfo() const {
  auto stsd = audioStsd();
  if (!stsd) return {};
  auto wrapper = stsd->decoderSpecificInfo();
  // A span owns no bytes, so the result must not outlive the storage it views.
  return wrapper ? wrapper->decoderSpecificInfo : std::span<const uint8_t>{};
}

uint64_t Moov::duration() const { return mvhd ? mvhd->duration() : 0; }

uint32_t Moov::getSampleSkip() const {
  uint32_t skip = 0;
  // Tracks are chosen by position, not by type: the first two are passed over whatever they hold,
  // and each later one adds the bytes of one chunk, its sample size times its samples per chunk.
  for (size_t i = 2; i < tracks.size(); ++i) {
    if (tracks[i]) skip += tracks[i]->getSampleSize() * tracks[i]->getSamplePerChunk();
  }
  return skip;
}

std::shared_ptr<Moov> Moov::createMoovWithVideoRequest(const AtomCreationRequest& videoRequest,
                                                       const AtomCreationRequest& audioRequest) const {
  if (tracks.empty() || !mvhd) return nullptr;
  auto m = std::make_shared<Moov>();
  m->type = type;
  // The pointer is copied, not the header, so the setDuration calls below also change this movie,
  // although the method is const.
  m->mvhd = mvhd;

  const double movieTimeScale = mvhd->timescale;
  bool videoDone = false;
  bool audioDone = false;
  bool movieDurationSet = false;
  uint64_t longest = 0;
  for (const auto& t : tracks) {
    if (!t) continue;
    // Only the first track of each kind is rebuilt: the requests describe one
    // track's samples, and a second track pointed at them would show the
    // same samples twice.
    const AtomCreationRequest* request = nullptr;
    double rate = 0;
    if (t->trackType == vr::kTrackTypeVideo && !videoDone) {
      // Marked before the rebuild is tried, so if the first track of a kind fails, a second one
      // does not take its place.
      videoDone = true;
      request = &videoRequest;
      rate = videoTrackFPS();
    } else if (t->trackType == vr::kTrackTypeAudio && !audioDone) {
      audioDone = true;
      request = &audioRequest;
      rate = audioTrackFPS();
    } else {
      continue;
    }
    auto n = t->createTrackWithRequest(*request);
    // A track that cannot be rebuilt is left out and the others go on; the result is null only if
    // none remain or the atom grows too large.
    if (!n) continue;
    // The new sample count at the reference's rate, in movie units: 300 samples at 30 per second
    // and a scale of 600 give 600 * (300 / 30) = 6000.
    uint64_t d = vr::truncTo<uint64_t>(movieTimeScale * (static_cast<double>(n->sampleCount) / rate));
    if (t->trackType == vr::kTrackTypeAudio || !request->sttsEntries.empty()) {
      // The media duration (the sum of the new time-to-sample table) in the
      // movie's time scale, to the nearest unit.
      const uint64_t media = n->mdia && n->mdia->mdhd ? n->mdia->mdhd->duration : 0;
      const uint64_t scale = n->trakMediaTimeScale;
      // Adding 0.5 before truncation rounds to the nearest unit: 1024 at a media scale of 48000
      // and a movie scale of 600 is 12.8, which becomes 13.
      d = scale ? vr::truncTo<uint64_t>(static_cast<double>(media) * movieTimeScale / scale + 0.5) : 0;
      // The same recorder starts its sound alike in every recording: later
      // than the video by an empty edit, or behind the encoder's priming.
      // The track is presented for as long as its edits last.
      auto edit = t->trackType == vr::kTrackTypeAudio
                      ? Edts::initWithStartOf(t->edts.get(), media, n->trakMediaTimeScale, mvhd->timescale)
                      : nullptr;
      // Without an edit the track keeps the media duration computed above. With one, d has to
      // change before it is handed to the track and compared for the longest.
      if (edit) {
        n->edts = std::move(edit);
        d = n->edts->presentationDuration();
      }
    }
    if (t->trackType == vr::kTrackTypeVideo) {
      // The video sets the movie's duration even where the sound lasts longer.
      mvhd->setDuration(d);
      movieDurationSet = true;
    }
    n->setDuration(d);
    longest = std::max(longest, d);
    m->tracks.push_back(std::move(n));
  }
  if (m->tracks.empty()) return nullptr;
  // Without a rebuilt video track the movie lasts as long as its longest
  // track; the header also needs a duration to have bytes to write.
  if (!movieDurationSet) mvhd->setDuration(longest);

  // The 8 bytes are the atom's own size and type. The sum is taken after the durations are set, so
  // it counts the final bytes of the header and tracks.
  uint64_t total = 8 + mvhd->writeableData.size();
  for (const auto& n : m->tracks) total += n->writeableData.size();
  if (total > std::numeric_limits<uint32_t>::max()) {
    vr::log("movie atom rebuild: the new movie atom would exceed 4 GiB");
    return nullptr;
  }
  m->size = static_cast<uint32_t>(total);
  return m;
}

bool Moov::writeToFileHandle(int fd) const {
  // Everything that can be checked beforehand is checked before the first write, so a refusal here
  // leaves the file untouched. A failure during the writes can leave part of the atom at the end.
  if (fd < 0 || !mvhd || mvhd->writeableData.empty()) return false;
  // The size written is the bytes written, whatever changed since the rebuild.
  uint64_t total = 8 + mvhd->writeableData.size();
  for (const auto& t : tracks) {
    if (!t || t->writeableData.empty()) return false;
    total += t->writeableData.size();
  }
  if (total > std::numeric_limits<uint32_t>::max()) return false;

  // Appends wherever the descriptor stood before, and leaves its position after the new atom.
  if (::lseek(fd, 0, SEEK_END) < 0) return false;
  std::vector<uint8_t> head;
  head.reserve(8 + mvhd->writeableData.size());
  vr::be::put32(head, static_cast<uint32_t>(total));
  vr::be::put32(head, type);
  vr::be::putBytes(head, mvhd->writeableData);
  if (!writeAll(fd, head) || !syncFile(fd)) return false;
  // Tracks go out in list order, each synced before the next begins, so true means that every
  // write and every fsync succeeded.
  for (const auto& t : tracks) {
    if (!writeAll(fd, t->writeableData) || !syncFile(fd)) return false;
  }
  return true;
}

uint32_t Moov::getOneSampleDurationOfTackType(uint64_t trackType) const {
  return vr::path(getTrakWithType(trackType), &Trak::oneSampleDuration);
}

std::shared_ptr<Stts> Moov::timeToSampleOfTrackType(uint64_t trackType) const {
  return vr::path(getTrakWithType(trackType), &Trak::mdia, &Mdia::minf, &Minf::stbl, &Stbl::stts);
}

namespace {

// The sample sizes of a size table: the constant size for every sample, or
// the sizes of the table entries that were read.
template <class Fold>
uint64_t foldSampleSizes(const std::shared_ptr<Stsz>& stsz, Fold fold) {
  if (!stsz) return 0;
  // A nonzero sampleSize is shared by all samples, so it is both the average and the maximum, and
  // the fold is not called; with no samples the answer is 0.
  if (stsz->sampleSize != 0) return stsz->numberOfEntries ? stsz->sampleSize : 0;
  return fold(stsz->SampleSizeTable);
}

std::shared_ptr<Stsz> audioSizes(const Moov& m) {
  return vr::path(m.getTrakWithType(vr::kTrackTypeAudio), &Trak::mdia, &Mdia::minf, &Minf::stbl, &Stbl::stsz);
}

}  // namespace

uint32_t Moov::getAverageAudioSize() const {
  return static_cast<uint32_t>(foldSampleSizes(audioSizes(*this), [](const std::vector<uint32_t>& sizes) {
    if (sizes.empty()) return uint64_t{0};
    // Summed in 64 bits, as many 32-bit sizes can exceed 32. The division drops the fraction: 200,
    // 201 and 206 give 607 / 3 = 202.
    uint64_t sum = 0;
    for (uint32_t s : sizes) sum += s;
    return sum / sizes.size();
  }));
}

uint32_t Moov::getMaxAudioSize() const {
  return static_cast<uint32_t>(foldSampleSizes(audioSizes(*this), [](const std::vector<uint32_t>& sizes) {
    // On an empty table max_element returns the end iterator, which must not be dereferenced.
    return sizes.empty() ? uint64_t{0} : uint64_t{*std::max_element(sizes.begin(), sizes.end())};
  }));
}

double Moov::aacSampleMean() const {
  const auto t = getTrakWithType(vr::kTrackTypeAudio);
  // The sample count is the divisor below, so a track without samples gives 0, as does any format
  // but MP4A.
  if (!t || t->trackCodecFormat != vr::kCodecMP4A || t->sampleCount == 0) return 0;
  // Mean length of a sample in the track's media time scale, with the fraction kept: 1023500 units
  // over 1000 samples give 1023.5.
  return static_cast<double>(t->trakMediaDuration) / static_cast<double>(t->sampleCount);
}

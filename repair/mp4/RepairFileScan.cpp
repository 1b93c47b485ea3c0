// The MP4/MOV sample scan: the damaged file is walked from offset 0 for runs
// of at least three NAL units that the reference's parameter sets accept;
// each run becomes a video chunk and the bytes between runs are taken as
// audio.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <numeric>
#include <string>

#include "media/ByteOrder.h"
#include "media/Log.h"
#include "repair/mp4/AacFrameSearch.h"
#include "repair/RepairError.h"
#include "repair/mp4/RepairFile.h"
#include "repair/RepairTexts.h"
#include "repair/mp4/StagedOutput.h"
#include "repair/mp4/Units.h"
#include "media/atoms/RateMath.h"
#include "media/atoms/Mdia.h"
#include "media/atoms/Minf.h"
#include "media/atoms/Moov.h"
#include "media/atoms/Stbl.h"
#include "media/atoms/Stsc.h"
#include "media/atoms/Stsd.h"
#include "media/atoms/Stts.h"
#include "media/codec/PPS.h"
#include "media/codec/SPS.h"
#include "media/codec/SPS_265.h"
#include "media/codec/PPS_265.h"
#include "media/codec/SliceHeader.h"
#include "media/codec/SliceHeader_265.h"
#include "media/codec/SliceOrder.h"

namespace {

constexpr uint32_t kProbeSize = 50;
constexpr uint64_t kGapTail = 4096;
// How far behind a picture the next one is sought after a jump in frame_num.
constexpr uint64_t kLookAhead = 256 * 1024;
// How many pictures behind it may vouch for a picture after a jump.
constexpr int kNextPictures = 1;
// How far into a picture that continues the video a truer continuation is
// sought at least.
constexpr uint64_t kAudioReach = 16 * 1024;
// The rates a reference's PCM bound is counted from: pictures a second
// (time-lapse to high speed) and PCM frames a second.
constexpr double kLowestVideoRate = 0.001, kHighestVideoRate = 100000;
constexpr double kLowestPcmRate = 1, kHighestPcmRate = 10000000;
// Fewer PCM frames in the chunks of the reference's layout tell nothing of
// where the recorder puts its audio (a chunk for every picture at a rate
// that is no whole number of frames has chunk sizes without a common one).
constexpr uint64_t kFewestChunkFrames = 64;

// Zeros behind a picture for this long (or to the end of the file) end the
// media data.
constexpr uint64_t kZerosEndingMedia = 64 * 1024;

// a x b, or UINT64_MAX where that does not fit.
uint64_t timesOrMost(uint64_t a, uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }

using vr::countedH264;
using vr::isCounted;
using vr::isParameterSet;
using vr::named;

// The most bytes a coded picture of the reference's size can take: every
// macroblock at the largest size the codec allows it (128 bits over its raw
// samples), every H.265 coding block at five thirds of its raw samples, with
// room for emulation prevention bytes and slice headers. 0 when the
// parameter sets give no picture size.
uint64_t largestPicture(const File& reference) {
  const vr::SPSRef sps = reference.SPS();
  uint64_t bytes = 0;
  if (auto a = std::get_if<std::shared_ptr<::SPS>>(&sps); a && *a) {
    const ::SPS& s = **a;
    if (s.PicWidthInMbs <= 0 || s.FrameHeightInMbs <= 0 || s.RawMbBits <= 0) return 0;
    const uint64_t mbs = uint64_t(s.PicWidthInMbs) * uint64_t(s.FrameHeightInMbs);
    bytes = mbs * ((128 + uint64_t(s.RawMbBits)) / 8) * 4 / 3;
  } else if (auto b = std::get_if<std::shared_ptr<SPS_265>>(&sps); b && *b) {
    const SPS_265& s = **b;
    if (s.pic_width_in_luma_samples <= 0 || s.pic_height_luma_samples <= 0) return 0;
    const uint64_t luma = uint64_t(s.pic_width_in_luma_samples) * uint64_t(s.pic_height_luma_samples);
    const uint64_t depthY = 8 + uint64_t(std::clamp(s.bit_depth_luma_minus8, 0, 8));
    const uint64_t depthC = 8 + uint64_t(std::clamp(s.bit_depth_chroma_minus8, 0, 8));
    // Chroma samples per four luma samples: none, 4:2:0, 4:2:2, 4:4:4.
    static constexpr uint64_t kChromaPerFour[] = {0, 2, 4, 8};
    const uint64_t chroma = kChromaPerFour[std::clamp(s.chroma_format_idc, 0, 3)];
    const uint64_t rawBits = luma * depthY + luma * chroma / 4 * depthC;
    bytes = rawBits / 8 * 5 / 3;
  }
  return bytes == 0 ? 0 : bytes + 4096;
}

// The samples per chunk of the reference's video tracks, in track order:
// those of the track's first chunks (1 where the table gives none).
std::vector<uint32_t> videoChunkSamples(const File& reference) {
  std::vector<uint32_t> samples;
  const auto& moov = reference.moov();
  if (!moov) return samples;
  for (const auto& trak : moov->tracks) {
    if (!trak || trak->trackType != vr::kTrackTypeVideo) continue;
    auto stsc = trak->mdia && trak->mdia->minf && trak->mdia->minf->stbl ? trak->mdia->minf->stbl->stsc : nullptr;
    const uint32_t n = stsc && !stsc->SampleToChunkTable.empty() ? stsc->SampleToChunkTable.front().samplesPerChunk : 1;
    samples.push_back(std::max<uint32_t>(n, 1));
  }
  return samples;
}

// How the reference's first two video tracks take turns with the other
// tracks: which one's chunk is the last video chunk in front of the other
// tracks' chunks (or the end) in 9 of 10 of its chunks at least while the
// other's is in 1 of 10 at most (1: the first, 2: the second, 0: neither),
// and the most bytes of other tracks' chunks between two video chunks.
struct VideoTurns {
  uint8_t endingTrack = 0;
  uint64_t largestOtherSpan = 0;
};

VideoTurns videoTurns(const File& reference) {
  VideoTurns turns;
  const auto& moov = reference.moov();
  if (!moov) return turns;
  // (offset, video track 0, 1 or 2 for any later one; -1 another track)
  std::vector<std::pair<uint64_t, int>> chunks;
  int video = 0;
  for (const auto& trak : moov->tracks) {
    auto stbl = trak && trak->mdia && trak->mdia->minf ? trak->mdia->minf->stbl : nullptr;
    if (!stbl || !stbl->stco) continue;
    const int kind = trak->trackType == vr::kTrackTypeVideo ? std::min(video++, 2) : -1;
    for (const uint64_t offset : stbl->stco->chunkOffsetTable) chunks.emplace_back(offset, kind);
  }
  std::sort(chunks.begin(), chunks.end());
  uint64_t count[2] = {0, 0}, ending[2] = {0, 0};
  uint64_t otherFrom = 0;
  for (size_t i = 0; i < chunks.size(); ++i) {
    const int kind = chunks[i].second;
    if (kind < 0) {
      if (i == 0 || chunks[i - 1].second >= 0) otherFrom = chunks[i].first;
      continue;
    }
    if (i != 0 && chunks[i - 1].second < 0)
      turns.largestOtherSpan = std::max(turns.largestOtherSpan, chunks[i].first - otherFrom);
    if (kind > 1) continue;
    ++count[kind];
    if (i + 1 == chunks.size() || chunks[i + 1].second < 0) ++ending[kind];
  }
  constexpr uint64_t kFewestChunks = 4;
  for (int k = 0; k < 2; ++k)
    if (count[k] >= kFewestChunks && count[1 - k] >= kFewestChunks && ending[k] * 10 >= count[k] * 9 &&
        ending[1 - k] * 10 <= count[1 - k])
      turns.endingTrack = static_cast<uint8_t>(k + 1);
  return turns;
}

// The reference's timed text and timecode tracks, by the format of their
// first sample entry.
vr::DataTracks dataTracks(const File& reference) {
  vr::DataTracks tracks;
  const auto& moov = reference.moov();
  if (!moov) return tracks;
  for (const auto& trak : moov->tracks) {
    auto stbl = trak && trak->mdia && trak->mdia->minf ? trak->mdia->minf->stbl : nullptr;
    // The box: size, type, version and flags, entry count, then the first
    // entry's size and format.
    if (!stbl || !stbl->stsd || stbl->stsd->stsdData.size() < 24) continue;
    const uint32_t format = vr::be::read32(stbl->stsd->stsdData.data() + 20);
    if (format == vr::be::fourcc("tx3g") || format == vr::be::fourcc("text")) tracks.text = true;
    if (format == vr::be::fourcc("tmcd")) tracks.timecode = true;
  }
  return tracks;
}

// The AudioSpecificConfigs of the reference's AAC tracks after its first
// audio track.
std::vector<std::span<const uint8_t>> furtherAacTracks(const File& reference) {
  std::vector<std::span<const uint8_t>> configs;
  const auto& moov = reference.moov();
  if (!moov) return configs;
  bool first = true;
  for (const auto& trak : moov->tracks) {
    if (!trak || trak->trackType != vr::kTrackTypeAudio) continue;
    auto stbl = trak->mdia && trak->mdia->minf ? trak->mdia->minf->stbl : nullptr;
    if (!stbl || !stbl->stsd) continue;
    const vr::SampleEntry decoder = stbl->stsd->getDecoder();
    auto audio = std::get_if<std::shared_ptr<AudioSampleDescriptionEntery>>(&decoder);
    if (!audio || !*audio) continue;
    if (first) {
      first = false;
      continue;
    }
    if (auto asc = (*audio)->decoderSpecificInfo(); asc.size() >= 2) configs.push_back(asc);
  }
  return configs;
}

// The picture parameter set id a slice names; -1 for a unit that is not a
// slice or whose header was not kept.
int32_t slicePps(const NALU& nal) {
  if (auto h = std::get_if<std::shared_ptr<SliceHeader>>(&nal.RBSP); h && *h) return (*h)->pic_parameter_set_id;
  if (auto h = std::get_if<std::shared_ptr<SliceHeader_265>>(&nal.RBSP); h && *h)
    return (*h)->pic_parameter_set_id;
  return -1;
}

bool isSlice(const NALU& nal, bool h265) {
  return h265 ? nal.setName && *nal.setName == "Slice" : nal.frameNum >= 0;
}

// Whether a slice belongs to a picture that decoding can start at: an IDR
// picture (H.264), an IRAP picture (H.265: BLA, IDR, CRA and the reserved
// IRAP types).
bool isRandomAccess(const NALU& nal, bool h265) {
  if (!isSlice(nal, h265)) return false;
  return h265 ? nal.NALType >= 16 && nal.NALType <= 23 : nal.NALType == 5;
}

// Whether a picture's frame_num `next` can follow `last` in decoding
// order: the same (a non-reference picture before it) or the next one.
bool frameNumFollows(int32_t next, int32_t last, int32_t maxFrameNum) {
  if (last < 0) return true;
  return next == last || (maxFrameNum > 0 ? next == (last + 1) % maxFrameNum : next == last + 1);
}


const SliceHeader* sliceHeader(const NALU& nal) {
  auto h = std::get_if<std::shared_ptr<SliceHeader>>(&nal.RBSP);
  return h ? h->get() : nullptr;
}

int32_t pocLsb(const NALU& nal) {
  const SliceHeader* h = sliceHeader(nal);
  return h ? h->pic_order_cnt_lsb : -1;
}

// Whether H.264 picture `next` can be the one after `last` in decoding
// order: an IDR picture restarts frame_num at 0 (and, right behind another
// IDR picture, carries another idr_pic_id); otherwise frame_num stays or
// steps by one, and the picture order count moves by no more than a
// reordering window (16 frames, at most a quarter of its range). Between two
// frames (not fields, whose pairs share their numbers) frame_num steps on
// behind a reference picture, and the picture order count never stays: a
// picture with the numbers of the last one is another sequence's, such as
// a second video track's interleaved with the first.
bool pictureFollows(const NALU& next, const NALU& last, const vr::ScanParameters& params) {
  const SliceHeader* n = sliceHeader(next);
  const SliceHeader* l = sliceHeader(last);
  const bool frames = n && l && n->field_pic_flag <= 0 && l->field_pic_flag <= 0;
  if (next.NALType == 5)
    return next.frameNum == 0 &&
           !(frames && last.NALType == 5 && n->idr_pic_id >= 0 && n->idr_pic_id == l->idr_pic_id);
  if (!frameNumFollows(next.frameNum, last.frameNum, params.maxFrameNum)) return false;
  if (frames && last.NRI != 0 && next.frameNum == last.frameNum) return false;
  const int32_t a = pocLsb(next), b = pocLsb(last);
  if (params.maxPocLsb <= 0 || a < 0 || b < 0) return true;
  if (frames && a == b) return false;
  if (last.NALType == 5) return true;
  int32_t d = (a - b) % params.maxPocLsb;
  if (d < 0) d += params.maxPocLsb;
  if (d > params.maxPocLsb / 2) d = params.maxPocLsb - d;
  return d <= std::min(32, params.maxPocLsb / 4);
}

// An H.265 picture that starts a new sequence of order counts (IDR, BLA).
bool startsOrderH265(const NALU& nal) { return nal.NALType >= 16 && nal.NALType <= 20; }

// Whether an H.265 picture whose order count's low part is `lsb` can be the
// next one of a track whose last picture is `last` and whose last pictures
// since its sequence started had `order` (the last one last): an IDR or BLA
// picture starts a new sequence behind any picture but another one (two
// such pictures in a row are intra-only coding, which tells the tracks
// apart no better than a second track's first picture right behind the
// first one's: the tracks' turns tell); any other's count repeats none of
// the sequence's last ones and lies within a reordering window of the last
// one's (as for H.264). (A CRA picture that starts a new sequence may
// follow neither track: then the turns tell as well.)
bool pictureFollowsH265(const NALU& next, int32_t lsb, const NALU& last, const vr::RecentPictureOrder& order,
                        const vr::ScanParameters& params) {
  if (startsOrderH265(next)) return !startsOrderH265(last);
  if (params.maxPocLsb <= 0 || lsb < 0 || order.empty()) return true;
  if (std::find(order.begin(), order.end(), lsb) != order.end()) return false;
  int32_t d = (lsb - order.back()) % params.maxPocLsb;
  if (d < 0) d += params.maxPocLsb;
  if (d > params.maxPocLsb / 2) d = params.maxPocLsb - d;
  return d <= std::min(32, params.maxPocLsb / 4);
}

// The sample table of the reference's track of `trackType`, or null.
std::shared_ptr<Stbl> sampleTable(const File& reference, uint64_t trackType) {
  const auto& moov = reference.moov();
  auto trak = moov ? moov->getTrakWithType(trackType) : nullptr;
  return trak && trak->mdia && trak->mdia->minf ? trak->mdia->minf->stbl : nullptr;
}

std::shared_ptr<Stbl> audioSampleTable(const File& reference) { return sampleTable(reference, vr::kTrackTypeAudio); }

// Whether the reference's recorder writes each audio chunk in front of the
// video chunk of its time: its first audio chunk lies in front of its first
// video chunk.
bool audioChunksFirst(const File& reference) {
  auto audio = audioSampleTable(reference), video = sampleTable(reference, vr::kTrackTypeVideo);
  if (!audio || !video || !audio->stco || !video->stco) return false;
  const auto &a = audio->stco->chunkOffsetTable, &v = video->stco->chunkOffsetTable;
  return !a.empty() && !v.empty() && a.front() < v.front();
}

// The most samples (PCM frames) that a chunk of the reference's audio
// track holds; 0 without a sample-to-chunk table.
uint64_t largestAudioChunk(const File& reference) {
  auto stbl = audioSampleTable(reference);
  auto stsc = stbl ? stbl->stsc : nullptr;
  if (!stsc) return 0;
  uint64_t largest = 0;
  for (const auto& e : stsc->SampleToChunkTable) largest = std::max<uint64_t>(largest, e.samplesPerChunk);
  return largest;
}

// The PCM frames that every chunk of the reference's audio track holds a
// whole number of: the greatest common divisor of its chunks' sizes, where
// a last entry for the last chunk alone (the end of the recording, cut
// short) is left out. 0 without a sample-to-chunk table.
uint64_t audioChunkFrames(const File& reference) {
  auto stbl = audioSampleTable(reference);
  if (!stbl || !stbl->stsc) return 0;
  const uint64_t chunks = stbl->stco ? stbl->stco->chunkOffsetTable.size() : 0;
  const auto& table = stbl->stsc->SampleToChunkTable;
  uint64_t frames = 0;
  for (size_t i = 0; i < table.size(); ++i) {
    if (i > 0 && i + 1 == table.size() && chunks != 0 && table[i].firstChunk == chunks) continue;
    frames = std::gcd(frames, uint64_t{table[i].samplesPerChunk});
  }
  return frames;
}

// The bytes of one frame of the uncompressed PCM that the repair leaves
// out ('in24', 'in32', 'fl32', 'fl64'), from the first entry of the audio
// track's sample description (which the atom model keeps as bytes only):
// the version-1 bytes-per-frame field where it is set, else channels x the
// format's sample size. 0 for other audio or a description that does not
// say.
uint32_t leftOutPcmFrameBytes(const File& reference) {
  auto stbl = audioSampleTable(reference);
  if (!stbl || !stbl->stsd) return 0;
  const std::vector<uint8_t>& b = stbl->stsd->stsdData;
  // The box header and entry count, then the entry: size, format, 6
  // reserved bytes, the data reference index, version, revision, vendor,
  // channels, sample size, ...; version 1 adds four fields from byte 36.
  constexpr size_t kEntry = 16;
  if (b.size() < kEntry + 36) return 0;
  const uint8_t* e = b.data() + kEntry;
  const uint64_t entrySize = vr::be::read32(e);
  uint32_t bits = 0;
  switch (vr::be::read32(e + 4)) {
    case vr::be::fourcc("in24"): bits = 24; break;
    case vr::be::fourcc("in32"):
    case vr::be::fourcc("fl32"): bits = 32; break;
    case vr::be::fourcc("fl64"): bits = 64; break;
    default: return 0;
  }
  const uint32_t version = vr::be::read16(e + 16);
  if (version == 1 && entrySize >= 48 && b.size() >= kEntry + 48) {
    if (const uint32_t frame = vr::be::read32(e + 44); frame != 0) return frame;
  }
  // (A version-2 description keeps its channels elsewhere.)
  return version <= 1 ? uint32_t{vr::be::read16(e + 24)} * bits / 8 : 0;
}

// Where the media data of the damaged file starts: behind the 'mdat' header
// that the top-level boxes from its first byte lead to; 0 where they lead to
// none (a damaged start).
uint64_t mediaDataStart(vr::BufferedReader& reader) {
  const uint64_t S = reader.size();
  uint64_t at = 0;
  for (int boxes = 0; boxes < 16 && at + 16 <= S; ++boxes) {
    const uint8_t* w = reader.window(at, 16);
    const uint64_t size32 = vr::be::read32(w);
    const uint32_t type = vr::be::read32(w + 4);
    const uint64_t size = size32 == 1 ? vr::be::read64(w + 8) : size32;
    if (type == vr::be::fourcc("mdat")) return at + (size32 == 1 ? 16 : 8);
    if (size < 8 || size > S - at) return 0;
    at += size;
  }
  return 0;
}

// Where a top-level box of a movie file ('moov', 'mfra', 'free', ...)
// starts within the `n` bytes at `offset`, its size field fitting the file;
// `n` when none does. Such a box ends the media data of the file.
uint64_t boxWithin(vr::BufferedReader& reader, uint64_t offset, uint64_t n) {
  static constexpr uint32_t kBoxes[] = {vr::be::fourcc("moov"), vr::be::fourcc("mfra"), vr::be::fourcc("free"),
                                        vr::be::fourcc("skip"), vr::be::fourcc("udta"), vr::be::fourcc("meta"),
                                        vr::be::fourcc("moof"), vr::be::fourcc("mdat"), vr::be::fourcc("uuid"),
                                        vr::be::fourcc("wide")};
  const uint64_t S = reader.size();
  constexpr size_t kStep = 4096;
  for (uint64_t q = 0; q < n; q += kStep) {
    const uint64_t count = std::min<uint64_t>(kStep, n - q);
    const uint8_t* w = reader.window(offset + q, static_cast<size_t>(count + 8));
    for (uint64_t i = 0; i < count; ++i) {
      const uint32_t type = vr::be::read32(w + i + 4);
      if (std::find(std::begin(kBoxes), std::end(kBoxes), type) == std::end(kBoxes)) continue;
      const uint64_t size = vr::be::read32(w + i);
      const uint64_t at = offset + q + i;
      if (size == 0 || size == 1 || (size >= 8 && size <= S - at)) return q + i;
    }
  }
  return n;
}

// Whether the `size`-byte length field (1 to 4 bytes) at `w` names a unit
// that reaches past `room`, the bytes left in the file from there. No unit
// the validator accepts can: it is exactly its length field plus the field's
// own size long.
bool reachesPastEnd(const uint8_t* w, uint32_t size, uint64_t room) {
  uint64_t length = 0;
  for (uint32_t i = 0; i < size; ++i) length = (length << 8) | w[i];
  return length + size > room;
}

// Where the next unit can start when the `size`-byte length field at
// `offset` is zero: a zero length field starts no unit, so a run of zeros
// (a preallocated tail, a zeroed region) is passed over up to the first
// length field that holds its first non-zero byte, which is sought up to
// `last`. `offset` where no such run is there.
// The first offset in [offset, last) whose `size`-byte length field does not
// reach past the end of the file (`last` where none): the offsets before it
// start no unit.
uint64_t pastOverlongLengths(vr::BufferedReader& reader, uint64_t offset, uint64_t last, uint32_t size) {
  const uint64_t S = reader.size();
  while (offset < last && reachesPastEnd(reader.window(offset, size), size, S - offset)) ++offset;
  return offset;
}

uint64_t pastZeros(vr::BufferedReader& reader, uint64_t offset, uint64_t last, uint32_t size) {
  if (reader.window(offset, 1)[0] != 0) return offset;
  const uint64_t z = reader.firstNonZero(offset, last);
  return z >= offset + size ? z - size + 1 : offset;
}

// The unit at `offset` that the validator takes, or null (also when it
// would end past the end of the file).
std::shared_ptr<NALU> unitAt(vr::BufferedReader& reader, const vr::NaluValidator& validate,
                             const vr::ScanParameters& params, uint64_t offset) {
  if (offset >= reader.size()) return nullptr;
  const uint8_t* window = reader.window(offset, kProbeSize);
  // Such a unit is turned down below anyway: the same answer, without the
  // validator's work.
  if (const uint32_t L = params.validatorLengthSize; L >= 1 && L <= 4 &&
      reachesPastEnd(window, L, reader.size() - offset))
    return nullptr;
  auto nalu = validate(window, kProbeSize);
  // A long SEI unit (an encoder's settings, a camera's metadata) is judged
  // from all its bytes.
  if (const uint32_t L = params.validatorLengthSize; !nalu && L != 0) {
    if (const uint64_t n = NALU::longSeiSize(window, kProbeSize, L, params.h265);
        n != 0 && n <= reader.size() - offset)
      nalu = validate(reader.window(offset, static_cast<size_t>(n)), static_cast<uint32_t>(n));
  }
  // A unit cut off by the end of the file would claim bytes that are not
  // there (in the repaired file: the bytes of the new movie atom).
  if (nalu && (nalu->nalSize == 0 || nalu->nalSize > reader.size() - offset)) return nullptr;
  return nalu;
}

// The slice that starts a picture at `offset`, or null.
std::shared_ptr<NALU> pictureStartAt(vr::BufferedReader& reader, const vr::NaluValidator& validate,
                                     uint64_t offset, const vr::ScanParameters& params) {
  if (offset >= reader.size()) return nullptr;
  const uint8_t* w = reader.window(offset, kProbeSize);
  const uint64_t room = reader.size() - offset;
  if (params.sizeBytesLength <= 4 && reachesPastEnd(w, params.sizeBytesLength, room)) return nullptr;
  auto nal = validate(w, kProbeSize);
  if (!nal || nal->nalSize == 0 || nal->nalSize > room || nal->firstMBInSlice != 0) return nullptr;
  if (nal->frameNum < 0) return nullptr;  // not a slice
  if (params.ppsId >= 0 && slicePps(*nal) != params.ppsId) return nullptr;
  if (params.maxPictureSize != 0 && nal->nalSize > params.maxPictureSize) return nullptr;
  return nal;
}

// The last slice of `run` (whose picture the next one behind the run must
// follow); `first`, the run's first slice, where it has no other.
const NALU& lastPictureOf(const RepairFile::Chunk& run, const NALU& first) {
  for (auto it = run.rbegin(); it != run.rend(); ++it)
    if ((*it)->nal && (*it)->nal->firstMBInSlice >= 0) return *(*it)->nal;
  return first;
}

// Whether one of the first kNextPictures pictures that start within `span`
// bytes behind `from` (at a whole number of `step` bytes behind it)
// continues `picture` (H.264).
bool followedByPicture(vr::BufferedReader& reader, const vr::NaluValidator& validate, uint64_t from,
                       uint64_t span, const vr::ScanParameters& params, const NALU& picture,
                       uint32_t step) {
  const uint64_t last = std::min(reader.size(), from + span);
  int seen = 0;
  for (uint64_t q = from; q < last && seen < kNextPictures; q += step) {
    auto nal = pictureStartAt(reader, validate, q, params);
    if (!nal) continue;
    if (nal->NALType != 5 && pictureFollows(*nal, picture, params)) return true;
    ++seen;
  }
  return false;
}

}  // namespace

void RepairFile::analyseDataForAVC1AndHVC1InFile(const std::shared_ptr<File>& file,
                                                 uint64_t audioCodec) {
  const bool h265 = healthyFile && healthyFile->videoCodec == vr::kVideoCodecH265;
  const bool missing =
      !healthyFile || healthyFile->SPS().index() == 0 || healthyFile->PPS().index() == 0 ||
      (h265 && !healthyFile->VPS());
  if (missing) {
    sendErrorWithCode(vr::kHeaderIsCorrupted, vr::repairErrorText(vr::kHeaderIsCorrupted));
    setStopflag(true);
    return;
  }
  vr::ScanParameters p;
  p.sizeBytesLength = static_cast<uint8_t>(healthyFile->AVCOneNaluSizeLength());
  p.h265 = h265;
  p.audioCodec = audioCodec;
  p.sampleSkip = healthyFile->numberOfTracks() >= 3 ? healthyFile->getSampleSkip() : 0;
  if (audioCodec == 1002) {
    p.otherAudioConfigs = furtherAacTracks(*healthyFile);
    p.dataTracks = dataTracks(*healthyFile);
  }
  p.audioSpecificConfig = healthyFile->decoderSpecificInfo();
  p.maxPictureSize = largestPicture(*healthyFile);
  if (const auto chunks = videoChunkSamples(*healthyFile); chunks.size() >= 2) {
    p.furtherVideoTracks = true;
    p.firstTrackChunkPictures = chunks[0];
    p.furtherTrackChunkPictures = chunks[1];
    const VideoTurns turns = videoTurns(*healthyFile);
    p.turnEndingTrack = turns.endingTrack;
    p.largestOtherSpan = turns.largestOtherSpan;
  }
  const uint32_t leftOutFrameBytes = audioCodec == 0 ? leftOutPcmFrameBytes(*healthyFile) : 0;
  if (audioCodec == 1003 || audioCodec == 1004 || leftOutFrameBytes != 0) {
    p.pcmLeftOut = leftOutFrameBytes != 0;
    p.pcmFrameBytes = p.pcmLeftOut ? leftOutFrameBytes : healthyFile->pcmBytesPerFrame();
    const double videoRate = healthyFile->videoFPS(), pcmRate = healthyFile->audioFPS();
    if (videoRate > 0 && pcmRate > 0) {
      // A damaged reference can claim any rate, and the bound on every gap
      // is counted in PCM frames from both.
      if (!(videoRate >= kLowestVideoRate && videoRate <= kHighestVideoRate && pcmRate >= kLowestPcmRate &&
            pcmRate <= kHighestPcmRate)) {
        char detail[160];
        std::snprintf(detail, sizeof detail,
                      "the reference's rates cannot place its PCM audio: %.6g audio frames and %.6g pictures a second",
                      pcmRate, videoRate);
        sendErrorWithCode(vr::kInvalidHealthyFile, vr::repairErrorText(vr::kInvalidHealthyFile), detail);
        setStopflag(true);
        return;
      }
      p.videoSampleSeconds = 1 / videoRate;
      // A recorder that changes its frame rate writes the sound of its
      // longest pictures between them.
      const auto stts = healthyFile->moov()->timeToSampleOfTrackType(vr::kTrackTypeVideo);
      const std::vector<uint32_t> usual = stts ? stts->usualDurations() : std::vector<uint32_t>{};
      if (const uint32_t scale = healthyFile->videoTrackTimeScale(); usual.size() > 1 && scale != 0)
        p.videoSampleSeconds = *std::max_element(usual.begin(), usual.end()) / static_cast<double>(scale);
      p.pcmFrameSeconds = 1 / pcmRate;
      // Audio may run ahead of the video by about one of the reference's
      // audio chunks; at least 0.05 s and at most 2 s of it.
      p.pcmLeadFrames = vr::truncTo<uint64_t>(
          std::clamp(static_cast<double>(largestAudioChunk(*healthyFile)), 0.05 * pcmRate, 2 * pcmRate));
    }
    p.pcmAudioFirst = audioChunksFirst(*healthyFile);
    if (p.sampleSkip == 0 && p.pcmFrameBytes != 0) {
      const uint64_t frames = audioChunkFrames(*healthyFile);
      if (frames >= kFewestChunkFrames && frames * p.pcmFrameBytes <= UINT32_MAX)
        p.pcmChunkBytes = static_cast<uint32_t>(frames * p.pcmFrameBytes);
    }
  }
  const vr::SPSRef sps = healthyFile->SPS();
  if (auto a = std::get_if<std::shared_ptr<::SPS>>(&sps); a && *a && (*a)->MaxFrameNum > 0) {
    p.maxFrameNum = (*a)->MaxFrameNum;
    if ((*a)->pic_order_cnt_type == 0) p.maxPocLsb = (*a)->MaxPicOrderCntLsb;
  }
  if (auto b = std::get_if<std::shared_ptr<SPS_265>>(&sps);
      b && *b && (*b)->log2_max_pic_order_cnt_lsb_minus4 >= 0 && (*b)->log2_max_pic_order_cnt_lsb_minus4 <= 12)
    p.maxPocLsb = 1 << ((*b)->log2_max_pic_order_cnt_lsb_minus4 + 4);
  // About a second of video.
  if (const double fps = healthyFile->videoFPS(); fps > 0 && fps < 1000)
    p.minVideoSamples = static_cast<uint64_t>(std::ceil(fps));
  const vr::PPSRef pps = healthyFile->PPS();
  if (auto a = std::get_if<std::shared_ptr<::PPS>>(&pps); a && *a) p.ppsId = (*a)->pic_parameter_set_id;
  if (auto b = std::get_if<std::shared_ptr<PPS_265>>(&pps); b && *b) p.ppsId = (*b)->pic_parameter_set_id;
  if (!validator_) {
    validator_ = makeReferenceValidator(*healthyFile, h265);
    referenceValidator_ = true;
    // The length-prefix size makeReferenceValidator binds.
    const int32_t lengthSize = healthyFile->AVCOneNaluSizeLength();
    if (lengthSize >= 1 && lengthSize <= 4) p.validatorLengthSize = static_cast<uint8_t>(lengthSize);
  }
  if (!scanDamagedFileAtPath(file ? file->filePath : std::string(), p)) {
    // Existence and readability were tested before; a file that vanished
    // since then holds no samples.
    vr::log("the damaged file could not be opened for the scan");
  }
}

bool RepairFile::scanDamagedFileAtPath(const std::string& path, const vr::ScanParameters& params) {
  params_ = params;
  reader_ = std::make_unique<vr::BufferedReader>(readBlockSize_);
  reader_->setUnreadableRecord(&unreadable_);
  aacDecoders_ = std::make_unique<vr::AacDecoderCache>();
  const bool opened = reader_->open(path);
  // No thread of the gap search outlives the scan, however it ends.
  struct PoolEnd {
    std::unique_ptr<vr::AacGapPool>& pool;
    ~PoolEnd() { pool.reset(); }
  } poolEnd{aacPool_};
  aacPool_.reset();
  if (opened && params_.audioCodec == 1002 && aacWorkers_ != 0 && referenceValidator_ && validator_ &&
      params_.audioSpecificConfig.size() >= 2 && params_.validatorLengthSize >= 1 &&
      params_.validatorLengthSize <= 4) {
    const unsigned workers = aacWorkers_ < 0 ? vr::AacGapPool::defaultWorkers() : static_cast<unsigned>(aacWorkers_);
    aacPool_ = vr::AacGapPool::start(
        path, readBlockSize_, params_.audioSpecificConfig, params_.otherAudioConfigs, params_.dataTracks, workers,
        [this] { return stopflag(); }, [this] { return pauseRepairing(); });
    if (aacPool_) aacPool_->startScout([this, pool = aacPool_.get()](vr::BufferedReader& r) { scoutGaps(r, *pool); });
  }
  const uint64_t S = reader_->size();
  scannedSize_ = S;
  // The repaired file is written behind the scan where it can be.
  staged_.reset();
  publishedChunks_ = 0;
  publishedSamples_ = 0;
  if (opened && output_ && writeDuringScan_)
    staged_ = vr::StagedOutput::open(*output_, reader_->fd(), kMdatHeaderSize, &unreadable_,
                                     [this] { return pauseRepairing(); });
  sampleArray.clear();
  videoSampleArray.clear();
  audioSampleArray.clear();
  videoStsc_.clear();
  audioStsc_.clear();
  videoChunkCounter_ = audioChunkCounter_ = 0;
  headSearched_ = false;
  pcmFramesTaken_ = 0;
  videoCountAtLastGap_ = 0;
  gapFrames_.clear();
  gapFramesAt_ = gapFramesEnd_ = ~uint64_t{0};
  lastSlice_.reset();
  continuing_ = false;
  randomAccessRuns_ = 0;
  furtherLastSlice_.reset();
  firstOrder_.clear();
  furtherOrder_.clear();
  picturesInTurn_ = 0;
  largestPictureTaken_ = 0;
  lastRunFurther_ = false;
  leftOutEnd_ = 0;
  tracksLost_ = {};
  videoSampleCount = 0;
  lastProgress_ = -1;
  scanWalkAt_ = scanAudioAt_ = 0;
  reportSearch_ = false;
  if (delegate_) delegate_->repairFileDidStartPerformingTask(vr::kTaskLocatingForks);

  Chunk run;
  uint64_t P = 0;
  // The offsets [progressFrom, progressTo) share the percentage last sent:
  // a step in there would send the same value again, which sendProgress
  // drops, so the division is made only when P leaves the range (the walk
  // never goes back).
  uint64_t progressFrom = 1, progressTo = 0;
  int32_t progressSent = -1;
  while (P < S) {
    if (stopflag()) return opened;
    waitWhilePaused();
    if (P < progressFrom || P >= progressTo || lastProgress_ != progressSent) {
      scanWalkAt_ = P;
      sendScanProgress(P, scanAudioAt_);
      progressSent = lastProgress_;
      progressFrom = 0;
      progressTo = scanProgressEnd(progressSent);
    }
    // Most offsets of a gap hold a length field that reaches past the end of
    // the file, which no unit can have (isNaluAtOffset turns them down
    // first). They are stepped over here in a tight loop, up to the end of
    // the current progress step and 4 KiB at most between looks at the flags.
    if (const uint32_t L = params_.validatorLengthSize; L >= 1 && L <= 4 && reader_->isOpen()) {
      const uint64_t last = std::min(S, progressTo);
      if (const uint64_t q = pastZeros(*reader_, P, last, L); q != P) {
        P = q;
        continue;
      }
      if (const uint64_t q = pastOverlongLengths(*reader_, P, std::min(last, P + 4096), L); q != P) {
        P = q;
        continue;
      }
    }
    run.clear();
    uint32_t nalCount = 0;
    uint32_t sampleCount = 0;
    const int32_t n = getNaluAtOffset(P, run, &nalCount, &sampleCount);
    // (Read before continuesVideo, whose look-ahead walks again.)
    const bool randomAccess = walkRandomAccess_;
    if (n < 3 && !(n >= 1 && continuesVideo(run, sampleCount))) {
      ++P;
      continue;
    }
    if (params_.furtherVideoTracks && (params_.h265 ? params_.maxPocLsb != 0 : params_.maxFrameNum != 0)) {
      // The pictures of a further video track lie between the first
      // track's, next to them or behind audio: each part of the run goes to
      // the track it continues, and a further track's part is left out.
      for (auto& part : splitByTrack(run, tracksLost_)) {
        if (part.further)
          leaveOut(part.samples);
        else
          takeRun(part.samples, part.counted, part.randomAccess);
      }
      P = run.back()->sampleOffset + run.back()->sampleSize;
      continue;
    }
    takeRun(run, sampleCount, randomAccess);
    P = run.back()->sampleOffset + run.back()->sampleSize;
  }
  // The audio behind the last run belongs to its video as well.
  if (!videoSampleArray.empty()) takeGap(S, 0, true);
  publishChunks();
  if (stopflag()) return opened;
  // Less than about a second of video, with no picture that continues
  // another, is what random bytes give now and then: a unit that passed the
  // validator by chance. It is no recording.
  if (params_.minVideoSamples != 0 && videoSampleCount < params_.minVideoSamples && !continuing_) {
    sampleArray.clear();
    videoSampleArray.clear();
    audioSampleArray.clear();
    videoStsc_.clear();
    audioStsc_.clear();
  }
  audioRequest = std::make_shared<AtomCreationRequest>();
  audioRequest->requestType = vr::kRequestTypeAudio;
  audioRequest->stscEntries = audioStsc_;
  videoRequest = std::make_shared<AtomCreationRequest>();
  videoRequest->requestType = vr::kRequestTypeVideo;
  videoRequest->stscEntries = videoStsc_;
  reader_.reset();
  aacDecoders_.reset();
  return opened;
}

bool RepairFile::continuesVideo(const Chunk& run, uint32_t sampleCount, bool lookAhead) {
  // Recorders that interleave audio with every frame leave runs of one or
  // two units. Such a short run is taken only where it plausibly continues
  // the video: its first slice starts a picture and names the reference's
  // picture parameter set; the first one found must be a random-access
  // picture, and for H.264 each later one's frame_num must follow the last
  // (or restart at 0). Random bytes that pass the validator now and then
  // rarely pass this as well.
  if (sampleCount == 0) return false;
  for (const auto& sample : run) {
    const auto& nal = sample->nal;
    if (!nal || nal->firstMBInSlice < 0) continue;  // not a slice
    if (params_.ppsId >= 0 && slicePps(*nal) != params_.ppsId) return false;
    if (!startsPicture(*nal)) return false;
    // (An H.264 IDR picture has frame_num 0.)
    if (videoSampleArray.empty())
      return params_.h265 ? (nal->NALType >= 16 && nal->NALType <= 21) : nal->NALType == 5 && nal->frameNum == 0;
    // A candidate that starts inside the length field of a picture the scan
    // takes on its own merits is that length field read one to a few bytes
    // early (the last bytes of an AAC frame make a small length). Taking it
    // would cut the real picture, and its gap search, which has to try every
    // byte of a frame it cuts short, costs most of the scan.
    if (lookAhead && params_.audioCodec == 1002 &&
        runTakenWithin(run.front()->sampleOffset, params_.sizeBytesLength))
      return false;
    if (!gapEndsInAudio(run.front()->sampleOffset)) return false;
    // Behind AAC the gap test above is the stronger one; frame_num would
    // only hold the frames after a damaged region back until the next IDR.
    if (params_.h265 || params_.audioCodec == 1002) return true;
    // A picture that continues the last one is taken. So is one after a
    // damaged region, where frame_num jumps (or an IDR picture starts
    // afresh), when the next picture behind it (past the audio that follows
    // it) continues it in turn. Either way a picture that continues the
    // last one must not start inside it: then the candidate is audio bytes
    // that passed for a picture, in front of the real one.
    // With PCM audio a gap holds whole PCM frames: a picture that follows
    // the last one starts a whole number of them behind it, and so does any
    // truer continuation sought inside it (within about the audio in front
    // of it).
    const bool follows = nal->NALType != 5 && lastSlice_ && pictureFollows(*nal, *lastSlice_, params_);
    const uint64_t start = run.front()->sampleOffset;
    const uint64_t end = run.back()->sampleOffset + run.back()->sampleSize;
    const uint32_t step = pcmStep();
    const uint64_t G = gapStart();
    const uint64_t gap = start - G;
    if (const uint64_t chunk = params_.pcmChunkBytes; chunk != 0) {
      // PCM has no structure of its own to judge; the recorder writes it in
      // chunks of the reference's layout, so the audio between two pictures
      // is a whole number of them. A picture that starts right there and
      // can be the next one (an IDR picture too: in an intra-only recording
      // every picture is one) is the video's own evidence, which no count
      // of audio bytes overrules. It is taken unless such a picture starts
      // inside it on a later chunk boundary within the audio the gap can
      // hold: then it is audio bytes that passed for a picture.
      const bool idr = nal->NALType == 5 && nal->frameNum == 0;
      const uint64_t reach = pcmReach(sampleCount);
      const uint64_t inside = std::min(end, reach >= UINT64_MAX - G ? UINT64_MAX : G + reach + 1);
      const bool onChunk = gap % chunk == 0 && gap <= reach;
      if (onChunk && (follows || idr)) return !pictureOnChunkWithin(G, start + 1, inside, nullptr);
      // Off the chunk boundaries, a picture on one inside this one is the
      // real picture.
      if (pictureOnChunkWithin(G, start + 1, inside, nullptr)) return false;
      // The recording's last picture ends where its media data does (at
      // the end of the file, where a box starts, or where zeros run to the
      // end of the file or far: a zeroed or preallocated rest), and its last
      // audio chunk may be a short one.
      if ((follows || idr) && gap % step == 0) {
        const uint64_t S = reader_->size(), zeros = std::min(S, end + kZerosEndingMedia);
        if (end == S || boxWithin(*reader_, end, 1) == 0 || reader_->firstNonZero(end, zeros) == zeros)
          return !pictureOnChunkWithin(G, start + 1, inside, nullptr);
      }
      // Behind a damaged region (where frame_num may jump): only a picture
      // that starts a whole number of chunks behind the run's end and can
      // follow its last picture vouches for it. Bytes that pass for a
      // picture by chance hardly ever end right there.
      return pictureOnChunkWithin(end, end, end + std::min(reach, UINT64_MAX - end - 1) + 1,
                                  &lastPictureOf(run, *nal));
    }
    // (A gap that does not hold whole PCM frames holds something else as
    // well, such as a damaged picture: the next picture must then vouch for
    // this one, as after a jump.)
    // Nor may the pictures of the stream start inside it: bytes that passed
    // for a picture by chance (random bytes in a damaged region) claim a
    // length that ends anywhere, often far inside the real pictures behind
    // them, which it would swallow.
    if (follows && gap % step == 0)
      return !continuationWithin(start + step, std::min(end, start + std::max(kAudioReach, 2 * gap)), step) &&
             !picturesWithin(start, end, step);
    if (lastSlice_ && continuationWithin(start + 1, std::min(end, start + kLookAhead), 1)) return false;
    return followedByPicture(*reader_, validator_, end, kLookAhead, params_, lastPictureOf(run, *nal), step);
  }
  return false;
}

uint32_t RepairFile::pcmStep() const {
  return pcmGaps() && params_.sampleSkip == 0 && params_.pcmFrameBytes > 1 ? params_.pcmFrameBytes : 1;
}

bool RepairFile::pcmGaps() const {
  return params_.audioCodec == 1003 || params_.audioCodec == 1004 || params_.pcmLeftOut;
}

uint64_t RepairFile::pcmReach(uint32_t runSamples) const {
  const uint64_t chunk = params_.pcmChunkBytes;
  const uint64_t room = pcmRoom(runSamples);
  // Without the rates: a few of the reference's chunks.
  if (room == UINT64_MAX) return chunk != 0 ? 8 * chunk : kAudioReach;
  const uint64_t bytes = timesOrMost(room, params_.pcmFrameBytes ? params_.pcmFrameBytes : 4);
  if (chunk == 0 || bytes >= UINT64_MAX - 2 * chunk) return bytes;
  // Whole chunks, and one more: the recorder's interleave may hold a chunk
  // back for the next gap.
  return (bytes + chunk - 1) / chunk * chunk + chunk;
}

bool RepairFile::pictureOnChunkWithin(uint64_t base, uint64_t from, uint64_t to, const NALU* last) {
  const uint64_t chunk = params_.pcmChunkBytes;
  if (chunk == 0 || from >= to || from < base) return false;
  const NALU* before = last ? last : lastSlice_.get();
  const uint64_t end = std::min(to, reader_->size());
  for (uint64_t q = base + (from - base + chunk - 1) / chunk * chunk; q < end; q += chunk) {
    auto nal = pictureStartAt(*reader_, validator_, q, params_);
    if (!nal) continue;
    if (nal->NALType == 5 ? nal->frameNum == 0 : before && pictureFollows(*nal, *before, params_)) return true;
  }
  return false;
}

bool RepairFile::picturesWithin(uint64_t start, uint64_t end, uint32_t step) {
  // Looked for only in a run far larger than any picture taken so far (a
  // length read from random bytes takes any value up to the largest the
  // picture size allows): a picture that starts inside it and is followed
  // by a picture that continues it (behind whole PCM frames) is the
  // stream's own.
  if (largestPictureTaken_ == 0 || end - start <= 2 * largestPictureTaken_) return false;
  const uint32_t L = params_.sizeBytesLength;
  for (uint64_t q = start + 1; q < end; ++q) {
    if (stopflag()) return false;
    if (L >= 1 && L <= 4) {
      q = pastOverlongLengths(*reader_, q, end, L);
      if (q >= end) break;
    }
    auto nal = pictureStartAt(*reader_, validator_, q, params_);
    if (nal && followedByPicture(*reader_, validator_, q + nal->nalSize, kLookAhead, params_, *nal, step))
      return true;
  }
  return false;
}

bool RepairFile::continuationWithin(uint64_t from, uint64_t to, uint32_t step) {
  for (uint64_t q = from; q < to; q += step) {
    auto nal = pictureStartAt(*reader_, validator_, q, params_);
    if (nal && nal->NALType != 5 && pictureFollows(*nal, *lastSlice_, params_)) return true;
  }
  return false;
}

bool RepairFile::runTakenWithin(uint64_t offset, uint64_t span) {
  for (uint64_t d = 1; d <= span; ++d) {
    Chunk later;
    uint32_t nalCount = 0;
    uint32_t sampleCount = 0;
    const int32_t n = getNaluAtOffset(offset + d, later, &nalCount, &sampleCount);
    if (n >= 3 || (n >= 1 && continuesVideo(later, sampleCount, false))) return true;
  }
  return false;
}

bool RepairFile::runContinuesVideo(const Chunk& run) {
  // The first picture of the run names the frame_num that follows the last
  // one taken, and with AAC the gap before it ends in audio.
  for (const auto& sample : run) {
    const auto& nal = sample->nal;
    if (!nal || !isSlice(*nal, params_.h265)) continue;
    if (!params_.h265 && (!lastSlice_ || nal->NALType == 5 || !pictureFollows(*nal, *lastSlice_, params_)))
      return false;
    break;
  }
  const uint64_t G = gapStart();
  if (params_.audioCodec == 1002) return run.front()->sampleOffset > G && gapEndsInAudio(run.front()->sampleOffset);
  return !params_.h265;
}

uint64_t RepairFile::gapStart() const {
  const auto& last = videoSampleArray.back();
  return std::max(last->sampleOffset + last->sampleSize, leftOutEnd_);
}

void RepairFile::addOrder(vr::RecentPictureOrder& order, const PictureStart& picture) const {
  // An IDR picture (H.265: also a BLA picture) starts a new sequence of
  // order counts. The last pictures within a reordering window are kept,
  // fewer where the count's low part wraps soon (two steps a frame).
  if (params_.h265 ? startsOrderH265(*picture.nal) : picture.nal->NALType == 5) order.clear();
  const int32_t lsb = picture.pocLsb;
  if (lsb < 0) return;
  order.push_back(lsb);
  const size_t keep = static_cast<size_t>(std::clamp(params_.maxPocLsb / 8, 0, 16));
  while (order.size() > keep) order.pop_front();
}

bool RepairFile::holdsOrder(const vr::RecentPictureOrder& order, const NALU& picture) const {
  const SliceHeader* h = sliceHeader(picture);
  if (!h || h->field_pic_flag > 0 || picture.NALType == 5) return false;
  return std::find(order.begin(), order.end(), h->pic_order_cnt_lsb) != order.end();
}

std::vector<RepairFile::TrackPart> RepairFile::splitByTrack(const Chunk& run, TracksLost& lost) const {
  std::vector<TrackPart> parts;
  // Classified against the last pictures of both tracks as the run goes.
  const NALU* first = lastSlice_.get();
  const NALU* further = furtherLastSlice_.get();
  vr::RecentPictureOrder firstOrder = firstOrder_, furtherOrder = furtherOrder_;
  bool lastFurther = lastRunFurther_;
  uint32_t streak = picturesInTurn_;
  const auto continues = [this](const PictureStart& p, const NALU* last, const vr::RecentPictureOrder& order) {
    if (!last) return false;
    if (params_.h265) return pictureFollowsH265(*p.nal, p.pocLsb, *last, order, params_);
    return pictureFollows(*p.nal, *last, params_) && !holdsOrder(order, *p.nal);
  };
  // Behind a damaged region (a gap far larger than the other tracks' samples
  // between two turns, or a first picture that continues neither track) the
  // last pictures of both tracks lie in front of it, and a picture that
  // follows one of them by its numbers does so by chance: tracks of one
  // structure number their pictures alike, and the first track's next
  // picture follows the second track's last one behind the region as well as
  // its own. Where the reference ends each turn with the chunk of one track,
  // the run's pictures are counted back from the end of their turn instead,
  // until each track has a picture again.
  std::vector<bool> byTurns;
  if (params_.turnEndingTrack != 0 && first && further && !run.empty()) {
    bool damaged = lost.lost;
    const uint64_t start = run.front()->sampleOffset, G = gapStart();
    constexpr uint64_t kDamagedGap = 64 << 10;
    if (start > G && start - G > 2 * params_.largestOtherSpan + kDamagedGap) damaged = true;
    for (const auto& sample : run) {
      const PictureStart picture = pictureOf(*sample, true);
      if (!picture.nal) continue;
      if (!continues(picture, first, firstOrder) && !continues(picture, further, furtherOrder)) damaged = true;
      break;
    }
    if (damaged) byTurns = furtherByTurns(run);
    if (!byTurns.empty() && !lost.lost) lost = {true, false, false};
  }
  Chunk pending;  // parameter sets and SEI go with the picture behind them
  std::vector<PictureStart> pictures;  // (kept for `first` and `further`)
  pictures.reserve(run.size());
  for (size_t i = 0; i < run.size(); ++i) {
    const auto& sample = run[i];
    pictures.push_back(pictureOf(*sample, true));
    const PictureStart& picture = pictures.back();
    const NALU* nal = picture.nal.get();
    if (!nal && !parts.empty() && sample->nal && isSlice(*sample->nal, params_.h265)) {
      // A later slice segment of the last picture.
      parts.back().samples.push_back(sample);
      continue;
    }
    if (nal) {
      // The tracks' pictures are interleaved by time: a picture that
      // continues only one track's pictures is that track's. One that
      // continues both (tracks of the same settings) or neither (behind a
      // damaged region, or the further track's first picture next to the
      // first one's) is the track whose turn it is: the recorder writes the
      // tracks' chunks in turn, each of about as many pictures as the
      // reference's. (Within a coded video sequence no picture order count
      // repeats.)
      bool isFurther = false;
      if (!byTurns.empty()) {
        // (A later slice of a picture goes with its first one.)
        isFurther = startsPicture(*nal) ? byTurns[i] : lastFurther;
      } else if (first) {
        const bool a = continues(picture, first, firstOrder), b = continues(picture, further, furtherOrder);
        const uint32_t turn = lastFurther ? params_.furtherTrackChunkPictures : params_.firstTrackChunkPictures;
        isFurther = a != b ? b : streak >= turn ? !lastFurther : lastFurther;
      }
      if (!byTurns.empty()) (isFurther ? lost.further : lost.first) = true;
      streak = isFurther == lastFurther ? streak + 1 : 1;
      (isFurther ? further : first) = nal;
      addOrder(isFurther ? furtherOrder : firstOrder, picture);
      lastFurther = isFurther;
      if (parts.empty() || parts.back().further != isFurther) parts.push_back({{}, isFurther, 0, false});
    } else {
      pending.push_back(sample);
      continue;
    }
    TrackPart& part = parts.back();
    part.samples.insert(part.samples.end(), pending.begin(), pending.end());
    pending.clear();
    part.samples.push_back(sample);
    if (isRandomAccess(*nal, params_.h265)) part.randomAccess = true;
  }
  if (!pending.empty()) {
    if (parts.empty()) parts.push_back({{}, lastFurther, 0, false});
    parts.back().samples.insert(parts.back().samples.end(), pending.begin(), pending.end());
  }
  for (auto& part : parts)
    for (const auto& sample : part.samples)
      if (isCounted(*sample)) ++part.counted;
  if (lost.first && lost.further) lost = {};
  return parts;
}

std::vector<bool> RepairFile::furtherByTurns(const Chunk& run) const {
  if (run.empty()) return {};
  // The turn ends where the other tracks' samples start: behind the units
  // that follow the run one after the other (the next pictures of the turn,
  // which a walk takes as runs of their own where they follow none of the
  // run's), with the last picture of the turn-ending track. In front of its
  // chunk's pictures lie the other track's, and so on.
  bool track = params_.turnEndingTrack == 2;
  const auto chunkPictures = [this](bool f) {
    return std::max<uint32_t>(1, f ? params_.furtherTrackChunkPictures : params_.firstTrackChunkPictures);
  };
  uint32_t left = chunkPictures(track);
  const auto count = [&] {
    if (left == 0) {
      track = !track;
      left = chunkPictures(track);
    }
    --left;
    return track;
  };
  // (A turn holds a chunk of each track: where more units than a few turns
  // hold follow one another, the turns tell nothing.)
  if (!reader_ || !validator_) return {};
  const uint64_t most = 4 * (uint64_t{chunkPictures(false)} + chunkPictures(true)) + 16;
  uint64_t at = run.back()->sampleOffset + run.back()->sampleSize, units = 0;
  for (; units < most; ++units) {
    const auto unit = unitAt(*reader_, validator_, params_, at);
    if (!unit || unit->nalSize > params_.largestUnit()) break;
    if (isSlice(*unit, params_.h265) && startsPicture(*unit)) count();
    at += unit->nalSize;
  }
  if (units == most) return {};
  std::vector<bool> further(run.size(), false);
  for (size_t i = run.size(); i-- > 0;) {
    const PictureStart picture = pictureOf(*run[i], false);
    if (picture.nal && startsPicture(*picture.nal)) further[i] = count();
  }
  return further;
}

RepairFile::PictureStart RepairFile::pictureOf(const Sample& sample, bool order) const {
  const auto& nal = sample.nal;
  if (!nal) return {};
  if (!params_.h265) return nal->frameNum >= 0 ? PictureStart{nal, pocLsb(*nal)} : PictureStart{};
  uint64_t at = sample.sampleOffset;
  std::shared_ptr<NALU> slice;
  if (named(nal, "Slice")) {
    slice = nal;
  } else if (isParameterSet(nal) && reader_ && validator_) {
    // A picture's sample that its parameter sets open: its first slice
    // segment behind them.
    const uint64_t end = sample.sampleOffset + sample.sampleSize;
    while (at < end && !slice) {
      auto unit = unitAt(*reader_, validator_, params_, at);
      if (!unit) break;
      if (named(unit, "Slice"))
        slice = unit;
      else
        at += unit->nalSize;
    }
  }
  if (!slice || !startsPicture(*slice)) return {};
  return {slice, order ? h265PocLsbAt(at, *slice) : -1};
}

int32_t RepairFile::h265PocLsbAt(uint64_t offset, const NALU& slice) const {
  if (slice.NALType == 19 || slice.NALType == 20) return 0;  // IDR: none coded
  if (!reader_ || !healthyFile) return -1;
  const vr::SPSRef sps = healthyFile->SPS();
  const vr::PPSRef pps = healthyFile->PPS();
  auto s = std::get_if<std::shared_ptr<SPS_265>>(&sps);
  auto p = std::get_if<std::shared_ptr<PPS_265>>(&pps);
  if (!s || !*s || !p || !*p) return -1;
  // The slice segment header's first bytes, without emulation prevention.
  constexpr uint64_t kHeaderBytes = 64, kRawBytes = 96;
  const uint64_t L = params_.sizeBytesLength;
  const uint64_t n = std::min<uint64_t>(slice.nalSize, L + kRawBytes);
  if (n <= L) return -1;
  const uint8_t* w = reader_->window(offset, static_cast<size_t>(n));
  const std::vector<uint8_t> start = vr::unescapedUnitStart(w + L, static_cast<size_t>(n - L), kHeaderBytes);
  return vr::readH265PocLsb(start.data(), start.size(), **s, **p);
}

void RepairFile::leaveOut(const Chunk& part) {
  // The audio in front of it is taken; the next gap starts behind it.
  if (!videoSampleArray.empty()) takeGap(part.front()->sampleOffset, 0);
  leftOutEnd_ = part.back()->sampleOffset + part.back()->sampleSize;
  if (!lastRunFurther_) picturesInTurn_ = 0;
  for (const auto& sample : part)
    if (auto picture = pictureOf(*sample, true); picture.nal) {
      furtherLastSlice_ = picture.nal;
      addOrder(furtherOrder_, picture);
      ++picturesInTurn_;
    }
  lastRunFurther_ = true;
}

void RepairFile::takeRun(const Chunk& run, uint32_t sampleCount, bool randomAccess) {
  if (!continuing_ && !videoSampleArray.empty() && runContinuesVideo(run)) continuing_ = true;
  if (!videoSampleArray.empty())
    takeGap(run.front()->sampleOffset, sampleCount);
  else if (pcmGaps() && !params_.pcmLeftOut)
    takeHead(run.front()->sampleOffset, sampleCount);
  videoSampleCount += sampleCount;
  if (randomAccess) ++randomAccessRuns_;
  for (const auto& sample : run) largestPictureTaken_ = std::max(largestPictureTaken_, sample->sampleSize);
  countChunk(videoStsc_, videoChunkCounter_, sampleCount);
  if (aacPool_) aacPool_->runTaken(run.back()->sampleOffset + run.back()->sampleSize);
  if (lastRunFurther_) picturesInTurn_ = 0;
  for (const auto& sample : run)
    if (auto picture = pictureOf(*sample, params_.furtherVideoTracks); picture.nal) {
      lastSlice_ = picture.nal;
      if (params_.furtherVideoTracks) addOrder(firstOrder_, picture);
      ++picturesInTurn_;
    }
  lastRunFurther_ = false;
  videoSampleArray.insert(videoSampleArray.end(), run.begin(), run.end());
  sampleArray.push_back(run);
  publishChunks();
}

bool RepairFile::gapEndsInAudio(uint64_t runStart) {
  // With AAC the bytes right before a frame interleaved with audio are the
  // last AAC frame of the gap: the frames found in it must end exactly where
  // the run starts (garbage further back does not matter).
  if (params_.audioCodec != 1002) return true;
  const uint64_t G = gapStart();
  if (runStart == G) return true;
  // Only the tail of a long gap is searched here: the decoder finds the
  // frame boundaries again within a few frames, and a gap behind a large
  // damaged region is not searched whole for every candidate.
  const uint64_t from = runStart - G > kGapTail ? runStart - kGapTail : G;
  // The last frame may be one of a further audio track's, or be followed
  // by a data track's fixed-size samples.
  if (gapFramesAt_ != from || gapFramesEnd_ != runStart) {  // not judged before
    gapFrames_ = searchGap(from, runStart - from, &gapChainEnd_);
    gapFramesAt_ = from;
    gapFramesEnd_ = runStart;
  }
  return chainEndsAt(!gapFrames_.empty(), gapChainEnd_, from, runStart);
}

bool RepairFile::chainEndsAt(bool found, uint64_t chainEnd, uint64_t from, uint64_t runStart) const {
  if (!found && params_.otherAudioConfigs.empty()) return false;
  return chainEnd > from &&
         (chainEnd == runStart || (params_.sampleSkip != 0 && chainEnd + params_.sampleSkip == runStart));
}

void RepairFile::countChunk(std::vector<SampleToChunkEntery>& list, uint32_t& counter,
                            uint32_t samples) {
  ++counter;
  if (list.empty() || list.back().samplesPerChunk != samples)
    list.push_back(SampleToChunkEntery::initWithFirstChunk(counter, samples, 1));
}

uint64_t RepairFile::videoUnitWithin(uint64_t offset, uint64_t n) {
  const uint32_t size = params_.sizeBytesLength;
  if (!validator_ || size < 1 || size > 4) return n;
  const uint64_t S = reader_->size();
  // Behind PCM written in the reference's chunks, video starts again only
  // where a chunk ends.
  const uint64_t step = params_.pcmChunkBytes != 0 ? params_.pcmChunkBytes : 1;
  for (uint64_t q = 0; q < n && offset + q < S; q += step) {
    const uint8_t* w = reader_->window(offset + q, kProbeSize);
    uint64_t length = 0;
    for (uint32_t i = 0; i < size; ++i) length = (length << 8) | w[i];
    // No unit is empty or larger than the largest the scan takes.
    if (length == 0 || length + size > params_.largestUnit()) continue;
    auto unit = validator_(w, kProbeSize);
    if (!unit || unit->nalSize == 0) continue;
    const uint64_t room = S - offset - q;
    // A unit cut off by the end of the file; a whole one that starts a
    // picture of the reference's picture parameter set, or that has another
    // unit behind it (audio passes the validator now and then, so far or
    // twice in a row hardly ever).
    if (unit->nalSize > room) return q;
    if (isSlice(*unit, params_.h265) && startsPicture(*unit) && params_.ppsId >= 0 &&
        slicePps(*unit) == params_.ppsId)
      return q;
    const uint64_t next = offset + q + unit->nalSize;
    if (next < S && validator_(reader_->window(next, kProbeSize), kProbeSize)) return q;
  }
  return n;
}

uint64_t RepairFile::pcmRoom(uint32_t runSamples) const {
  if (params_.videoSampleSeconds <= 0 || params_.pcmFrameSeconds <= 0) return UINT64_MAX;
  // The audio of a gap belongs to the video around it: all that was found
  // so far and the run behind the gap, and within that no more than the
  // runs on both sides of the gap last. Audio beyond that (and the lead the
  // interleave allows) would put everything after it out of step with the
  // video: random bytes, zeros or video that failed the validator.
  const double lead = static_cast<double>(params_.pcmLeadFrames);
  const double framesPerSample = params_.videoSampleSeconds / params_.pcmFrameSeconds;
  const double allowed = static_cast<double>(videoSampleCount + runSamples) * framesPerSample + lead;
  const double taken = static_cast<double>(pcmFramesTaken_);
  const double neighbours =
      static_cast<double>(videoSampleCount - videoCountAtLastGap_ + runSamples) * framesPerSample + lead;
  const double room = std::min(allowed - taken, neighbours);
  // (UINT64_MAX is no bound at all.)
  return room > 0 ? std::min(vr::truncTo<uint64_t>(room), UINT64_MAX - 1) : 0;
}

void RepairFile::takeGap(uint64_t runStart, uint32_t runSamples, bool tail) {
  struct CountAtGap {
    RepairFile& f;
    ~CountAtGap() { f.videoCountAtLastGap_ = f.videoSampleCount; }
  } countAtGap{*this};
  const uint64_t G = gapStart();
  if (runStart < G) return;
  const uint64_t L = runStart - G;
  if (pcmGaps()) {
    // Described alike: the reference's own table cannot fit gaps that vary
    // in size. In 'sowt' files the bytes of the further tracks are left
    // out; a gap shorter than them holds no audio.
    const uint64_t skip = params_.audioCodec == 1003 ? params_.sampleSkip : 0;
    if (L < skip) return;
    uint64_t bytes = L - skip;
    const uint32_t frameBytes = params_.pcmFrameBytes ? params_.pcmFrameBytes : 4;
    const uint64_t room = pcmRoom(runSamples);
    // Within the room, in whole chunks of the reference's layout.
    if (room != UINT64_MAX) bytes = std::min(bytes, pcmReach(runSamples) - params_.pcmChunkBytes);
    // Audio the repair leaves out is passed over, and counted as taken so
    // that the bounds stay the same.
    if (params_.pcmLeftOut) {
      if (!tail) pcmFramesTaken_ += bytes / frameBytes;
      return;
    }
    if (tail) {
        // Without the rates nothing bounds the bytes behind the last run (a
        // preallocated file has gigabytes of zeros there): they are left
        // out. The media data ends where the file's next box (its movie
        // atom, an index) begins, and the audio where a video unit starts
        // that the scan did not take (the last pictures of a cut file, or
        // the part of a unit that the cut left).
      if (room == UINT64_MAX) return;
      const uint64_t box = boxWithin(*reader_, G, bytes);
      bytes = videoUnitWithin(G, box);
      // Zeros that run on to the end of the file are the rest of a zeroed
      // or preallocated file (a movie atom that was never written), not
      // the recording's sound.
      if (const uint64_t S = reader_->size(); bytes != 0 && reader_->firstNonZero(G + bytes, S) == S) {
        uint64_t z = G + bytes;
        while (z > G && reader_->window(z - 1, 1)[0] == 0) --z;
        bytes = z - G;
      }
    }
    // A gap that holds more than the audio the interleave can put there
    // holds something else as well: a damaged region (where the picture
    // kept whole in front of it ends), zeros, a picture that failed the
    // validator. Where the recorder writes each audio chunk in front of the
    // pictures of its time, the chunks right in front of the run behind it
    // are the run's own (and a damaged region that ends inside a picture
    // leaves them intact), so the room is taken there; otherwise the audio
    // behind the last picture is that picture's.
    const bool beforeRun = params_.pcmAudioFirst && !tail && room != UINT64_MAX && L - skip > pcmReach(runSamples);
    const uint64_t at = beforeRun ? runStart - skip - bytes : G;
    takePcm(at, bytes);
    return;
  }
  switch (params_.audioCodec) {
    case 1002: {  // AAC
      // These searches move the progress on as they go.
      struct Reporting {
        RepairFile& f;
        explicit Reporting(RepairFile& file) : f(file) { f.reportSearch_ = true; }
        ~Reporting() { f.reportSearch_ = false; }
      } reporting{*this};
      // The bytes before the first run are searched once, at the first gap
      // (the region never changes, and neither would the answer).
      if (!headSearched_ && audioSampleArray.empty() && videoSampleCount != 0) {
        headSearched_ = true;
        SampleList head = analyseAACInFileHandle(0, videoSampleArray.front()->sampleOffset);
        if (!head.empty()) {
          countChunk(audioStsc_, audioChunkCounter_, static_cast<uint32_t>(head.size()));
          sampleArray.insert(sampleArray.begin(), head);
          audioSampleArray.insert(audioSampleArray.end(), head.begin(), head.end());
        }
      }
      // Behind the last run: the frames that follow it one after the other,
      // up to the first position that is none (the movie atom, an index, the
      // cut).
      SampleList frames = tail ? analyseAACInFileHandle(G, L, true)
                          : gapFramesAt_ == G && gapFramesEnd_ == G + L && !gapFrames_.empty()
                              ? std::move(gapFrames_)
                              : searchGap(G, L, nullptr);
      gapFrames_.clear();
      gapFramesAt_ = gapFramesEnd_ = ~uint64_t{0};
      scanAudioAt_ = std::max(scanAudioAt_, G + L);
      sendScanProgress(scanWalkAt_, scanAudioAt_);
      if (!frames.empty()) {
        countChunk(audioStsc_, audioChunkCounter_, static_cast<uint32_t>(frames.size()));
        audioSampleArray.insert(audioSampleArray.end(), frames.begin(), frames.end());
        sampleArray.push_back(std::move(frames));
      }
      break;
    }
    default:
      break;
  }
}

void RepairFile::takePcm(uint64_t from, uint64_t bytes) {
  const uint32_t frameBytes = params_.pcmFrameBytes ? params_.pcmFrameBytes : 4;
  const uint64_t frames = std::min<uint64_t>(bytes / frameBytes, UINT32_MAX);
  // Only whole frames, and no chunk without one.
  if (frames == 0) return;
  pcmFramesTaken_ += frames;
  auto block = Sample::initWithSampleType(Sample::kPCM, from, frames * frameBytes, nullptr);
  countChunk(audioStsc_, audioChunkCounter_, static_cast<uint32_t>(frames));
  sampleArray.push_back({block});
  audioSampleArray.push_back(block);
}

void RepairFile::takeHead(uint64_t runStart, uint32_t runSamples) {
  // Recorders that write each audio chunk before its pictures start the
  // media data with audio. It is taken where the file's own boxes lead to
  // the start of its media data and that lies no further in front of the
  // first run than the audio its pictures can hold (a damaged start, or a
  // first run found far into the file, gives none).
  const uint64_t M = mediaDataStart(*reader_);
  if (M == 0 || runStart <= M || runStart - M > pcmReach(runSamples)) return;
  takePcm(M, runStart - M);
}

vr::AacSearchOptions RepairFile::aacSearchOptions() {
  vr::AacSearchOptions options;
  options.otherTracks = params_.otherAudioConfigs;
  options.dataTracks = params_.dataTracks;
  options.reached = [this](uint64_t at) {
    if (reportSearch_) sendScanProgress(scanWalkAt_, at);
  };
  options.keepGoing = [this] {
    if (stopflag()) return false;
    waitWhilePaused();
    return !stopflag();
  };
  return options;
}

SampleList RepairFile::analyseAACInFileHandle(uint64_t fromOffset, uint64_t ofSize, bool chainFromStart) {
  if (!reader_) return {};
  vr::AacSearchOptions options = aacSearchOptions();
  options.chainFromStart = chainFromStart;
  return vr::findAacFrames(*reader_, fromOffset, ofSize, params_.audioSpecificConfig, aacDecoders_.get(),
                           options);
}

std::shared_ptr<NALU> RepairFile::isNaluAtOffset(uint64_t offset) {
  if (!reader_ || !validator_) return nullptr;
  return unitAt(*reader_, validator_, params_, offset);
}

SampleList RepairFile::searchGap(uint64_t from, uint64_t size, uint64_t* chainEnd) {
  if (aacPool_) {
    SampleList frames;
    uint64_t end = from;
    const auto a = aacPool_->answer(
        from, size, frames, end,
        [this] {
          if (stopflag()) return false;
          waitWhilePaused();
          return !stopflag();
        },
        [this](uint64_t at) {
          if (reportSearch_) sendScanProgress(scanWalkAt_, at);
        });
    // (A stopped search gives no frames and leaves the chain's end alone.)
    if (a == vr::AacGapPool::Answer::kStopped) return {};
    if (a == vr::AacGapPool::Answer::kFound) {
      if (chainEnd && !stopflag()) *chainEnd = end;
      return frames;
    }
  }
  vr::AacSearchOptions options = aacSearchOptions();
  options.chainEnd = chainEnd;
  return vr::findAacFrames(*reader_, from, size, params_.audioSpecificConfig, aacDecoders_.get(), options);
}

template <class UnitAt, class Take>
uint64_t RepairFile::walkUnits(uint64_t offset, UnitAt&& unitAt, Take&& take) const {
  uint64_t at = offset;
  // The last slice taken and the bytes of its picture so far.
  std::shared_ptr<NALU> lastSlice;
  uint64_t pictureBytes = 0;
  for (std::shared_ptr<NALU> cur = unitAt(at); cur; cur = unitAt(at)) {
    if (cur->nalSize > params_.largestUnit()) break;
    if (!fitsStream(*cur, lastSlice.get(), pictureBytes)) break;
    const bool slice = isSlice(*cur, params_.h265);
    const bool newPicture = slice && lastSlice && startsPicture(*cur);
    if (!take(cur, at, newPicture)) break;
    at += cur->nalSize;
    if (slice) {
      if (newPicture) pictureBytes = 0;
      pictureBytes += cur->nalSize;
      lastSlice = cur;
    }
  }
  return at;
}

void RepairFile::scoutGaps(vr::BufferedReader& reader, vr::AacGapPool& pool) {
  // The scan's own walk, cut short: a run is the units that follow each
  // other and fit the stream, taken when it holds three units or starts a
  // picture of the reference's picture parameter set; the bytes between two
  // runs are a gap the scan will ask about (its last 4 KiB, and the whole
  // gap where it is longer).
  constexpr uint64_t kWholeGapGuess = uint64_t{1} << 20;
  const uint64_t S = reader.size();
  const uint32_t L = params_.validatorLengthSize;
  struct Run {
    uint64_t end = 0;
    uint32_t taken = 0;
    bool run = false;
  };
  const auto runAt = [&](uint64_t at) {
    Run r{at, 0, false};
    std::shared_ptr<NALU> firstSlice;
    r.end = walkUnits(
        at, [&](uint64_t q) { return unitAt(reader, validator_, params_, q); },
        [&](const std::shared_ptr<NALU>& unit, uint64_t, bool) {
          ++r.taken;
          if (!firstSlice && isSlice(*unit, params_.h265)) firstSlice = unit;
          return true;
        });
    r.run = r.taken >= 3 || (r.taken >= 1 && firstSlice && startsPicture(*firstSlice) &&
                             (params_.ppsId < 0 || slicePps(*firstSlice) == params_.ppsId));
    return r;
  };
  // Short runs of more bytes than this may be judged as larger (below).
  constexpr uint64_t kJudgedRun = uint64_t{64} << 10;
  uint64_t P = 0;
  uint64_t G = UINT64_MAX;  // the end of the last run; none yet
  uint64_t polled = 0;
  uint64_t lastRunBytes = 0;
  while (P < S) {
    if (uint64_t at = 0; pool.restartAt(at)) {
      P = G = at;
      continue;
    }
    if (P - polled >= 4096 || P < polled) {
      if (!pool.keepGoing()) return;
      polled = P;
    }
    if (const uint64_t q = pastZeros(reader, P, std::min(S, P + (uint64_t{1} << 20)), L); q != P) {
      P = q;
      continue;
    }
    // As in the scan: length fields that reach past the end of the file are
    // passed over in a tight loop, up to the next look at the flags.
    if (const uint64_t q = pastOverlongLengths(reader, P, std::min(S, std::max(P, polled) + 4096), L); q != P) {
      P = q;
      continue;
    }
    const Run r = runAt(P);
    // As in the scan, a short run that starts inside the length field of
    // another run is that length field read early (see continuesVideo);
    // taken, it would lead the walk into the middle of the picture.
    bool early = false;
    if (r.run && r.taken < 3 && params_.audioCodec == 1002)
      for (uint64_t d = 1; d <= params_.sizeBytesLength && !early; ++d) early = runAt(P + d).run;
    if (!r.run || early) {
      ++P;
      continue;
    }
    const uint64_t Q = r.end;
    if (G != UINT64_MAX && P > G) {
      // The scan asks about the tail of a longer gap only to judge a short
      // run in front of it (searched from inside a frame, it costs a
      // decode at many positions); a run it takes on its merits asks about
      // the whole gap.
      const uint64_t from = P - G > kGapTail ? P - kGapTail : G;
      if ((from == G || r.taken < 3) && !pool.guess(from, P - from)) return;
      if (from != G && P - G <= kWholeGapGuess && !pool.guess(G, P - G)) return;
      // A short run far larger than the run before it is most often audio
      // that passed for a unit: taken, it would hide the runs behind it
      // from the walk; one far smaller may lie inside the audio of the gap,
      // and the next gap would start at its end. The scan takes a short run
      // only where the gap in front ends in audio, and so does the scout
      // with such a run, with the answer of that search (kept for the scan).
      const uint64_t bytes = Q - P;
      if (r.taken < 3 && ((bytes > kJudgedRun && bytes > 4 * lastRunBytes) || 4 * bytes < lastRunBytes)) {
        uint64_t chainEnd = 0;
        bool found = false;
        if (pool.judge(from, P - from, chainEnd, found) && !chainEndsAt(found, chainEnd, from, P)) {
          ++P;
          continue;
        }
      }
    }
    pool.scoutRunEnd(Q);
    lastRunBytes = Q - P;
    P = G = Q;
  }
}

int32_t RepairFile::getNaluAtOffset(uint64_t offset, Chunk& run, uint32_t* nalCount,
                                    uint32_t* sampleCount) {
  walkRandomAccess_ = false;
  std::shared_ptr<NALU> prev;
  H265Grouping grouping;
  bool stopped = false;
  int32_t taken = 0;
  walkUnits(
      offset, [this](uint64_t at) { return isNaluAtOffset(at); },
      [&](const std::shared_ptr<NALU>& cur, uint64_t at, bool newPicture) {
        if (stopflag()) {
          stopped = true;
          return false;
        }
        waitWhilePaused();
        ++*nalCount;
        if (params_.h265)
          groupH265(cur, prev, at, run, sampleCount, grouping);
        else
          groupH264(cur, prev, at, run, sampleCount);
        ++taken;
        if (isRandomAccess(*cur, params_.h265)) walkRandomAccess_ = true;
        if (newPicture && (params_.maxFrameNum != 0 || params_.h265)) continuing_ = true;
        prev = cur;
        return true;
      });
  return stopped ? 0 : taken;
}

bool RepairFile::startsPicture(const NALU& nal) const {
  return nal.firstMBInSlice == (params_.h265 ? 1 : 0);
}

bool RepairFile::fitsStream(const NALU& cur, const NALU* lastSlice, uint64_t pictureBytes) const {
  // Bytes of other tracks pass the validator now and then; a unit is taken
  // only where it fits the stream the run holds so far.
  if (!isSlice(cur, params_.h265)) return true;
  if (params_.ppsId >= 0 && slicePps(cur) != params_.ppsId) return false;
  const bool starts = startsPicture(cur);
  if (params_.maxPictureSize != 0 &&
      (starts ? 0 : pictureBytes) + uint64_t(cur.nalSize) > params_.maxPictureSize)
    return false;
  if (params_.h265 || params_.maxFrameNum == 0 || !lastSlice) return true;
  // H.264: a further slice of the picture carries its frame_num and a later
  // first macroblock; a new picture starts at macroblock 0 with the same or
  // the next frame_num (an IDR picture restarts it).
  if (!starts) return cur.frameNum == lastSlice->frameNum && cur.firstMBInSlice > lastSlice->firstMBInSlice;
  return pictureFollows(cur, *lastSlice, params_);
}

void RepairFile::groupH264(const std::shared_ptr<NALU>& cur, const std::shared_ptr<NALU>& prev,
                           uint64_t offset, Chunk& run, uint32_t* sampleCount) {
  if (prev && !run.empty() && cur->NALType == prev->NALType && cur->sliceType == prev->sliceType &&
      cur->frameNum == prev->frameNum && cur->firstMBInSlice > prev->firstMBInSlice) {
    run.back()->sampleSize += cur->nalSize;
    return;
  }
  run.push_back(Sample::initWithSampleType(Sample::kH264, offset, cur->nalSize, cur));
  if (isCounted(*run.back())) ++*sampleCount;
}

void RepairFile::groupH265(const std::shared_ptr<NALU>& cur, const std::shared_ptr<NALU>& prev,
                           uint64_t offset, Chunk& run, uint32_t* sampleCount, H265Grouping& at) {
  const bool slice = named(cur, "Slice");
  // A key picture's sample holds the parameter sets in front of it and the
  // SEI behind them (an encoder's settings, a camera's metadata), as the
  // recorder wrote it.
  const bool prefixSei = named(cur, "SEI") && cur->NALType == 39;
  // A suffix SEI (a picture's hash) belongs to the picture in front of it.
  const bool suffixSei = named(cur, "SEI") && cur->NALType == 40;
  if (!slice) at.inPicture = false;
  bool merge = false;
  if (prev && !run.empty()) {
    merge = (at.inPicture && slice && cur->firstMBInSlice == 0 && cur->NALType == prev->NALType) ||
            (named(prev, "Slice") && named(cur, "Unspecified")) ||
            (at.openedByParameterSets && (slice || isParameterSet(cur) || prefixSei)) ||
            (at.holdsPicture && suffixSei);
  }
  if (merge) {
    run.back()->sampleSize += cur->nalSize;
    // The first slice segment of a picture behind its parameter sets starts
    // the picture as well: its dependent segments belong to the same sample.
    if (slice) {
      at.openedByParameterSets = false;
      at.holdsPicture = true;
      if (cur->firstMBInSlice == 1) at.inPicture = true;
    }
    return;
  }
  run.push_back(Sample::initWithSampleType(Sample::kH265, offset, cur->nalSize, cur));
  at.openedByParameterSets = isParameterSet(cur);
  at.holdsPicture = slice;
  if (isCounted(*run.back())) ++*sampleCount;
  if (slice && cur->firstMBInSlice == 1) at.inPicture = true;
}

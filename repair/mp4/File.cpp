/*
 * Walks a reference recording in windows of 65535 bytes to find its top-level atoms, then answers
 * questions about the movie found there. parseFileAtPath tests a header at each offset, jumps over
 * the atoms it accepts and hands the movie atom to setMoov, which also refreshes the cached sample
 * entries and codec codes. The queries read moov_ or those caches, so they give their empty values
 * until a movie is set. referenceParameterSetFault judges the cached video entry, and RepairFile
 * refuses the reference when it returns a text.
 */
#include "repair/mp4/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "media/ByteOrder.h"
#include "repair/io/FileIo.h"
#include "media/atoms/AtomCreationRequest.h"
#include "media/atoms/MovieCodes.h"
#include "media/codec/AVCDecoderConfigurationRecord.h"
#include "media/codec/HVCDecoderConfigurationRecord.h"
#include "media/codec/ParameterSetRange.h"
#include "media/codec/SPS.h"

using vr::be::fourcc;

namespace {

// Reads up to `n` bytes at `offset`; the count actually read. A read that
// fails is said in `*problem` (the first one only).
uint64_t readAt(int fd, uint64_t offset, uint8_t* out, uint64_t n, std::string* problem = nullptr) {
  int error = 0;
  const uint64_t got = vr::preadFully(fd, offset, out, static_cast<size_t>(n), &error);
  // The range starts at the first byte that was not read: 200 of 500 bytes got at offset 1000 give
  // "bytes 1200 to 1500". A text already in `*problem` stays, so callers can pass the same string
  // for many reads.
  if (error != 0 && problem && problem->empty())
    *problem = "bytes " + std::to_string(offset + got) + " to " + std::to_string(offset + n) + ": " +
               std::strerror(error);
  return got;
}

// An atom of `z` bytes at absolute offset `a` lies inside a file of `s` bytes
// (no wrap-around whatever the values).
bool fitsInFile(uint64_t a, uint64_t z, uint64_t s) { return a <= s && z <= s - a; }

// A movie fragment box larger than this is not read for its durations (its
// sample tables would be millions of entries).
constexpr uint64_t kLargestFragmentHeader = uint64_t{16} << 20;

}  // namespace

std::shared_ptr<File> File::initWithFileType(uint64_t type, const std::string& path) {
  auto f = std::make_shared<File>();
  f->fileType = type;
  f->filePath = path;
  return f;
}

bool File::validMoovInnerTagInBytes(const uint8_t* bytes) {
  auto known = [](uint32_t code) {
    return code == fourcc("mvhd") || code == fourcc("uuid") || code == fourcc("free") ||
           code == fourcc("udta") || code == fourcc("trak");
  };
  // A child's type lies 4 bytes into the child, so it is at 8 + 4 = 12 behind a 32-bit header and
  // at 16 + 4 = 20 behind a 64-bit one. The locator tries each offset, and this test keeps the
  // four letters "moov" inside other data from passing as a movie atom by themselves.
  return known(vr::be::read32(bytes + 12)) || known(vr::be::read32(bytes + 20));
}

std::shared_ptr<File> File::parseFileAtPath(const std::string& path) {
  auto file = initWithFileType(kReferenceFile, path);
  struct stat st {};
  // A missing path, a folder and an empty file all count as size 0: nothing is opened, the loop is
  // skipped and the File comes back without a movie.
  const uint64_t S = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)
                         ? static_cast<uint64_t>(st.st_size)
                         : 0;
  const int fd = S ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC) : -1;

  const uint64_t N = (S + kWindowLength - 1) / kWindowLength;
  // The division comes first, so the result is a multiple of 90: 250 windows give 2 * 90 = 180.
  // Below 100 windows it is 0, which the jump's N >= 101 condition keeps from being used.
  const uint64_t J = (N / 100) * 90;
  // One hundredth of the file, the measure for free atoms. In a file of 1000000 bytes it is 10000:
  // a free atom of 49999 bytes is skipped, one of 50000 is searched inside byte by byte.
  const uint64_t D = S / 100;
  uint64_t i = 0;
  uint64_t F = 0;
  uint64_t L = kWindowLength;
  bool mdatAccepted = false;
  uint64_t moofOffset = 0, moofSize = 0;
  std::vector<uint8_t> window(kWindowLength);

  while (N != 0) {
    // Ten windows without a media data atom: go on near the end of a large file, where a movie
    // atom may stand. The window counter moves along with the offset, so the limit of N windows
    // still holds, and as J is at least 90 the jump happens once.
    if (i == 10 && !mdatAccepted && N >= 101) {
      F = L * J;
      i = J;
    }
    const uint64_t W = S - F > L ? kWindowLength : S - F;
    const uint64_t got = readAt(fd, F, window.data(), W, &file->readProblem_);
    // Behind a short read the window still holds the previous window's bytes; zeroed, they cannot
    // be taken for atoms.
    std::fill(window.begin() + static_cast<std::ptrdiff_t>(got), window.end(), 0);

    uint64_t m = 0;
    // Stopping 24 bytes before the end keeps the reads at offsets up to 23 inside the window.
    while (W > 24 && m < W - 24) {
      const uint8_t* p = window.data() + m;
      const uint32_t code = vr::be::read32(p + 4);
      const uint64_t Z = vr::be::read32(p);
      const uint64_t A = F + m;
      uint64_t next = m + 1;
      if (code == fourcc("ftyp")) {
        if (Z != 0 && fitsInFile(A, Z, S) && Z <= kWindowLength) {
          std::vector<uint8_t> bytes(Z);
          const uint64_t n = readAt(fd, A, bytes.data(), Z);
          file->ftyp = Ftyp::initFtypWithBytes(bytes.data(), n);
          next = m + Z;
        }
      } else if (code == fourcc("free")) {
        // Files under 100 bytes have no whole hundredths: a free atom that
        // fits is skipped there.
        if (Z != 0 && fitsInFile(A, Z, S) && (D == 0 || Z / D < 5)) next = m + Z;
      } else if (code == fourcc("moov")) {
        // The 64-bit form (size field 1) carries its size at offset 8.
        const bool large = Z == 1;
        const uint64_t size = large ? vr::be::read64(p + 8) : Z;
        const uint64_t header = large ? 16 : 8;
        // `size >= header` must come before the subtraction, which would wrap otherwise. The upper
        // limit lets the rewritten atom's size fit its 32-bit field: a 64-bit atom of 1016 bytes
        // becomes one of 1008.
        if (validMoovInnerTagInBytes(p) && size >= header && fitsInFile(A, size, S) &&
            size - header <= UINT32_MAX - 8) {
          // The movie atom is parsed in its 32-bit form: the children move
          // up behind an 8-byte header.
          std::vector<uint8_t> bytes(static_cast<size_t>(size - header + 8));
          vr::be::write32(bytes.data(), static_cast<uint32_t>(bytes.size()));
          vr::be::write32(bytes.data() + 4, fourcc("moov"));
          std::string problem;
          const uint64_t n = readAt(fd, A + header, bytes.data() + 8, size - header, &problem);
          if (!problem.empty() && file->readProblem_.empty()) file->readProblem_ = problem + " (in its movie atom)";
          // A movie atom read only in part is not parsed. Setting none also drops a movie found
          // earlier in the walk.
          file->setMoov(n == size - header
                            ? Moov::initMOOVWithData(bytes, bytes.size())
                            : nullptr);
          next = m + size;
        }
      } else if (code == fourcc("moof")) {
        // A movie fragment: the first one names the sample durations of a
        // movie atom without samples. Nothing of a movie lies inside it.
        if (Z >= 16 && fitsInFile(A, Z, S)) {
          // Size 0 means that no fragment was found yet, so later ones do not replace the first.
          if (moofSize == 0) {
            moofOffset = A;
            moofSize = Z;
          }
          next = m + Z;
        }
      } else if (code == fourcc("mdat")) {
        auto md = Mdat::initMdatWithBytes(p, 16, A);
        if (md && fitsInFile(A, md->size, S)) {
          file->mdat = md;
          mdatAccepted = true;
          // May lie far beyond the window; F then lands right behind the atom and the media data
          // is never read.
          next = m + md->size;
        }
      }
      m = next;
    }
    if (W <= 24) m = 0;
    // Without a jump m ends at W - 24, so the next window repeats the last 24 bytes and a header
    // across the border is seen whole.
    F += m;
    L = W;
    ++i;
    // S < 20 is tested first because S - 20 would wrap for smaller files.
    if (i >= N || S < 20 || F >= S - 20) break;
    // A window that could not advance would be read again unchanged.
    if (m == 0) break;
  }
  // Done after the walk because the durations need the movie's trexDurations, whichever of the two
  // atoms comes first.
  if (file->moov_ && moofSize != 0 && moofSize <= kLargestFragmentHeader) {
    std::vector<uint8_t> bytes(static_cast<size_t>(moofSize));
    if (readAt(fd, moofOffset, bytes.data(), moofSize) == moofSize)
      file->moov_->takeSampleDurations(
          vr::fragmentSampleDurations(bytes.data(), bytes.size(), file->moov_->trexDurations));
  }
  if (fd >= 0) ::close(fd);
  return file;
}

void File::setMoov(std::shared_ptr<Moov> m) {
  // The three calls below read moov_, so it has to be assigned before them.
  moov_ = std::move(m);
  loadDecoders();
  getVideoCoderFormat();
  getAudioCoderFormat();
}

void File::loadDecoders() {
  videoDecoder = moov_ ? moov_->getTrackDecoderWith(vr::kTrackTypeVideo) : vr::SampleEntry{};
  audioDecoder = moov_ ? moov_->getTrackDecoderWith(vr::kTrackTypeAudio) : vr::SampleEntry{};
}
void File::getVideoCoderFormat() { videoCodec = moov_ ? moov_->getVideoCodecFormat() : 0; }
void File::getAudioCoderFormat() { audioCodec = moov_ ? moov_->getAudioCodecFormat() : 0; }

double File::videoFPS() const { return moov_ ? moov_->videoTrackFPS() : 0; }
double File::audioFPS() const { return moov_ ? moov_->audioTrackFPS() : 0; }
uint32_t File::videoTrackTimeScale() const { return moov_ ? moov_->videoTrackTimeScale() : 0; }
uint32_t File::audioTrackTimeScale() const { return moov_ ? moov_->audioTrackTimeScale() : 0; }
int32_t File::AVCOneNaluSizeLength() const { return moov_ ? moov_->getAVCOneNALUSizeLength() : 0; }
vr::SPSRef File::SPS() const { return moov_ ? moov_->SPS() : vr::SPSRef{}; }
vr::PPSRef File::PPS() const { return moov_ ? moov_->PPS() : vr::PPSRef{}; }
std::shared_ptr<VPS_265> File::VPS() const { return moov_ ? moov_->VPS() : nullptr; }
std::span<const uint8_t> File::decoderSpecificInfo() const {
  return moov_ ? moov_->decodeSpecificInfo() : std::span<const uint8_t>{};
}
namespace {

// forbidden_zero_bit 0 and the unit type an H.264 set must have.
bool h264Header(const std::vector<uint8_t>& unit, uint8_t nalType) {
  // 0x67 passes for type 7 and 0x68 for type 8; the two bits between, nal_ref_idc, are not judged.
  return !unit.empty() && (unit[0] & 0x80) == 0 && (unit[0] & 0x1F) == nalType;
}

// The picture size the entry states against the one the SPS codes: the
// entry gives the cropped size or the whole macroblocks, give or take one.
bool sizeAgrees(uint32_t entry, uint32_t cropped, uint32_t coded) {
  // For 1080 cropped and 1088 coded lines, 1064 to 1104 is accepted. An entry of 0 states no size
  // and agrees with anything. The sums are 64-bit so that a huge value cannot wrap into the range.
  return entry == 0 || (uint64_t{entry} + 16 >= cropped && entry <= uint64_t{coded} + 16);
}

// Returns the first fault found, or an empty text. The null checks lead, as everything below
// dereferences both sets, and the SPS is judged before the PPS that is checked against it.
std::string avcFault(const AVCDecoderConfigurationRecord& r, const VideoSampleDescriptionEntery& entry) {
  if (!r.sps) return "no sequence parameter set";
  if (!r.pps) return "no picture parameter set";
  if (!h264Header(r.sequenceParameterSetNALUnit, 7)) return "sequence parameter set NAL unit header";
  if (!h264Header(r.pictureParameterSetNALUnit, 8)) return "picture parameter set NAL unit header";
  if (r.sps->profile_idc != r.AVCProfileIndication)
    return "profile_idc " + std::to_string(r.sps->profile_idc) + " against the record's " +
           std::to_string(r.AVCProfileIndication);
  if (auto f = vr::h264SpsFault(*r.sps); !f.empty()) return f;
  if (auto f = vr::h264PpsFault(*r.pps, *r.sps); !f.empty()) return f;
  const auto& spsUnit = r.sequenceParameterSetNALUnit;
  const auto& ppsUnit = r.pictureParameterSetNALUnit;
  if (auto f = vr::h264SpsSyntaxFault(spsUnit.data(), spsUnit.size()); !f.empty()) return f;
  // The number of scaling lists a PPS can carry depends on the chroma format, which only the SPS
  // holds.
  if (auto f = vr::h264PpsSyntaxFault(ppsUnit.data(), ppsUnit.size(), r.sps->chroma_format_idc); !f.empty())
    return f;
  // The picture size is judged only where the parse reached it faithfully.
  if (r.sps->seq_scaling_matrix_present_flag == 1 || r.sps->pic_order_cnt_type == 1) return {};
  uint32_t cw = 0, ch = 0, w = 0, h = 0;
  if (!vr::h264PictureSize(*r.sps, cw, ch, w, h)) return "picture size";
  if (!sizeAgrees(entry.width, cw, w) || !sizeAgrees(entry.height, ch, h))
    return "coded picture " + std::to_string(cw) + "x" + std::to_string(ch) + " against the sample entry's " +
           std::to_string(entry.width) + "x" + std::to_string(entry.height);
  return {};
}

// VPS, SPS, PPS in this order: each set is judged with the help of the one before it.
std::string hvcFault(const HVCDecoderConfigurationRecord& r) {
  if (!r.vps) return "no video parameter set";
  if (!r.sps) return "no sequence parameter set";
  if (!r.pps) return "no picture parameter set";
  if (auto f = vr::h265VpsFault(*r.vps); !f.empty()) return f;
  if (auto f = vr::h265SpsFault(*r.sps, r.vps.get()); !f.empty()) return f;
  return vr::h265PpsFault(*r.pps, *r.sps);
}

}  // namespace

std::string File::referenceParameterSetFault() const {
  // get_if gives null when the variant holds another kind of entry, and the pointer inside may be
  // null as well; both count as no description.
  const auto* entry = std::get_if<std::shared_ptr<VideoSampleDescriptionEntery>>(&videoDecoder);
  if (!entry || !*entry) return "no video sample description";
  const auto& e = **entry;
  if (videoCodec == vr::kVideoCodecH264) {
    const auto* avc = std::get_if<std::shared_ptr<AVCDecoderConfigurationRecord>>(&e.decoder);
    return avc && *avc ? avcFault(**avc, e) : "no avcC record";
  }
  if (videoCodec == vr::kVideoCodecH265) {
    const auto* hvc = std::get_if<std::shared_ptr<HVCDecoderConfigurationRecord>>(&e.decoder);
    return hvc && *hvc ? hvcFault(**hvc) : "no hvcC record";
  }
  return "no H.264 or H.265 video track";
}

uint64_t File::numberOfTracks() const { return moov_ ? moov_->tracks.size() : 0; }
uint32_t File::getSampleSkip() const { return moov_ ? moov_->getSampleSkip() : 0; }
uint32_t File::pcmBytesPerFrame() const {
  auto entry = std::get_if<std::shared_ptr<AudioSampleDescriptionEntery>>(&audioDecoder);
  return entry && *entry ? (*entry)->bytesPerPcmFrame() : 0;
}

std::string File::durationOfFile() const {
  if (!moov_) return {};
  const uint64_t timescale = moov_->mvhd ? moov_->mvhd->timescale : 0;
  // A movie without a time scale has no length in seconds.
  const uint64_t s = timescale ? moov_->duration() / timescale : 0;
  char text[64];
  // Whole seconds, the fraction dropped: a duration of 2199000 at time scale 600 is 3665 seconds,
  // "1:1:5".
  std::snprintf(text, sizeof text, "%llu:%llu:%llu", static_cast<unsigned long long>(s / 3600),
                static_cast<unsigned long long>((s % 3600) / 60),
                static_cast<unsigned long long>(s % 60));
  return text;
}

std::shared_ptr<Moov> File::createMoovHeaderWithVideoRequest(const AtomCreationRequest& video,
                                                             const AtomCreationRequest& audio) const {
  return moov_ ? moov_->createMoovWithVideoRequest(video, audio) : nullptr;
}

bool File::writeToFileHandle(int fd) const { return moov_ && moov_->writeToFileHandle(fd); }

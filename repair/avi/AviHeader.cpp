#include "repair/avi/RepairFileAvi.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "media/ByteOrder.h"
#include "media/Log.h"
#include "repair/io/FileIo.h"
#include "repair/RepairTexts.h"
#include "repair/avi/AviCodes.h"

using vr::avi::isCode;

namespace {

bool allZero(const std::vector<uint8_t>& v) {
  return std::all_of(v.begin(), v.end(), [](uint8_t b) { return b == 0; });
}

// A four-character code as its characters when all four are printable,
// otherwise its little-endian value in hex ("0x00000001"): attribute texts
// and log lines never carry raw bytes.
std::string codeText(const std::vector<uint8_t>& bytes) {
  if (bytes.size() == 4 &&
      std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b >= 0x20 && b < 0x7F; }))
    return std::string(bytes.begin(), bytes.end());
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", unsigned(bytes.size() >= 4 ? vr::le::read32(bytes.data()) : 0));
  return hex;
}

}  // namespace

// ---------------------------------------------------------------------------
// Header analysis

void RepairFileAvi::analyseHeaderCode(vr::AviReader& file, uint64_t x, const uint8_t* code) {
  // The pieces are those of the first video and the first audio stream: a
  // further stream's header (a second audio track) leaves them as they are,
  // since its chunks are not taken.
  if ((isCode(code, "vids") && videocodecfound && videostrfcodecfound) ||
      (isCode(code, "auds") && audiocodecfound && audiostrfcodecfound)) {
    vr::log("AVI header: the stream header at " + std::to_string(x) +
            " is a further stream's; its chunks are left out");
    return;
  }
  auto piece = [&](uint64_t off, size_t n) {
    std::vector<uint8_t> v(n);
    file.readAt(x + off, v.data(), n);
    return v;
  };
  // The stream format follows its size field; it holds at most the bytes the
  // file still has, and its recorded size is what was read.
  auto strf = [&](uint64_t& size, std::vector<uint8_t>& data, bool& tooLarge) {
    const std::vector<uint8_t> field = piece(60, 4);
    const uint64_t declared = fourByteRead(field.data());
    const uint64_t start = x + 64;
    const uint64_t n = start < file.size() ? std::min(declared, file.size() - start) : 0;
    // A format that big cannot be part of a repaired file below 4 GiB: it is
    // not read, and the writer fails the job.
    tooLarge = n + 436 >= kOutputLimit;
    data.assign(tooLarge ? 0 : size_t(n), 0);
    data.resize(file.readAt(start, data.data(), data.size()));
    size = data.size();
  };

  if (isCode(code, "vids")) {
    vidsMet_ = true;
    videocodec = piece(4, 4);
    const std::string text = codeText(videocodec);
    sendAttribute(vr::kAttrVideo, text);
    videocodecfound = !allZero(videocodec);
    if (videocodecfound) vr::log("Video codec =" + text);
    videoscaleratedata = piece(20, 8);
    videoscaledata = piece(28, 4);
    videoSuggestedBuffer_ = fourByteRead(piece(36, 4).data());
    videostrhsamplesizedata = piece(44, 4);
    strf(videostrfsize, videostrfdata, videostrfTooLarge_);
    videostrfcodecdata = piece(80, 4);
    videostrfcodecfound = !allZero(videostrfcodecdata);
  } else if (isCode(code, "auds")) {
    audsMet_ = true;
    audiocodec = piece(4, 4);
    const std::string text = codeText(audiocodec);
    sendAttribute(vr::kAttrAudio, text);
    audiocodecfound = true;
    vr::log("Audio codec =" + text);
    audioscaleratedata = piece(20, 8);
    audioscaledata = piece(28, 4);
    audioSuggestedBuffer_ = fourByteRead(piece(36, 4).data());
    audiostrhsamplesizedata = piece(44, 4);
    strf(audiostrfsize, audiostrfdata, audiostrfTooLarge_);
    audiostrfcodecdata = piece(80, 4);
    audiostrfcodecfound = !allZero(audiostrfcodecdata);
  } else if (isCode(code, "avih")) {
    avihMet_ = true;
    avihdata1 = piece(4, 20);
    avihscaleratedatafound = avihdata1[0] != 0 || avihdata1[1] != 0;
    if (!avihscaleratedatafound) vr::log("NOT FOUND");
    avihdata2 = piece(28, 36);
  }
}

// The first bytes of the header analysis that could not be read, in the
// system's words; empty when all of them were read.
std::string RepairFileAvi::headerReadProblem(vr::AviReader& file, uint64_t headSize) const {
  for (const auto& [from, to] : unreadable_.ranges()) {
    if (from >= headSize) break;
    uint8_t byte;
    int error = 0;
    vr::preadFully(file.fd(), from, &byte, 1, &error);
    return "the header could not be read (bytes " + std::to_string(from) + " to " + std::to_string(to) + "): " +
           (error != 0 ? std::strerror(error) : "the file is shorter than when it was opened");
  }
  return {};
}

// Which test of the header analysis failed, for error 107.
std::string RepairFileAvi::headerProblem(uint64_t z, const std::vector<uint8_t>& head) const {
  if (z == 0) return "the file is empty";
  if (z <= kMinRepairableSize)
    return "the file holds " + std::to_string(z) + " bytes; a file to repair holds more than " +
           std::to_string(kMinRepairableSize);
  std::vector<std::string> found;
  if (!isCode(head.data(), "RIFF") || !isCode(head.data() + 8, "AVI "))
    found.push_back("no 'RIFF'/'AVI ' form at its start");
  if (!avihMet_)
    found.push_back("no main header ('avih') in the first 50 KiB");
  else if (!avihscaleratedatafound)
    found.push_back("the main header ('avih') has a size field whose low bytes are 0");
  if (!vidsMet_) {
    found.push_back("no video stream header ('vids') in the first 50 KiB");
  } else {
    if (!videocodecfound) found.push_back("the video stream header names no codec (fccHandler 0)");
    if (!videostrfcodecfound) found.push_back("the video stream format names no codec (biCompression 0)");
  }
  // Without an audio stream header the video is repaired alone; a header
  // that is there must be whole.
  if (audsMet_ && !audiostrfcodecfound)
    found.push_back("the audio stream format is 0 in its bytes 16 to 19");
  std::string out;
  for (const auto& f : found) out += (out.empty() ? "" : "; ") + f;
  return out;
}

// The floor that AAC confirmation sets: one decode of every AAC frame of a
// recording, alone. Input is an ADTS stream (ffmpeg -i IN -c:a copy -f adts);
// the ADTS headers are stripped and the raw frames decoded with a decoder
// initialised from the two-byte AudioSpecificConfig and set to float output,
// as the repair does.
//   aac_decode_floor FILE.aac   ->  "frames N seconds S"

#include <neaacdec.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: aac_decode_floor FILE.aac\n");
    return 64;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  struct Frame {
    size_t offset, size;
  };
  std::vector<Frame> frames;
  uint8_t asc[2] = {0, 0};
  for (size_t pos = 0; pos + 7 <= data.size();) {
    const uint8_t* h = &data[pos];
    if (h[0] != 0xFF || (h[1] & 0xF0) != 0xF0) return 65;
    size_t headerLen = (h[1] & 1) ? 7 : 9;
    size_t len = ((h[3] & 3u) << 11) | (size_t(h[4]) << 3) | (h[5] >> 5);
    if (len < headerLen || pos + len > data.size()) break;
    if (frames.empty()) {
      unsigned objectType = (h[2] >> 6) + 1, srIndex = (h[2] >> 2) & 0xF;
      unsigned channels = ((h[2] & 1u) << 2) | (h[3] >> 6);
      asc[0] = uint8_t((objectType << 3) | (srIndex >> 1));
      asc[1] = uint8_t(((srIndex & 1) << 7) | (channels << 3));
    }
    frames.push_back({pos + headerLen, len - headerLen});
    pos += len;
  }
  NeAACDecHandle dec = NeAACDecOpen();
  // Float output, as the repair's search decodes.
  if (NeAACDecConfigurationPtr config = NeAACDecGetCurrentConfiguration(dec)) {
    config->outputFormat = FAAD_FMT_FLOAT;
    NeAACDecSetConfiguration(dec, config);
  }
  unsigned long rate = 0;
  unsigned char channels = 0;
  if (NeAACDecInit2(dec, asc, 2, &rate, &channels) < 0) {
    NeAACDecClose(dec);
    return 66;
  }
  auto start = std::chrono::steady_clock::now();
  size_t ok = 0;
  for (const Frame& f : frames) {
    NeAACDecFrameInfo info{};
    NeAACDecDecode(dec, &info, &data[f.offset], static_cast<unsigned long>(f.size));
    ok += info.error == 0;
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  NeAACDecClose(dec);
  std::printf("frames %zu decoded %zu seconds %.3f\n", frames.size(), ok, secs);
  return 0;
}

// The floor that AAC confirmation sets: one decode of every AAC frame of a
// recording, alone. Input is an ADTS stream (ffmpeg -i IN -c:a copy -f adts);
// the ADTS headers are stripped and the raw frames decoded with a decoder
// initialised from the two-byte AudioSpecificConfig and set to float output,
// as the repair does.
//   aac_decode_floor FILE.aac [THREADS]
//     ->  "frames N decoded N threads T cpu C seconds S"
// With THREADS the frames are dealt out two at a time in turn to that many
// threads, each with a decoder of its own, as the gap search workers are
// dealt the gaps of a recording that interleaves about two audio frames with
// each picture: C, the processor time of all of them, against C of one thread
// is what running the same decodes side by side costs on this machine.

#include <neaacdec.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

namespace {

struct Frame {
  size_t offset, size;
};

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: aac_decode_floor FILE.aac [THREADS]\n");
    return 64;
  }
  const long threads = argc == 3 ? std::strtol(argv[2], nullptr, 10) : 1;
  if (threads < 1 || threads > 256) {
    std::fprintf(stderr, "aac_decode_floor: THREADS must be 1 to 256\n");
    return 64;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
  std::atomic<size_t> ok{0};
  std::atomic<bool> failed{false};
  std::vector<double> cpu(static_cast<size_t>(threads), 0.0);
  const auto decodeShare = [&](size_t k) {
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
      failed = true;
      return;
    }
    const double start = threadCpuSeconds();
    size_t decoded = 0;
    const size_t step = 2 * static_cast<size_t>(threads);
    for (size_t first = 2 * k; first < frames.size(); first += step) {
      for (size_t i = first; i < first + 2 && i < frames.size(); ++i) {
        NeAACDecFrameInfo info{};
        NeAACDecDecode(dec, &info, &data[frames[i].offset], static_cast<unsigned long>(frames[i].size));
        decoded += info.error == 0;
      }
    }
    cpu[k] = threadCpuSeconds() - start;
    ok += decoded;
    NeAACDecClose(dec);
  };
  auto start = std::chrono::steady_clock::now();
  if (threads == 1) {
    decodeShare(0);
  } else {
    std::vector<std::thread> pool;
    for (long k = 0; k < threads; ++k) pool.emplace_back(decodeShare, static_cast<size_t>(k));
    for (auto& t : pool) t.join();
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (failed) return 66;
  double total = 0;
  for (double c : cpu) total += c;
  std::printf("frames %zu decoded %zu threads %ld cpu %.3f seconds %.3f\n", frames.size(), ok.load(), threads, total,
              secs);
  return 0;
}

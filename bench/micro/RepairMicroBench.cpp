// The costs that the repair's speed is made of, each alone:
//   build/bench/micro_bench [--benchmark_filter=...]
// VR_BENCH_AAC names an ADTS stream (bench/run.sh leaves one per MP4 case in
// its cache, e.g. build/bench-cache/mp4_256m.aac); without it the AAC
// benchmarks are skipped.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <neaacdec.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "repair/mp4/AacFrameSearch.h"
#include "repair/io/BufferedReader.h"
#include "repair/io/OutputWriter.h"

namespace {

std::string scratch(const std::string& name) {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/vr-micro-" + std::to_string(::getpid()) + "-" + name;
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Raw AAC frames of the ADTS stream named by VR_BENCH_AAC, back to back, and
// the two-byte AudioSpecificConfig that describes them.
struct RawAac {
  std::vector<uint8_t> bytes;
  size_t frames = 0;
  uint8_t config[2] = {0, 0};
};

const RawAac* rawAac() {
  static const RawAac* loaded = [] () -> const RawAac* {
    const char* path = std::getenv("VR_BENCH_AAC");
    if (!path) return nullptr;
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto* raw = new RawAac;
    for (size_t pos = 0; pos + 7 <= data.size();) {
      const uint8_t* h = &data[pos];
      if (h[0] != 0xFF || (h[1] & 0xF0) != 0xF0) break;
      const size_t header = (h[1] & 1) ? 7 : 9;
      const size_t len = ((h[3] & 3u) << 11) | (size_t(h[4]) << 3) | (h[5] >> 5);
      if (len < header || pos + len > data.size()) break;
      if (raw->frames == 0) {
        const unsigned objectType = (h[2] >> 6) + 1, rate = (h[2] >> 2) & 0xF;
        const unsigned channels = ((h[2] & 1u) << 2) | (h[3] >> 6);
        raw->config[0] = uint8_t((objectType << 3) | (rate >> 1));
        raw->config[1] = uint8_t(((rate & 1) << 7) | (channels << 3));
      }
      raw->bytes.insert(raw->bytes.end(), h + header, h + len);
      ++raw->frames;
      pos += len;
    }
    return raw->frames ? raw : nullptr;
  }();
  return loaded;
}

// The search over a gap of back-to-back frames: one decode per frame, the
// floor of AAC confirmation. Reported per frame.
void BM_AacSearchBackToBackFrames(benchmark::State& state) {
  const RawAac* aac = rawAac();
  if (!aac) return state.SkipWithError("VR_BENCH_AAC not set or not ADTS");
  const size_t frames = std::min<size_t>(aac->frames, 400);
  size_t size = 0;
  {
    // The first `frames` frames: find where they end by searching once.
    const std::string path = scratch("aac-all");
    writeFile(path, aac->bytes);
    vr::BufferedReader reader;
    reader.open(path);
    auto found = vr::findAacFrames(reader, 0, aac->bytes.size(), aac->config);
    ::unlink(path.c_str());
    if (found.size() < frames) return state.SkipWithError("the stream does not search back to back");
    size = found[frames - 1]->sampleOffset + found[frames - 1]->sampleSize;
  }
  const std::string path = scratch("aac-gap");
  writeFile(path, std::vector<uint8_t>(aac->bytes.begin(), aac->bytes.begin() + long(size)));
  vr::BufferedReader reader;
  reader.open(path);
  for (auto _ : state) benchmark::DoNotOptimize(vr::findAacFrames(reader, 0, size, aac->config));
  ::unlink(path.c_str());
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(frames));
}
BENCHMARK(BM_AacSearchBackToBackFrames)->Unit(benchmark::kMillisecond);

// The fixed cost of every search: a decoder of its own, opened and set up.
void BM_AacDecoderOpenAndInit(benchmark::State& state) {
  const uint8_t config[2] = {0x12, 0x10};  // AAC-LC, 44.1 kHz, stereo
  for (auto _ : state) {
    NeAACDecHandle h = NeAACDecOpen();
    unsigned long rate = 0;
    unsigned char channels = 0;
    uint8_t bytes[2] = {config[0], config[1]};
    benchmark::DoNotOptimize(NeAACDecInit2(h, bytes, 2, &rate, &channels));
    NeAACDecClose(h);
  }
}
BENCHMARK(BM_AacDecoderOpenAndInit)->Unit(benchmark::kMicrosecond);

// Random bytes searched position by position: the cost of a gap that holds
// no audio, per byte.
void BM_AacSearchRandomBytes(benchmark::State& state) {
  std::vector<uint8_t> random(64 << 10);
  std::mt19937 gen(5);
  for (auto& b : random) b = uint8_t(gen());
  const std::string path = scratch("aac-random");
  writeFile(path, random);
  vr::BufferedReader reader;
  reader.open(path);
  const uint8_t config[2] = {0x12, 0x10};
  for (auto _ : state) benchmark::DoNotOptimize(vr::findAacFrames(reader, 0, random.size(), config));
  ::unlink(path.c_str());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(random.size()));
}
BENCHMARK(BM_AacSearchRandomBytes)->Unit(benchmark::kMillisecond);

// The scan's access pattern: a window at every offset of a gap, at the
// default block size and at a large one.
void BM_ReaderWindowEveryOffset(benchmark::State& state) {
  const size_t size = 32u << 20;
  const std::string path = scratch("reader");
  writeFile(path, std::vector<uint8_t>(size, 0x5A));
  vr::BufferedReader reader(size_t(state.range(0)));
  reader.open(path);
  for (auto _ : state) {
    unsigned sum = 0;
    for (uint64_t p = 0; p < size; ++p) sum += reader.window(p, 50)[0];
    benchmark::DoNotOptimize(sum);
  }
  ::unlink(path.c_str());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
BENCHMARK(BM_ReaderWindowEveryOffset)->Arg(16 << 10)->Arg(8 << 20)->Unit(benchmark::kMillisecond);

// The writer: samples of a chunk that follow each other in the damaged file,
// appended one by one (joined into extents and copied by the kernel).
void BM_WriterSampleExtents(benchmark::State& state) {
  const size_t size = 128u << 20;
  const std::string in = scratch("writer-in"), out = scratch("writer-out");
  writeFile(in, std::vector<uint8_t>(size, 0x33));
  const int src = ::open(in.c_str(), O_RDONLY);
  for (auto _ : state) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    vr::OutputWriter w(fd);
    for (uint64_t at = 0; at < size; at += uint64_t(state.range(0)))
      w.appendFrom(src, at, std::min<uint64_t>(uint64_t(state.range(0)), size - at));
    benchmark::DoNotOptimize(w.flush());
    ::close(fd);
  }
  ::close(src);
  ::unlink(in.c_str());
  ::unlink(out.c_str());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
BENCHMARK(BM_WriterSampleExtents)->Arg(400)->Arg(120 << 10)->Unit(benchmark::kMillisecond);

}  // namespace

// A stand-in for libFuzzer where no clang is at hand: runs the target over the
// corpus directories, then over random mutations of the corpus until the time
// is up. Understands the libFuzzer flags the CTest entries pass
// (-max_total_time, -max_len, -runs, -seed, -artifact_prefix); others are
// ignored. A crash ends the process through the sanitizers, after the input
// has been written to the artifact prefix.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "FuzzTarget.h"

extern "C" void __sanitizer_set_death_callback(void (*callback)(void));

namespace {

std::vector<uint8_t> gCurrent;
std::string gArtifactPrefix = "./";

void saveCurrent() {
  const std::string path = gArtifactPrefix + "crash-standalone";
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(gCurrent.data()), std::streamsize(gCurrent.size()));
  std::fprintf(stderr, "standalone driver: input written to %s\n", path.c_str());
}

void run(const std::vector<uint8_t>& input) {
  gCurrent = input;
  // The target sees a buffer of exactly the input's size.
  auto copy = std::make_unique<uint8_t[]>(input.size() ? input.size() : 1);
  if (!input.empty()) std::copy(input.begin(), input.end(), copy.get());
  LLVMFuzzerTestOneInput(copy.get(), input.size());
}

std::vector<uint8_t> mutate(std::vector<uint8_t> v, const std::vector<std::vector<uint8_t>>& corpus,
                            std::mt19937_64& rng, size_t maxLen) {
  const int steps = 1 + int(rng() % 4);
  for (int s = 0; s < steps; ++s) {
    switch (rng() % 7) {
      case 0:  // flip a bit
        if (!v.empty()) v[rng() % v.size()] ^= uint8_t(1u << (rng() % 8));
        break;
      case 1:  // set a byte, often to a boundary value
        if (!v.empty()) {
          static const uint8_t special[] = {0x00, 0x01, 0x03, 0x7F, 0x80, 0xFE, 0xFF};
          v[rng() % v.size()] = (rng() & 1) ? special[rng() % 7] : uint8_t(rng());
        }
        break;
      case 2:  // insert bytes
        v.insert(v.begin() + long(v.empty() ? 0 : rng() % (v.size() + 1)), 1 + rng() % 8,
                 uint8_t(rng()));
        break;
      case 3:  // erase bytes
        if (!v.empty()) {
          const size_t at = rng() % v.size();
          v.erase(v.begin() + long(at), v.begin() + long(std::min(v.size(), at + 1 + rng() % 8)));
        }
        break;
      case 4:  // truncate
        if (!v.empty()) v.resize(rng() % v.size());
        break;
      case 5:  // overwrite a 32-bit field with a boundary value
        if (v.size() >= 4) {
          static const uint32_t values[] = {0, 1, 7, 8, 0x7FFFFFFF, 0x80000000, 0xFFFFFFF8,
                                            0xFFFFFFFF};
          const size_t at = rng() % (v.size() - 3);
          const uint32_t x = values[rng() % 8];
          for (int i = 0; i < 4; ++i) v[at + size_t(i)] = uint8_t(x >> (24 - 8 * i));
        }
        break;
      default:  // splice in part of another input
        if (!corpus.empty()) {
          const auto& o = corpus[rng() % corpus.size()];
          if (!o.empty()) {
            const size_t from = rng() % o.size();
            const size_t len = 1 + rng() % (o.size() - from);
            const size_t at = v.empty() ? 0 : rng() % v.size();
            v.insert(v.begin() + long(at), o.begin() + long(from), o.begin() + long(from + len));
          }
        }
        break;
    }
  }
  if (v.size() > maxLen) v.resize(maxLen);
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  double maxSeconds = 10;
  size_t maxLen = 4096;
  long long runs = -1;
  uint64_t seed = std::random_device{}();
  std::vector<std::string> dirs;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char* flag) -> const char* {
      const std::string f = std::string("-") + flag + "=";
      return a.rfind(f, 0) == 0 ? argv[i] + f.size() : nullptr;
    };
    if (const char* v = value("max_total_time")) maxSeconds = std::atof(v);
    else if (const char* v = value("max_len")) maxLen = size_t(std::atoll(v));
    else if (const char* v = value("runs")) runs = std::atoll(v);
    else if (const char* v = value("seed")) seed = uint64_t(std::atoll(v));
    else if (const char* v = value("artifact_prefix")) gArtifactPrefix = v;
    else if (a.rfind("-", 0) != 0) dirs.push_back(a);
  }
  __sanitizer_set_death_callback(saveCurrent);

  std::vector<std::vector<uint8_t>> corpus;
  for (const auto& d : dirs) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(d, ec)) {
      if (!e.is_regular_file()) continue;
      std::ifstream f(e.path(), std::ios::binary);
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
      if (bytes.size() > maxLen) bytes.resize(maxLen);
      corpus.push_back(std::move(bytes));
    }
  }
  for (const auto& c : corpus) run(c);
  run({});

  std::mt19937_64 rng(seed);
  const auto end = std::chrono::steady_clock::now() +
                   std::chrono::milliseconds(static_cast<long long>(maxSeconds * 1000));
  long long executed = 0;
  while ((runs < 0 || executed < runs) && std::chrono::steady_clock::now() < end) {
    std::vector<uint8_t> base;
    if (!corpus.empty()) base = corpus[rng() % corpus.size()];
    run(mutate(std::move(base), corpus, rng, maxLen));
    ++executed;
  }
  std::printf("standalone driver: %zu corpus inputs, %lld mutations, seed %llu, no finding\n",
              corpus.size(), executed, static_cast<unsigned long long>(seed));
  return 0;
}

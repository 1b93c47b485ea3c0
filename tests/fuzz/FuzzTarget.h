#pragma once
// Shared by the fuzz targets: the entry point and the rule that a single
// input slower than a bound (10 ms, or VR_FUZZ_SLOW_MS milliseconds) is a
// finding.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace vr::fuzz {

inline std::chrono::microseconds slowInputBound() {
  static const std::chrono::microseconds bound = [] {
    const char* v = std::getenv("VR_FUZZ_SLOW_MS");
    const long ms = v ? std::strtol(v, nullptr, 10) : 0;
    return std::chrono::microseconds(ms > 0 ? ms * 1000 : 10000);
  }();
  return bound;
}

// Runs `body` on the input; when it takes longer than the bound it is run twice
// more (a busy machine can stall any single run) and, slow every time, the
// process aborts so that the fuzzer keeps the input as a finding.
template <class Body>
void runTimed(const uint8_t* data, size_t size, Body body) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const auto start = std::chrono::steady_clock::now();
    body(data, size);
    const auto spent = std::chrono::steady_clock::now() - start;
    if (spent <= slowInputBound()) return;
  }
  std::fprintf(stderr, "fuzz: input of %zu bytes took longer than %lld ms three times\n", size,
               static_cast<long long>(slowInputBound().count() / 1000));
  std::abort();
}

// A heap copy of exactly `size` bytes, so that the address sanitizer reports
// any read past the bytes a parser was handed.
inline std::unique_ptr<uint8_t[]> exactCopy(const uint8_t* data, size_t size) {
  auto copy = std::make_unique<uint8_t[]>(size ? size : 1);
  if (size) std::memcpy(copy.get(), data, size);
  return copy;
}

}  // namespace vr::fuzz

// Seed corpora of the fuzz targets, cut from the generated fixtures:
//   fuzz_seeds FIXTURE_DIR OUT_DIR
// writes OUT_DIR/{validator,avcc,hvcc,moov}/ (and empties OUT_DIR/work/*, the
// directories the fuzzers add their own inputs to). Without fixtures the seed
// directories stay empty and the fuzzers start from nothing.
// The engine targets' seeds (OUT_DIR/{mp4_engine,avi_engine}/) are recipes,
// not cut from the fixtures: each of the full length, with every mutation
// record in use, so that the fuzzer works on many mutations of a file from
// its first run instead of growing its inputs a few bytes at a time.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Recipe.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t be32(const Bytes& b, uint64_t at) {
  return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) |
         b[at + 3];
}

Bytes readFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), {});
}

int gCount = 0;
void writeSeed(const fs::path& dir, const Bytes& b) {
  std::ofstream out(dir / ("seed-" + std::to_string(gCount++)), std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// Top-level box of the type: offset and size, or size 0.
std::pair<uint64_t, uint64_t> topLevel(const Bytes& f, const char* type) {
  uint64_t p = 0;
  while (p + 8 <= f.size()) {
    uint64_t size = be32(f, p);
    uint64_t header = 8;
    if (size == 1 && p + 16 <= f.size()) {
      size = (uint64_t(be32(f, p + 8)) << 32) | be32(f, p + 12);
      header = 16;
    } else if (size == 0) {
      size = f.size() - p;
    }
    if (size < header) break;
    if (std::equal(type, type + 4, f.begin() + long(p + 4)))
      return {p, std::min<uint64_t>(size, f.size() - p)};
    p += size;
  }
  return {0, 0};
}

// A box found by byte search of its type (boxes inside sample descriptions).
Bytes findBox(const Bytes& f, const char* type) {
  for (uint64_t i = 4; i + 4 <= f.size(); ++i) {
    if (std::equal(type, type + 4, f.begin() + long(i))) {
      const uint64_t size = be32(f, i - 4);
      if (size >= 8 && i - 4 + size <= f.size())
        return Bytes(f.begin() + long(i - 4), f.begin() + long(i - 4 + size));
    }
  }
  return {};
}

// One selector byte (codec and prefix size, see fuzz_validator.cpp), then the
// 50 bytes at the offset.
Bytes windowSeed(const Bytes& f, uint64_t at, bool h265) {
  Bytes s{uint8_t(h265 ? 1 : (3 << 1))};
  for (uint64_t i = 0; i < 50; ++i) s.push_back(at + i < f.size() ? f[at + i] : 0);
  return s;
}

void validatorSeeds(const Bytes& f, bool h265, const fs::path& dir) {
  const auto [mdat, size] = topLevel(f, "mdat");
  if (size < 16) return;
  // The units from the start of the media data while the prefixes look
  // sound (the first samples; audio breaks the walk in interleaved files).
  uint64_t p = mdat + 8, end = mdat + size;
  int units = 0;
  while (p + 5 <= end && units < 120) {
    const uint64_t length = be32(f, p);
    if (length == 0 || p + 4 + length > end) break;
    writeSeed(dir, windowSeed(f, p, h265));
    p += 4 + length;
    ++units;
  }
  // And some offsets that start no unit.
  for (uint64_t q = mdat + 8 + 7; q + 50 <= end && q < mdat + 8 + 200000; q += 4099)
    writeSeed(dir, windowSeed(f, q, h265));
}

// Full-length engine recipes (Recipe.h, EngineFuzz.h) for each selector
// byte with its slice: 64 bit flips spread over the slice; 64 mild
// mutations of every kind but the cut (bytes set, bits flipped, short runs
// zeroed or scrambled, a few bytes lost or inserted, size fields); the same
// with the end cut off at three quarters.
struct Slice {
  uint8_t selector;
  uint32_t length;  // in units of 64 bytes
};

void engineSeeds(const fs::path& dir, const std::vector<Slice>& slices) {
  using vr::fuzz::kMaxMutations;
  for (const Slice& slice : slices) {
    for (int flavour = 0; flavour < 3; ++flavour) {
      Bytes r{slice.selector, 0, 0, 0, uint8_t(slice.length >> 16), uint8_t(slice.length >> 8),
              uint8_t(slice.length)};
      for (size_t i = 0; i < kMaxMutations; ++i) {
        // Positions spread over the slice, in 1/64ths with an offset per record.
        const uint32_t pos = uint32_t((i << 18) + (i * 40503u & 0x3FFFF)) & 0xFFFFFF;
        static constexpr uint8_t kMild[] = {1, 0, 6, 2, 1, 3, 4, 5};
        uint8_t op = flavour == 0 ? 1 : kMild[i % 8];
        uint8_t val = uint8_t(i * 37 % 8);  // short runs: at most 256 bytes
        if (op == 6) val = uint8_t(i);      // every field value, both byte orders
        if (flavour == 2 && i == kMaxMutations - 1) op = 7;
        const uint32_t at = flavour == 2 && op == 7 ? 0xC00000u : pos;
        r.insert(r.end(), {uint8_t(at >> 16), uint8_t(at >> 8), uint8_t(at), op, val});
      }
      writeSeed(dir, r);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fuzz_seeds FIXTURE_DIR OUT_DIR\n");
    return 2;
  }
  const fs::path fixtures = argv[1], out = argv[2];
  for (const char* t : {"validator", "avcc", "hvcc", "moov"}) {
    fs::remove_all(out / t);
    fs::create_directories(out / t);
    fs::remove_all(out / "work" / t);
    fs::create_directories(out / "work" / t);
  }
  std::vector<Slice> mp4, avi;
  for (uint8_t kind = 0; kind < 5; ++kind) {
    mp4.push_back({kind, uint32_t(vr::fuzz::kMp4Slice / 64)});
    mp4.push_back({uint8_t(kind | 8), uint32_t(vr::fuzz::kMp4SelfSlice / 64)});
  }
  for (uint8_t recording = 0; recording < 2; ++recording)
    avi.push_back({recording, uint32_t(vr::fuzz::kAviSlice / 64)});
  for (const auto& [t, slices] : {std::pair{"mp4_engine", mp4}, std::pair{"avi_engine", avi}}) {
    fs::remove_all(out / t);
    fs::create_directories(out / t);
    engineSeeds(out / t, slices);
  }

  std::error_code ec;
  for (const auto& e : fs::directory_iterator(fixtures, ec)) {
    const std::string name = e.path().filename().string();
    const bool ref = name.find("_ref.") != std::string::npos;
    const bool longFile = name.find("_long.") != std::string::npos;
    const bool mp4Family = name.find(".avi") == std::string::npos;
    if (!mp4Family || (!ref && !longFile)) continue;
    const Bytes f = readFile(e.path());
    const bool h265 = name.rfind("h265", 0) == 0;
    if (ref) {
      if (auto b = findBox(f, "avcC"); !b.empty()) writeSeed(out / "avcc", b);
      if (auto b = findBox(f, "hvcC"); !b.empty()) writeSeed(out / "hvcc", b);
      if (auto [at, size] = topLevel(f, "moov"); size > 0)
        writeSeed(out / "moov", Bytes(f.begin() + long(at), f.begin() + long(at + size)));
    }
    if (longFile) validatorSeeds(f, h265, out / "validator");
  }
  std::printf("fuzz_seeds: %d seeds written to %s\n", gCount, out.c_str());
  return 0;
}

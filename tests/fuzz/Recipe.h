#pragma once
// The shape of an engine fuzz input (a recipe of damage, see EngineFuzz.h):
// a selector byte, the slice (bytes 1-6), then one 5-byte record per
// mutation. Inputs longer than kRecipeSize carry nothing more.

#include <cstddef>
#include <cstdint>

namespace vr::fuzz {

constexpr size_t kRecipeHead = 7;
constexpr size_t kRecordSize = 5;
constexpr size_t kMaxMutations = 64;
constexpr size_t kRecipeSize = kRecipeHead + kRecordSize * kMaxMutations;

// The longest slices of the recordings. The MP4/MOV ones stay small so that
// each run is short; a file that is its own reference must hold its movie
// atom, so it may be longer. The AVI engine repairs only files over 512 KiB.
constexpr uint64_t kMp4Slice = 96 << 10;
constexpr uint64_t kMp4SelfSlice = 512 << 10;
constexpr uint64_t kAviSlice = 1 << 20;

}  // namespace vr::fuzz

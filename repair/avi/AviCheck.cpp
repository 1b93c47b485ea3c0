/*
 * Accepts a file when one of twelve four-byte codes starts at any byte position within its first
 * ten blocks, and keeps in db whether that code was 00db.
 */
#include "repair/avi/RepairFileAvi.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "repair/avi/AviCodes.h"

using vr::avi::kBlock;

namespace {

constexpr int kValidityBlocks = 10;

}  // namespace

// ---------------------------------------------------------------------------
// Validity check

bool RepairFileAvi::fileValidityCheckAtPath(const std::string& path) {
  // Reset first, so a rejected file does not keep the result of an earlier check.
  db = false;
  vr::AviReader file(1);
  if (!file.open(path) || file.size() < kBlock) return false;
  static constexpr const char* kCodes[] = {"00db", "00dc", "00wb", "AVI ", "LIST", "RIFF",
                                           "avih", "hdrl", "indx", "movi", "strl", "strh"};
  std::vector<uint8_t> block(kBlock);
  for (int i = 0; i < kValidityBlocks; ++i) {
    file.readAt(uint64_t(i) * kBlock, block.data(), block.size());
    // Each block is judged alone: a code across a block boundary is not seen.
    for (size_t j = 0; j + 4 <= kBlock; ++j) {
      for (const char* code : kCodes) {
        if (std::memcmp(block.data() + j, code, 4) == 0) {
          // The first match in file order ends the search, so codes further on cannot change db.
          db = std::strcmp(code, "00db") == 0;
          return true;
        }
      }
    }
  }
  return false;
}

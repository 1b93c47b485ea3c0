#pragma once
// Inline byte fixtures for the atom tests, written field by field so that a
// test reads like the layout table it checks.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "media/ByteOrder.h"

namespace vr::test {

class Bytes {
 public:
  Bytes& u8(uint8_t v) { b_.push_back(v); return *this; }
  Bytes& u16(uint16_t v) { return u8(uint8_t(v >> 8)).u8(uint8_t(v)); }
  Bytes& u32(uint32_t v) { return u16(uint16_t(v >> 16)).u16(uint16_t(v)); }
  Bytes& u64(uint64_t v) { return u32(uint32_t(v >> 32)).u32(uint32_t(v)); }
  Bytes& tag(const char (&s)[5]) { for (int i = 0; i < 4; ++i) u8(uint8_t(s[i])); return *this; }
  Bytes& raw(std::initializer_list<uint8_t> v) { b_.insert(b_.end(), v); return *this; }
  Bytes& raw(const std::vector<uint8_t>& v) { b_.insert(b_.end(), v.begin(), v.end()); return *this; }
  Bytes& str(const std::string& s) { b_.insert(b_.end(), s.begin(), s.end()); return *this; }
  Bytes& zeros(size_t n) { b_.insert(b_.end(), n, 0); return *this; }
  // Writes the current length into the first four bytes (the atom's size).
  Bytes& sized() { return patch32(0, uint32_t(b_.size())); }
  Bytes& patch32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b_[at + i] = uint8_t(v >> (24 - 8 * i));
    return *this;
  }
  const std::vector<uint8_t>& v() const { return b_; }
  std::vector<uint8_t> first(size_t n) const { return {b_.begin(), b_.begin() + long(n)}; }
  operator const std::vector<uint8_t>&() const { return b_; }

 private:
  std::vector<uint8_t> b_;
};

}  // namespace vr::test

/*
 * Converts between integers and byte sequences one byte at a time with shifts, so neither the
 * host's byte order nor the pointer's alignment matters. The plain reads and the in-place writes
 * leave bounds to the caller, while the At reads test the field against a length and then call the
 * plain ones. The put functions append to a vector instead, growing it as needed.
 */
#pragma once
// Big-endian (atoms, descriptors) and little-endian (AVI) integer access.
// Every multi-byte field of the formats goes through these helpers.

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace vr::be {

inline uint16_t read16(const uint8_t* p) {
  // The shift promotes to int, hence the cast back; bytes 0x12 0x34 give 0x1234.
  return static_cast<uint16_t>((uint16_t(p[0]) << 8) | p[1]);
}
inline uint32_t read24(const uint8_t* p) {
  return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
}
inline uint32_t read32(const uint8_t* p) {
  // Each byte is widened before its shift, so a first byte of 0x80 or more cannot land in the sign
  // bit of an int.
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline uint64_t read64(const uint8_t* p) {
  return (uint64_t(read32(p)) << 32) | read32(p + 4);
}

// Bounded reads: a field that does not lie wholly inside [0, size) keeps 0.
inline uint8_t read8At(const uint8_t* p, uint64_t size, uint64_t off) {
  return off < size ? p[off] : 0;
}
inline uint16_t read16At(const uint8_t* p, uint64_t size, uint64_t off) {
  // Testing off first keeps size - off from wrapping, where off + 2 could. With size 10, offset 8
  // reads the last two bytes and offset 9 gives 0.
  return (off <= size && size - off >= 2) ? read16(p + off) : 0;
}
inline uint32_t read24At(const uint8_t* p, uint64_t size, uint64_t off) {
  return (off <= size && size - off >= 3) ? read24(p + off) : 0;
}
inline uint32_t read32At(const uint8_t* p, uint64_t size, uint64_t off) {
  return (off <= size && size - off >= 4) ? read32(p + off) : 0;
}
inline uint64_t read64At(const uint8_t* p, uint64_t size, uint64_t off) {
  return (off <= size && size - off >= 8) ? read64(p + off) : 0;
}

inline void put8(std::vector<uint8_t>& out, uint8_t v) { out.push_back(v); }
inline void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}
inline void put24(std::vector<uint8_t>& out, uint32_t v) {
  // The top 8 bits of v are dropped: 0x01020304 appends 02 03 04.
  out.push_back(uint8_t(v >> 16));
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}
inline void put32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v >> 24));
  out.push_back(uint8_t(v >> 16));
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}
inline void put64(std::vector<uint8_t>& out, uint64_t v) {
  put32(out, uint32_t(v >> 32));
  put32(out, uint32_t(v));
}
inline void putBytes(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
  // The span must not point into out itself, since a vector cannot insert a range of its own
  // elements.
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Overwrites four bytes that must already exist, as when a size word is patched once the length is
// known.
inline void write32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
inline void write64(uint8_t* p, uint64_t v) {
  write32(p, uint32_t(v >> 32));
  write32(p + 4, uint32_t(v));
}

// A four-character code as the number whose big-endian bytes are its characters.
constexpr uint32_t fourcc(const char (&s)[5]) {
  // Going through uint8_t stops a negative char from sign-extending over the other bytes; "mvhd"
  // gives 0x6D766864.
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
         (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

}  // namespace vr::be

namespace vr::le {

inline uint16_t read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (uint16_t(p[1]) << 8)); }
inline uint32_t read32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t read64(const uint8_t* p) { return uint64_t(read32(p)) | (uint64_t(read32(p + 4)) << 32); }
inline void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
inline void put32(std::vector<uint8_t>& out, uint32_t v) {
  // The lowest byte goes first: 0x11223344 appends 44 33 22 11.
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
inline void put64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
inline void write32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace vr::le

#pragma once
// A small most-significant-bit-first writer for building H.265 units in tests:
// u(n), ue(v) and se(v) exactly as clause 9.2 codes them. The units it makes
// carry no emulation-prevention bytes unless a test adds them by hand.

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace vr::test {

class H265BitWriter {
 public:
  // Starts a unit with its two-byte NAL unit header (layer 0, temporal id 1).
  static H265BitWriter unit(uint32_t nalType) {
    H265BitWriter w;
    w.u(0, 1);
    w.u(nalType, 6);
    w.u(0, 6);
    w.u(1, 3);
    return w;
  }

  H265BitWriter& u(uint64_t value, unsigned n) {
    for (unsigned i = n; i-- > 0;) bit(unsigned((value >> i) & 1));
    return *this;
  }
  H265BitWriter& flag(bool b) { return u(b ? 1 : 0, 1); }
  // Code numbers up to 2^32 - 1 (which needs 32 leading zero bits).
  H265BitWriter& ue(uint64_t codeNum) {
    const uint64_t v = codeNum + 1;
    unsigned len = 0;
    while ((v >> (len + 1)) != 0) ++len;
    u(0, len);
    return u(v, len + 1);
  }
  H265BitWriter& se(int64_t value) {
    return ue(value > 0 ? uint64_t(2 * value - 1) : uint64_t(-2 * value));
  }
  H265BitWriter& bytes(std::initializer_list<uint8_t> list) {
    for (uint8_t b : list) u(b, 8);
    return *this;
  }
  // rbsp_trailing_bits(): a stop bit and zero bits up to the byte boundary.
  H265BitWriter& trailing() {
    bit(1);
    while (bitPos_ != 0) bit(0);
    return *this;
  }
  // Pads with the given byte value (after the trailing bits), so that a
  // parse that reads further than the syntax meets known bits.
  H265BitWriter& pad(uint8_t value, size_t count) {
    while (bitPos_ != 0) bit(0);
    data_.insert(data_.end(), count, value);
    return *this;
  }

  size_t bitCount() const { return data_.size() * 8 - (bitPos_ ? 8 - bitPos_ : 0); }
  std::vector<uint8_t> data() const { return data_; }

 private:
  void bit(unsigned b) {
    if (bitPos_ == 0) data_.push_back(0);
    if (b) data_.back() = uint8_t(data_.back() | (0x80u >> bitPos_));
    bitPos_ = (bitPos_ + 1) & 7;
  }

  std::vector<uint8_t> data_;
  unsigned bitPos_ = 0;
};

}  // namespace vr::test

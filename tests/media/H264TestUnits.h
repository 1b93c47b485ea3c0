#pragma once
// H.264 test material: a most-significant-bit-first writer and a High-profile
// 1920x1080 sequence parameter set with its picture parameter set.

#include <cstdint>
#include <vector>

namespace vr::test {

class H264BitWriter {
 public:
  H264BitWriter& u(uint64_t value, unsigned n) {
    for (unsigned i = n; i-- > 0;) bit(unsigned((value >> i) & 1));
    return *this;
  }
  H264BitWriter& ue(uint64_t codeNum) {
    const uint64_t v = codeNum + 1;
    unsigned len = 0;
    while ((v >> (len + 1)) != 0) ++len;
    u(0, len);
    return u(v, len + 1);
  }
  H264BitWriter& se(int64_t value) {
    return ue(value > 0 ? uint64_t(2 * value - 1) : uint64_t(-2 * value));
  }
  // Zero bits to the byte boundary, then `count` bytes of `value`.
  H264BitWriter& pad(uint8_t value, size_t count) {
    while (bitPos_ != 0) bit(0);
    data_.insert(data_.end(), count, value);
    return *this;
  }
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

// High profile, 1920x1080, level 4.0.
inline const std::vector<uint8_t> kExampleSPS{0x67, 0x64, 0x00, 0x28, 0xAC, 0xD9,
                                              0x40, 0x78, 0x02, 0x27, 0xE5, 0xC0};
inline const std::vector<uint8_t> kExamplePPS{0x68, 0xEB, 0xEC, 0xB2, 0x2C};

}  // namespace vr::test

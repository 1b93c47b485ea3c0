#pragma once
// Bounded big-endian reads over the bytes of one atom (see Atom.h).

#include <cstdint>
#include <optional>
#include <span>

#include "media/ByteOrder.h"

namespace vr {

// A view of the bytes handed to an atom's parse. Every read names the field's
// offset from the atom's first byte (as the layout tables do) and yields 0
// when the field does not lie wholly inside the view, so a short atom simply
// leaves its later fields at 0. All bound arithmetic is 64-bit and cannot
// wrap, whatever the offsets or sizes read from the file.
class AtomReader {
 public:
  // A null pointer is an empty view.
  AtomReader(const uint8_t* bytes, uint64_t length)
      : bytes_(bytes), length_(bytes ? length : 0) {}
  explicit AtomReader(std::span<const uint8_t> bytes)
      : AtomReader(bytes.data(), bytes.size()) {}

  const uint8_t* data() const { return bytes_; }
  uint64_t length() const { return length_; }
  bool empty() const { return length_ == 0; }

  // True when [offset, offset + count) lies wholly inside the view.
  bool contains(uint64_t offset, uint64_t count) const {
    return offset <= length_ && count <= length_ - offset;
  }

  uint8_t u8(uint64_t offset) const { return be::read8At(bytes_, length_, offset); }
  uint16_t u16(uint64_t offset) const { return be::read16At(bytes_, length_, offset); }
  uint32_t u24(uint64_t offset) const { return be::read24At(bytes_, length_, offset); }
  uint32_t u32(uint64_t offset) const { return be::read32At(bytes_, length_, offset); }
  uint64_t u64(uint64_t offset) const { return be::read64At(bytes_, length_, offset); }

  // The count bytes at offset, or nothing when they are not wholly inside.
  std::optional<std::span<const uint8_t>> slice(uint64_t offset, uint64_t count) const {
    if (!contains(offset, count)) return std::nullopt;
    return std::span<const uint8_t>(bytes_ + offset, static_cast<size_t>(count));
  }

  // The child atom at offset, taken by the size word at that offset: its bytes
  // when the whole child lies inside this view, else nothing ("a child that
  // is not wholly inside its parent is not taken"). A size below 8 is handed
  // on as it stands; the child's own reads stay inside it.
  std::optional<std::span<const uint8_t>> childAt(uint64_t offset) const {
    if (!contains(offset, 4)) return std::nullopt;
    return slice(offset, u32(offset));
  }

  // How many of `declared` fixed-size entries starting at `start` lie wholly
  // inside the view. Tables read exactly this many entries and may reserve
  // this many slots: a count from the file never sizes an allocation alone.
  uint64_t wholeEntries(uint64_t start, uint64_t entrySize, uint64_t declared) const {
    if (entrySize == 0 || start > length_) return 0;
    uint64_t room = (length_ - start) / entrySize;
    return declared < room ? declared : room;
  }

 private:
  const uint8_t* bytes_;
  uint64_t length_;
};

}  // namespace vr

#pragma once
// Serialisation of an atom or a table entry (see Atom.h).

#include <cstdint>
#include <span>
#include <vector>

#include "media/ByteOrder.h"

namespace vr {

// Appends fields big-endian in layout order. An atom writer starts with the
// 8-byte header (size placeholder, type) and its finish() puts the number of
// bytes actually written into the size word, so a written atom can never
// disagree with its own size field. An entry writer has no header.
class AtomWriter {
 public:
  // An atom of the given four-character code.
  explicit AtomWriter(uint32_t type) : isAtom_(true) {
    be::put32(out_, 0);
    be::put32(out_, type);
  }
  // Fields only, for a table entry.
  static AtomWriter entry() { return AtomWriter(); }

  AtomWriter& u8(uint8_t v) { be::put8(out_, v); return *this; }
  AtomWriter& u16(uint16_t v) { be::put16(out_, v); return *this; }
  AtomWriter& u24(uint32_t v) { be::put24(out_, v); return *this; }
  AtomWriter& u32(uint32_t v) { be::put32(out_, v); return *this; }
  AtomWriter& u64(uint64_t v) { be::put64(out_, v); return *this; }
  // A child's cached serialisation, an entry's bytes, or raw data.
  AtomWriter& bytes(std::span<const uint8_t> b) { be::putBytes(out_, b); return *this; }

  uint64_t written() const { return out_.size(); }

  // The finished bytes; the writer is spent afterwards. The atoms built here
  // stay far below 4 GiB; the 64-bit size form is only ever needed for
  // 'mdat', which the writer of the repair engine emits itself.
  std::vector<uint8_t> finish() {
    if (isAtom_) be::write32(out_.data(), static_cast<uint32_t>(out_.size()));
    return std::move(out_);
  }

 private:
  AtomWriter() : isAtom_(false) {}
  bool isAtom_;
  std::vector<uint8_t> out_;
};

}  // namespace vr

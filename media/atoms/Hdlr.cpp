/*
 * Reads a handler atom with its counted name, or builds one and serialises it at once. The parse
 * accepts the name only when it is valid UTF-8, and the other fields stay usable without it. The
 * serialiser lets the name count decide between a single byte and a name field of exactly that
 * length.
 */
#include "media/atoms/Hdlr.h"

#include "media/atoms/Atom.h"

namespace {

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool isValidUtf8(const uint8_t* p, size_t n) {
  size_t i = 0;
  while (i < n) {
    uint8_t c = p[i];
    size_t extra = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The sequence needs `extra` bytes after its lead byte: a lead of 0xE2 with only 2 bytes left,
    // itself included, fails here before anything past the end is read.
    if (n - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      uint8_t cc = p[i + k];
      if ((cc & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
      cp = (cp << 6) | (cc & 0x3F);
    }
    // The smallest code point for each sequence length, indexed by `extra`. C0 80 decodes to 0,
    // which is below 0x80, so it is refused as overlong.
    static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace

std::shared_ptr<Hdlr> Hdlr::initHDLRWithBytes(const uint8_t* bytes, uint64_t size) {
  auto atom = std::make_shared<Hdlr>();
  atom->readBytes(bytes, size);
  return atom;
}

void Hdlr::readBytes(const uint8_t* bytes, uint64_t length) {
  vr::AtomReader r(bytes, length);
  size = r.u32(0);
  type = r.u32(4);
  version_Flag = r.u32(8);
  componentType = r.u32(12);
  componentSubtype = r.u32(16);
  componentManufacturer = r.u32(20);
  componentFlags = r.u32(24);
  componentFlagsMask = r.u32(28);
  if (r.length() < 33) return;
  nameStringSize = r.u8(32);
  if (nameStringSize != 0) {
    auto name = r.slice(33, nameStringSize);
    // The count stays set although there is no name.
    if (!name) return;
    // The name ends at its first zero byte, so padding inside the counted field is left out.
    size_t n = 0;
    while (n < name->size() && (*name)[n] != 0) ++n;
    if (isValidUtf8(name->data(), n)) handlerName = std::string(reinterpret_cast<const char*>(name->data()), n);
  } else {
    name_CString = r.u8(33);
  }
}

std::shared_ptr<Hdlr> Hdlr::initHDLRWithComponentType(uint32_t componentType, uint32_t componentSubtype,
                                                      uint8_t handlerNameSize,
                                                      std::optional<std::string> handlerName) {
  auto atom = std::make_shared<Hdlr>();
  atom->type = vr::be::fourcc("hdlr");
  atom->version_Flag = 0;
  atom->componentType = componentType;
  atom->componentSubtype = componentSubtype;
  atom->nameStringSize = handlerNameSize;
  atom->handlerName = std::move(handlerName);
  atom->name_CString = 0;
  // Serialises from the fields, so it has to come after all of them are set.
  atom->writeableData = atom->convertSelfToData();
  atom->size = static_cast<uint32_t>(atom->writeableData.size());
  return atom;
}

std::vector<uint8_t> Hdlr::convertSelfToData() const {
  vr::AtomWriter w(type);
  w.u32(version_Flag).u32(componentType).u32(componentSubtype);
  w.u32(componentManufacturer).u32(componentFlags).u32(componentFlagsMask);
  w.u8(nameStringSize);
  if (nameStringSize == 0) {
    w.u8(name_CString);
  } else {
    const std::string name = handlerName.value_or(std::string());
    // The count rules, not the string: a count of 4 writes "ab" as a, b, 0, 0, and a longer name
    // is cut to 4 bytes.
    for (size_t i = 0; i < nameStringSize; ++i) w.u8(i < name.size() ? static_cast<uint8_t>(name[i]) : 0);
  }
  return w.finish();
}

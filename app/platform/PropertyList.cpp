/*
 * Converts between property list bytes and a map of strings with libplist. Reading a file collects
 * its bytes and hands them to the byte parser, which picks the binary or XML reader by the leading
 * magic and copies out the string entries. Writing goes the other way, from a map through a
 * libplist dictionary.
 */
#include "app/platform/PropertyList.h"

#include <plist/plist++.h>
#include <plist/plist.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

namespace vr {

namespace {

constexpr char kBinaryMagic[] = "bplist00";
// A version list or bundle information is a few hundred bytes; anything this
// large is not one.
constexpr uint64_t kMaxPropertyListBytes = 16u * 1024u * 1024u;

bool isBinary(const std::vector<uint8_t>& bytes) {
  // Leaves out the literal's terminating null, so 8 bytes are compared.
  constexpr size_t n = sizeof(kBinaryMagic) - 1;
  return bytes.size() >= n && std::equal(kBinaryMagic, kBinaryMagic + n, bytes.begin());
}

}  // namespace

std::optional<PropertyList> PropertyList::fromBytes(const std::vector<uint8_t>& bytes) {
  // The upper limit also keeps the size within the 32-bit length that libplist takes.
  if (bytes.empty() || bytes.size() > kMaxPropertyListBytes) return std::nullopt;
  // Read through the C interface: the C++ wrapper leaks the children of a
  // top-level array it is handed back.
  plist_t root = nullptr;
  const char* data = reinterpret_cast<const char*>(bytes.data());
  const uint32_t length = static_cast<uint32_t>(bytes.size());
  if (isBinary(bytes)) {
    plist_from_bin(data, length, &root);
  } else {
    plist_from_xml(data, length, &root);
  }
  if (!root) return std::nullopt;
  // Frees the whole tree on every return below. The values met in the loop belong to it and must
  // not be freed one by one.
  std::unique_ptr<void, void (*)(plist_t)> owner(root, plist_free);
  if (plist_get_node_type(root) != PLIST_DICT) return std::nullopt;

  PropertyList list;
  plist_dict_iter it = nullptr;
  plist_dict_new_iter(root, &it);
  // Without an iterator the result is an empty list, which differs from none: the top level was a
  // dictionary.
  if (!it) return list;
  for (;;) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(root, it, &key, &value);
    // A null value marks the end of the dictionary.
    if (!value) {
      std::free(key);
      break;
    }
    if (key && plist_get_node_type(value) == PLIST_STRING) {
      char* text = nullptr;
      plist_get_string_val(value, &text);
      // The text is copied into the map because libplist hands out an allocated string that the
      // caller has to free.
      if (text) list.strings_[key] = text;
      std::free(text);
    }
    std::free(key);
  }
  std::free(it);
  return list;
}

std::optional<PropertyList> PropertyList::fromFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> bytes;
  char buffer[4096];
  // The last chunk usually comes short, which fails the read but still leaves a count. A 5000-byte
  // file gives 4096, then 904, then 0, which ends the loop.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.insert(bytes.end(), buffer, buffer + in.gcount());
    // Checked while reading, so a huge file is given up early instead of being loaded whole.
    if (bytes.size() > kMaxPropertyListBytes) return std::nullopt;
  }
  return fromBytes(bytes);
}

std::optional<std::string> PropertyList::stringForKey(const std::string& key) const {
  auto it = strings_.find(key);
  if (it == strings_.end()) return std::nullopt;
  return it->second;
}

namespace {

void fill(PList::Dictionary& dict, const std::map<std::string, std::string>& values) {
  for (const auto& [key, value] : values) dict.Set(key, PList::String(value));
}

}  // namespace

std::vector<uint8_t> PropertyList::xmlWithStrings(const std::map<std::string, std::string>& values) {
  PList::Dictionary dict;
  fill(dict, values);
  const std::string xml = dict.ToXml();
  return std::vector<uint8_t>(xml.begin(), xml.end());
}

std::vector<uint8_t> PropertyList::binaryWithStrings(
    const std::map<std::string, std::string>& values) {
  PList::Dictionary dict;
  fill(dict, values);
  const std::vector<char> bin = dict.ToBin();
  return std::vector<uint8_t>(bin.begin(), bin.end());
}

}  // namespace vr

#include "app/platform/PropertyList.h"

#include <plist/plist++.h>

#include <algorithm>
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
  constexpr size_t n = sizeof(kBinaryMagic) - 1;
  return bytes.size() >= n && std::equal(kBinaryMagic, kBinaryMagic + n, bytes.begin());
}

}  // namespace

std::optional<PropertyList> PropertyList::fromBytes(const std::vector<uint8_t>& bytes) {
  if (bytes.empty() || bytes.size() > kMaxPropertyListBytes) return std::nullopt;
  std::unique_ptr<PList::Structure> root;
  if (isBinary(bytes)) {
    root.reset(PList::Structure::FromBin(std::vector<char>(bytes.begin(), bytes.end())));
  } else {
    root.reset(PList::Structure::FromXml(std::string(bytes.begin(), bytes.end())));
  }
  auto* dict = dynamic_cast<PList::Dictionary*>(root.get());
  if (!dict) return std::nullopt;
  PropertyList list;
  for (auto it = dict->Begin(); it != dict->End(); ++it) {
    if (auto* text = dynamic_cast<PList::String*>(it->second)) {
      list.strings_[it->first] = text->GetValue();
    }
  }
  return list;
}

std::optional<PropertyList> PropertyList::fromFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> bytes;
  char buffer[4096];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.insert(bytes.end(), buffer, buffer + in.gcount());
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

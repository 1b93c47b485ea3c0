#pragma once
// A property list (XML or binary) read into the text values of its top-level
// dictionary; other value types are skipped.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vr {

class PropertyList {
 public:
  // None when the bytes are not a property list whose top level is a dictionary.
  static std::optional<PropertyList> fromBytes(const std::vector<uint8_t>& bytes);
  static std::optional<PropertyList> fromFile(const std::string& path);

  std::optional<std::string> stringForKey(const std::string& key) const;

  // Serialises a dictionary of texts (tests and the build's own bundle
  // information).
  static std::vector<uint8_t> xmlWithStrings(const std::map<std::string, std::string>& values);
  static std::vector<uint8_t> binaryWithStrings(const std::map<std::string, std::string>& values);

 private:
  std::map<std::string, std::string> strings_;
};

}  // namespace vr

#pragma once
// The address of the version list, taken from the bundle information and
// parsed rather than pasted: spaces become "%20", and only an https address
// with a host is accepted (file and loopback http addresses only when the
// settings allow them, as tests do).

#include <optional>
#include <string>

namespace vr {

class VersionListAddress {
 public:
  static std::optional<std::string> parse(const std::string& text, bool allowLocal);
};

}  // namespace vr

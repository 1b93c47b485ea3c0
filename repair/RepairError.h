#pragma once
// The repair error both engines report through RepairFileDelegate: a domain,
// a code and the user-information entry "Error reason".

#include <cstdint>
#include <map>
#include <string>

namespace vr {

inline constexpr const char* kErrorReasonKey = "Error reason";

// Codes and their exact texts.
enum RepairErrorCode : int32_t {
  kNoSampleFound = 101,
  kInvalidHealthyFile = 102,
  kCodecNotSupported = 103,
  kCorruptFileUnreadable = 104,
  kHealthyFileUnreadable = 105,
  kHeaderIsCorrupted = 106,
  kCanNotRepairFile = 107,
  kCanNotWriteRepairedFile = 108,
};

const char* repairErrorText(int32_t code);

// The domain is a deployment setting: VR_REPAIR_ERROR_DOMAIN, or the default
// reverse-DNS text.
std::string repairErrorDomain();

}  // namespace vr

struct RepairError {
  std::string domain;
  int32_t code = 0;
  std::map<std::string, std::string> userInfo;
  // What the engine found: the system's reason or the test that failed. For
  // the log and the developer tool; the code's text stays the reason.
  std::string detail;

  static RepairError make(int32_t code, const std::string& reason, const std::string& detail = {});
  std::string reason() const;
};

/*
 * Maps repair codes to their texts and builds the error handed to the delegate, with the reason
 * stored in userInfo under kErrorReasonKey.
 */
#include "repair/RepairError.h"

#include <cstdlib>

namespace vr {

const char* repairErrorText(int32_t code) {
  switch (code) {
    case kNoSampleFound: return "No Sample Found";
    case kInvalidHealthyFile: return "Invalid Healthy File";
    case kCodecNotSupported: return "Codec Not Supported";
    case kCorruptFileUnreadable: return "Corrupt File Does not Exist or Unreadbale";
    case kHealthyFileUnreadable: return "Healthy File Does not Exist or Unreadbale";
    case kHeaderIsCorrupted: return "Header is Corrupted";
    case kCanNotRepairFile: return "Can not repair this file..";
    case kCanNotWriteRepairedFile: return "Can not write repaired file";
    // An unknown code gives an empty text, never null.
    default: return "";
  }
}

std::string repairErrorDomain() {
  // A variable that is set but empty counts as unset.
  if (const char* d = std::getenv("VR_REPAIR_ERROR_DOMAIN"); d && *d) return d;
  return "org.videorepair.RepairError";
}

}  // namespace vr

// The reason is taken as given, not looked up from the code: the caller has to pair the two.
RepairError RepairError::make(int32_t code, const std::string& reason, const std::string& detail) {
  RepairError e;
  e.detail = detail;
  e.domain = vr::repairErrorDomain();
  e.code = code;
  e.userInfo[vr::kErrorReasonKey] = reason;
  return e;
}

std::string RepairError::reason() const {
  auto it = userInfo.find(vr::kErrorReasonKey);
  return it == userInfo.end() ? std::string() : it->second;
}

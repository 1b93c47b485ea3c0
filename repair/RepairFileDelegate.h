#pragma once
// How both repair engines report to the interface. Every message is sent on
// the repair worker; the engines hold the delegate without owning it.

#include <cstdint>
#include <string>

#include "repair/RepairError.h"

class RepairFileDelegate {
 public:
  virtual ~RepairFileDelegate() = default;
  virtual void moveBackToSelectReferenceFile() = 0;
  virtual void repairFileDidStartPerformingTask(const std::string& task) = 0;
  virtual void repairFileCurrentTaskProgress(int32_t percent) = 0;
  virtual void repairFileDidFailWithError(const RepairError& error) = 0;
  virtual void repairFileDidComplete() = 0;
  virtual void repairFileAttribute(const std::string& key, const std::string& value) = 0;
};

#pragma once
// The delegate one repair job's engine reports to. It forwards to the
// controller only while its job is the current one: a job that was stopped
// and abandoned may still call back, and must not touch a later job.
// Calls arrive on the repair worker; interface work is posted to the main
// queue and checked again there.

#include <memory>
#include <string>

#include "app/ControllerShared.h"
#include "app/platform/MainQueue.h"
#include "repair/RepairFileDelegate.h"

class Telva_Repair_MOVAppDelegate;

namespace vr {

class RepairJobDelegate : public RepairFileDelegate {
 public:
  RepairJobDelegate(std::shared_ptr<ControllerShared> shared, uint64_t token,
                    Telva_Repair_MOVAppDelegate* controller, MainQueue* mainQueue)
      : shared_(std::move(shared)), token_(token), controller_(controller), mainQueue_(mainQueue) {}

  void moveBackToSelectReferenceFile() override;
  void repairFileDidStartPerformingTask(const std::string& task) override;
  void repairFileCurrentTaskProgress(int32_t percent) override;
  void repairFileDidFailWithError(const RepairError& error) override;
  void repairFileDidComplete() override;
  void repairFileAttribute(const std::string& key, const std::string& value) override;

  uint64_t token() const { return token_; }

 private:
  // On the worker: true when this job is current; then, still under the
  // lock, clears `repairing` and raises the timer's stop flag if asked.
  bool currentJob(bool endsJob);
  // Posts `action` to run on the main thread while this job is current.
  template <typename F>
  void postIfCurrent(F action);

  std::shared_ptr<ControllerShared> shared_;
  uint64_t token_;
  Telva_Repair_MOVAppDelegate* controller_;
  MainQueue* mainQueue_;
};

}  // namespace vr

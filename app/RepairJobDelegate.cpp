#include "app/RepairJobDelegate.h"

#include "app/Telva_Repair_MOVAppDelegate.h"

namespace vr {

bool RepairJobDelegate::currentJob(bool endsJob) {
  std::lock_guard<std::mutex> lock(shared_->jobMutex);
  if (!shared_->alive || shared_->currentJob != token_) return false;
  // Done under the same lock as the token check, so a job started in between cannot have its flags
  // reset by this one.
  if (endsJob) {
    shared_->repairing.store(false);
    shared_->stopElapsedTimeThread.store(true);
  }
  return true;
}

template <typename F>
void RepairJobDelegate::postIfCurrent(F action) {
  if (!mainQueue_) return;
  // Captures copies instead of `this`, so the queued call does not need the delegate to exist any
  // more.
  mainQueue_->post([shared = shared_, token = token_, controller = controller_, action]() {
    // The main thread is the only writer of these two, so no lock here.
    if (!shared->alive || shared->currentJob != token) return;
    action(controller);
  });
}

void RepairJobDelegate::repairFileCurrentTaskProgress(int32_t percent) {
  std::lock_guard<std::mutex> lock(shared_->jobMutex);
  if (shared_->alive && shared_->currentJob == token_) shared_->currentTaskProgress.store(percent);
}

void RepairJobDelegate::repairFileDidStartPerformingTask(const std::string& task) {
  std::lock_guard<std::mutex> lock(shared_->jobMutex);
  if (!shared_->alive || shared_->currentJob != token_) return;
  // The lock order is jobMutex, then taskMutex; taking them the other way round elsewhere could
  // deadlock.
  std::lock_guard<std::mutex> taskLock(shared_->taskMutex);
  shared_->currentPerformingTask = task;
}

void RepairJobDelegate::repairFileAttribute(const std::string& key, const std::string& value) {
  if (!currentJob(false)) return;
  postIfCurrent([key, value](Telva_Repair_MOVAppDelegate* c) { c->applyRepairAttribute(key, value); });
}

void RepairJobDelegate::repairFileDidComplete() {
  if (!currentJob(true)) return;
  postIfCurrent([](Telva_Repair_MOVAppDelegate* c) { c->showRepairCompleted(); });
}

void RepairJobDelegate::repairFileDidFailWithError(const RepairError& error) {
  if (!currentJob(true)) return;
  postIfCurrent([error](Telva_Repair_MOVAppDelegate* c) { c->showRepairFailed(error); });
}

void RepairJobDelegate::moveBackToSelectReferenceFile() {
  if (!currentJob(true)) return;
  postIfCurrent([](Telva_Repair_MOVAppDelegate* c) { c->showSelectReference(); });
}

}  // namespace vr

#pragma once
// The AVI repair engine: one object per job, repaired without a reference.

#include <atomic>
#include <memory>
#include <string>

#include "repair/RepairFileDelegate.h"
#include "repair/Sleeper.h"

class RepairFileAvi : public std::enable_shared_from_this<RepairFileAvi> {
 public:
  RepairFileAvi() = default;
  static std::shared_ptr<RepairFileAvi> init() { return std::make_shared<RepairFileAvi>(); }

  void setDelegate(RepairFileDelegate* d) { delegate_ = d; }
  RepairFileDelegate* delegate() const { return delegate_; }

  // Synchronous check on the main thread before the job.
  bool fileValidityCheckAtPath(const std::string& path);
  // The job: damaged path, output path.
  void retrieveAudioVideoSamplesForFileAtPath(const std::string& corrupt,
                                              const std::string& repaired);

  void setStopflag(bool v) { stopflag_.store(v); }
  bool stopflag() const { return stopflag_.load(); }
  void setPauseRepairingAVI(bool v) { pauseRepairingAVI_.store(v); }
  bool pauseRepairingAVI() const { return pauseRepairingAVI_.load(); }
  void setSleeper(vr::Sleeper s) { sleeper_ = std::move(s); }

 private:
  RepairFileDelegate* delegate_ = nullptr;
  std::atomic<bool> stopflag_{false};
  std::atomic<bool> pauseRepairingAVI_{false};
  vr::Sleeper sleeper_ = vr::realSleeper();
};

#pragma once
// The MP4/MOV repair engine: one object per job. The entry runs the whole job
// synchronously on the calling (repair worker) thread and reports only through
// the delegate. The stop and pause flags are raised from the main thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "repair/RepairFileDelegate.h"
#include "repair/Sleeper.h"

class RepairFile : public std::enable_shared_from_this<RepairFile> {
 public:
  RepairFile();
  ~RepairFile();
  RepairFile(const RepairFile&) = delete;
  RepairFile& operator=(const RepairFile&) = delete;

  static std::shared_ptr<RepairFile> init() { return std::make_shared<RepairFile>(); }

  void setDelegate(RepairFileDelegate* d) { delegate_ = d; }
  RepairFileDelegate* delegate() const { return delegate_; }

  // The job: reference path, damaged path, output path.
  void repairMOVWithRefFileAtPath(const std::string& ref, const std::string& corrupt,
                                  const std::string& repaired);

  void setStopflag(bool v) { stopflag_.store(v); }
  bool stopflag() const { return stopflag_.load(); }
  void setPauseRepairing(bool v) { pauseRepairing_.store(v); }
  bool pauseRepairing() const { return pauseRepairing_.load(); }

  // Tests replace the 1 s pause sleep.
  void setSleeper(vr::Sleeper s) { sleeper_ = std::move(s); }

  // Steps of the job.
  void repairFileAtPath(const std::string& corrupt, const std::string& repaired,
                        const std::string& ref);
  void analysisMdatOfFile(uint64_t videoCodec, uint64_t audioCodec);
  void sendErrorWithCode(int32_t code, const std::string& reason);
  void sendInfoToUIVideoCodec(uint64_t videoCodec, double videoFPS, uint64_t numberOfTracks,
                              const std::string& duration);

  // Waits while the pause flag is set, in 1 s steps.
  void waitWhilePaused();

 private:
  // Seams for the later steps (media file model, scan, writer). Each returns
  // what the job frame needs to decide its next step.
  bool loadReferenceFile(const std::string& ref);  // true when a movie atom was found
  uint64_t referenceVideoCodec() const;
  uint64_t referenceAudioCodec() const;
  bool hasChunks() const;
  void writeRepairedFile(const std::string& corrupt, const std::string& repaired);

  RepairFileDelegate* delegate_ = nullptr;
  std::atomic<bool> stopflag_{false};
  std::atomic<bool> pauseRepairing_{false};
  vr::Sleeper sleeper_ = vr::realSleeper();
};

#pragma once
// The controller's state that repair and save workers touch. Workers hold it
// by shared ownership, so it outlives a controller that goes away while a
// job still runs.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace vr {

struct ControllerShared {
  // Held while a worker compares its job token and writes its ending flags,
  // and while the main thread starts or abandons a job, so that a callback
  // of an earlier job never changes the state of a later one.
  std::mutex jobMutex;
  uint64_t currentJob = 0;  // written on the main thread under jobMutex
  bool alive = true;        // likewise

  std::atomic<bool> repairing{false};
  std::atomic<bool> savingProgress{false};
  std::atomic<bool> pauseRepairing{false};
  std::atomic<bool> pauseSaving{false};
  std::atomic<bool> stopElapsedTimeThread{true};
  std::atomic<int32_t> currentTaskProgress{0};

  mutable std::mutex taskMutex;
  std::string currentPerformingTask;  // guarded by taskMutex
};

}  // namespace vr

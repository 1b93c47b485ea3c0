#pragma once
// Schedules repeating timers on the main thread. Like the main run loop's
// default mode, a tick that falls while an alert or dialog runs modally is
// not delivered; ticking resumes after it closes.

#include <memory>

#include "app/platform/RepeatingTimer.h"

namespace vr {

class TimerService {
 public:
  virtual ~TimerService() = default;
  virtual std::shared_ptr<RepeatingTimer> scheduleRepeating(double seconds, TimerAction action) = 0;
};

}  // namespace vr

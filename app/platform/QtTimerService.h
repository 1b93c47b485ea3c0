/*
 * Declares the service that hands out repeating timers as shared pointers.
 */
#pragma once

#include "app/platform/TimerService.h"

namespace vr {

class QtTimerService : public TimerService {
 public:
  std::shared_ptr<RepeatingTimer> scheduleRepeating(double seconds, TimerAction action) override;
};

}  // namespace vr

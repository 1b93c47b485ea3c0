#pragma once
// Timers that tick only when the test says so.

#include <memory>
#include <vector>

#include "app/platform/TimerService.h"

namespace vr::test {

class FakeTimer : public RepeatingTimer {
 public:
  FakeTimer(double s, TimerAction a) : seconds(s), action(std::move(a)) {}
  void invalidate() override { valid = false; }
  bool isValid() const override { return valid; }
  // One tick, if the timer is still scheduled.
  void fire() {
    if (valid) action(*this);
  }
  double seconds;
  TimerAction action;
  bool valid = true;
  int ticks = 0;
};

class FakeTimerService : public TimerService {
 public:
  std::shared_ptr<RepeatingTimer> scheduleRepeating(double seconds, TimerAction action) override {
    auto t = std::make_shared<FakeTimer>(seconds, std::move(action));
    timers.push_back(t);
    return t;
  }
  FakeTimer* last() { return timers.empty() ? nullptr : timers.back().get(); }
  std::vector<std::shared_ptr<FakeTimer>> timers;
};

}  // namespace vr::test

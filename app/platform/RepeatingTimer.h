#pragma once
// A repeating timer of the main thread. Its action gets the timer itself, so
// that a tick may invalidate it.

#include <functional>

namespace vr {

class RepeatingTimer {
 public:
  virtual ~RepeatingTimer() = default;
  virtual void invalidate() = 0;
  virtual bool isValid() const = 0;
};

using TimerAction = std::function<void(RepeatingTimer& timer)>;

}  // namespace vr

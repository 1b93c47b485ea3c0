#pragma once
// Runs work off the main thread: the repair worker (a high-priority global
// queue) and the copy operation of a save.

#include <functional>

namespace vr {

class BackgroundQueue {
 public:
  virtual ~BackgroundQueue() = default;
  virtual void async(std::function<void()> task) = 0;
};

}  // namespace vr

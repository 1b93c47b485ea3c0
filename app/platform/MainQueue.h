#pragma once
// Hands work to the main thread from any thread. Tasks posted from one thread
// run in the order they were posted.

#include <functional>

namespace vr {

class MainQueue {
 public:
  virtual ~MainQueue() = default;
  virtual void post(std::function<void()> task) = 0;
};

}  // namespace vr

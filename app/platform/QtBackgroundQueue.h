#pragma once

#include "app/platform/BackgroundQueue.h"

namespace vr {

// The global thread pool at high priority; the pool waits for its tasks when
// the application ends.
class QtBackgroundQueue : public BackgroundQueue {
 public:
  void async(std::function<void()> task) override;
};

}  // namespace vr

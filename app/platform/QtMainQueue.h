#pragma once

#include "app/platform/MainQueue.h"

namespace vr {

// Posts as queued calls on the application object, which lives on the main
// thread; safe from any thread.
class QtMainQueue : public MainQueue {
 public:
  void post(std::function<void()> task) override;
};

}  // namespace vr

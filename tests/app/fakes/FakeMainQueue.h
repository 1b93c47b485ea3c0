#pragma once
// Collects posted tasks from any thread; the test runs them on the main
// thread with drain().

#include <deque>
#include <functional>
#include <mutex>

#include "app/platform/MainQueue.h"

namespace vr::test {

class FakeMainQueue : public MainQueue {
 public:
  void post(std::function<void()> task) override {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
    ++posted_;
  }
  // Runs what was posted, including what those tasks post; returns the count.
  int drain() {
    int n = 0;
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (tasks_.empty()) return n;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
      ++n;
    }
  }
  // Runs the oldest posted task; false when there is none.
  bool drainOne() {
    std::function<void()> task;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (tasks_.empty()) return false;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
    return true;
  }
  size_t pending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return tasks_.size();
  }
  int posted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return posted_;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  int posted_ = 0;
};

}  // namespace vr::test

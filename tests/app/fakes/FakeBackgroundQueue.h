#pragma once
// Background work for tests: either held until the test runs it, or run at
// once on a thread of its own that the test joins.

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "app/platform/BackgroundQueue.h"

namespace vr::test {

class FakeBackgroundQueue : public BackgroundQueue {
 public:
  ~FakeBackgroundQueue() override { joinAll(); }

  void async(std::function<void()> task) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++submitted;
    if (hold) {
      held.push_back(std::move(task));
    } else {
      threads_.emplace_back(std::move(task));
    }
  }
  void joinAll() {
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }

  bool hold = false;  // keep tasks in `held` instead of running them
  std::vector<std::function<void()>> held;
  int submitted = 0;

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

}  // namespace vr::test
